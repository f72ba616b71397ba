// SPDX-License-Identifier: GPL-2.0-or-later
// The HTML page: headline figures, yield per day and per station, the Pareto, the connector map,
// the failed units, the judged tests, the incomplete runs and the unreadable lines.
#include "page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "control_page.h"
#include "text.h"

namespace report {
namespace {

using std::string;

string num(uint64_t n) {
    // 1234567 as 1,234,567: thin groups a reader takes in at a glance; the figures stay exact.
    string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

string percent(std::optional<double> value) {
    if (!value) return "&#8211;";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f&#8201;%%", *value * 100.0);
    return text;
}

string percent_of(uint64_t part, uint64_t whole) {
    return whole ? percent(static_cast<double>(part) / static_cast<double>(whole)) : percent(std::nullopt);
}

string fmt(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

const char* STYLE = R"(
:root { color-scheme: light dark; --fg: #1f2328; --bg: #ffffff; --muted: #59636e; --grid: #d1d9e0;
  --pass: #1a7f37; --fail: #cf222e; --bar: #0969da; --panel: #f6f8fa; --cell: 207, 34, 46; }
@media (prefers-color-scheme: dark) {
  :root { --fg: #e6edf3; --bg: #0d1117; --muted: #9198a1; --grid: #3d444d; --pass: #3fb950; --fail: #f85149;
    --bar: #4493f8; --panel: #151b23; --cell: 248, 81, 73; }
}
* { box-sizing: border-box; }
body { font: 14px/1.45 system-ui, "DejaVu Sans", sans-serif; color: var(--fg); background: var(--bg);
  max-width: 62rem; margin: 1.5rem auto; padding: 0 1rem; }
h1 { font-size: 1.5rem; margin: 0 0 .25rem; }
h2 { font-size: 1.15rem; margin: 1.75rem 0 .5rem; border-bottom: 1px solid var(--grid); padding-bottom: .2rem; }
h3 { font-size: 1rem; margin: 1rem 0 .4rem; }
p.meta, .muted { color: var(--muted); }
dl.headline { display: grid; grid-template-columns: repeat(auto-fill, minmax(9.5rem, 1fr)); gap: .5rem; margin: 1rem 0; }
dl.headline div { background: var(--panel); border: 1px solid var(--grid); border-radius: 6px; padding: .45rem .6rem; }
dl.headline dt { font-size: .8rem; color: var(--muted); }
dl.headline dd { margin: 0; font-size: 1.35rem; font-weight: 600; font-variant-numeric: tabular-nums; }
table { border-collapse: collapse; margin: .5rem 0; font-variant-numeric: tabular-nums; }
th, td { border-bottom: 1px solid var(--grid); padding: .2rem .6rem; text-align: right; }
th:first-child, td:first-child, .text { text-align: left; }
thead th { font-size: .85rem; color: var(--muted); }
svg { display: block; max-width: 100%; height: auto; margin: .5rem 0; }
svg text { fill: var(--fg); font: 11px system-ui, "DejaVu Sans", sans-serif; }
svg text.muted { fill: var(--muted); }
svg .axis { stroke: var(--grid); stroke-width: 1; }
svg .bar { fill: var(--bar); }
svg .fail { fill: var(--fail); }
svg .pass { fill: var(--pass); }
svg .cell { stroke: var(--grid); }
.warn { color: var(--fail); font-weight: 600; }
code { font-size: .9em; }
td.time { white-space: nowrap; }
@media print {
  @page { size: A4; margin: 14mm; }
  body { max-width: none; margin: 0; padding: 0; font-size: 9.5pt; }
  dl.headline { grid-template-columns: repeat(5, 1fr); }
  section, figure, table, svg { break-inside: avoid; }
  h2 { break-after: avoid; }
}
)";

// A vertical bar chart of the yield per day.
string day_chart(const Summary& s) {
    if (s.days.empty()) return "<p class=\"muted\">No loopback runs with a verdict.</p>\n";
    const int width = 760, height = 230, left = 44, right = 8, top = 18, bottom = 34;
    const size_t n = s.days.size();
    double low = 1.0;
    for (const auto& [day, y] : s.days) {
        if (y.runs) low = std::min(low, static_cast<double>(y.passed) / static_cast<double>(y.runs));
    }
    // The scale starts a step of ten below the lowest day, so that a few points of yield show.
    const double floor_value = std::max(0.0, std::floor(low * 10.0 - 1.0) / 10.0);
    const double plot_w = width - left - right, plot_h = height - top - bottom;
    const double step = plot_w / static_cast<double>(n);
    const double bar_w = std::max(1.0, step * 0.8);
    const size_t label_every = std::max<size_t>(1, static_cast<size_t>(std::ceil(static_cast<double>(n) / 12.0)));
    string out = "<svg id=\"chart-days\" role=\"img\" viewBox=\"0 0 " + std::to_string(width) + " " +
                 std::to_string(height) + "\" width=\"" + std::to_string(width) + "\" height=\"" +
                 std::to_string(height) + "\"><title>Report yield per day, " + day_text(s.days.begin()->first) +
                 " to " + day_text(s.days.rbegin()->first) + "</title>\n";
    for (int g = 0; g <= 4; ++g) {
        const double v = floor_value + (1.0 - floor_value) * g / 4.0;
        const double y = top + plot_h * (1.0 - (v - floor_value) / (1.0 - floor_value));
        out += "<line class=\"axis\" x1=\"" + std::to_string(left) + "\" x2=\"" + std::to_string(width - right) +
               "\" y1=\"" + fmt(y) + "\" y2=\"" + fmt(y) + "\"/><text class=\"muted\" x=\"" + std::to_string(left - 4) +
               "\" y=\"" + fmt(y + 4) + "\" text-anchor=\"end\">" + fmt(v * 100) + "%</text>\n";
    }
    size_t i = 0;
    for (const auto& [day, y] : s.days) {
        const double x = left + step * static_cast<double>(i) + (step - bar_w) / 2;
        const double yield = y.runs ? static_cast<double>(y.passed) / static_cast<double>(y.runs) : 0.0;
        const double h = y.runs ? std::max(1.0, plot_h * (yield - floor_value) / (1.0 - floor_value)) : 0.0;
        out += "<g><title>" + day_text(day) + ": " + percent_of(y.passed, y.runs) + " of " + num(y.runs) +
               " runs</title><rect class=\"bar\" x=\"" + fmt(x) + "\" y=\"" + fmt(top + plot_h - h) + "\" width=\"" +
               fmt(bar_w) + "\" height=\"" + fmt(h) + "\"/>";
        if (n <= 31 && y.runs) {
            out += "<text x=\"" + fmt(x + bar_w / 2) + "\" y=\"" + fmt(top + plot_h - h - 3) +
                   "\" text-anchor=\"middle\">" + fmt(yield * 100) + "</text>";
        }
        if (i % label_every == 0) {
            out += "<text class=\"muted\" x=\"" + fmt(x + bar_w / 2) + "\" y=\"" +
                   std::to_string(height - bottom + 14) + "\" text-anchor=\"middle\">" + day_text(day).substr(5) +
                   "</text>";
        }
        out += "</g>\n";
        ++i;
    }
    out += "<text class=\"muted\" x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(height - 4) +
           "\">day (UTC), report yield in per cent</text></svg>\n";
    return out;
}

struct HBar {
    string label;     // HTML already
    double value = 0; // 0..1 of the longest bar
    string text;      // beside the bar, HTML
    string title;     // HTML
};

// A horizontal bar chart, one row a bar: the label, the bar, its figure as text.
string hbar_chart(const string& id, const string& title, const std::vector<HBar>& bars, const char* bar_class) {
    const int width = 760, row = 20, label_w = 170, text_w = 150, top = 4;
    const int height = top * 2 + row * static_cast<int>(bars.size());
    const double bar_max = width - label_w - text_w;
    string out = "<svg id=\"" + id + "\" role=\"img\" viewBox=\"0 0 " + std::to_string(width) + " " +
                 std::to_string(height) + "\" width=\"" + std::to_string(width) + "\" height=\"" +
                 std::to_string(height) + "\"><title>" + title + "</title>\n";
    for (size_t i = 0; i < bars.size(); ++i) {
        const HBar& b = bars[i];
        const int y = top + row * static_cast<int>(i);
        const double w = std::max(1.0, bar_max * b.value);
        out += "<g><title>" + b.title + "</title><text x=\"" + std::to_string(label_w - 6) + "\" y=\"" +
               std::to_string(y + 14) + "\" text-anchor=\"end\">" + b.label + "</text><rect class=\"" + bar_class +
               "\" x=\"" + std::to_string(label_w) + "\" y=\"" + std::to_string(y + 3) + "\" width=\"" + fmt(w) +
               "\" height=\"" + std::to_string(row - 6) + "\"/><text x=\"" + fmt(label_w + w + 6) + "\" y=\"" +
               std::to_string(y + 14) + "\">" + b.text + "</text></g>\n";
    }
    return out + "</svg>\n";
}

string station_chart(const Summary& s) {
    std::vector<HBar> bars;
    for (const auto& [name, f] : s.stations) {
        if (f.yield.runs == 0) continue;
        const string label = html_escape(name.size() > 24 ? name.substr(0, 24) + "..." : name);
        bars.push_back({label, f.report_yield().value_or(0), percent(f.report_yield()) + " of " + num(f.yield.runs),
                        html_escape(name) + ": " + percent(f.report_yield()) + " of " + num(f.yield.runs) + " runs"});
    }
    if (bars.empty()) return "<p class=\"muted\">No loopback runs with a verdict.</p>\n";
    return hbar_chart("chart-stations", "Report yield per station", bars, "pass");
}

string pareto_chart(const string& id, const string& title, const std::vector<Ranked>& list, size_t most) {
    uint64_t total = 0;
    for (const Ranked& r : list) total += r.count;
    std::vector<HBar> bars;
    uint64_t running = 0;
    for (size_t i = 0; i < list.size() && i < most; ++i) {
        const Ranked& r = list[i];
        running += r.count;
        const string name = html_escape(r.name) + (r.from_pins ? " *" : "");
        bars.push_back(
            {name, static_cast<double>(r.count) / static_cast<double>(list.front().count),
             num(r.count) + " (cumulative " + percent(static_cast<double>(running) / static_cast<double>(total)) + ")",
             name + ": " + num(r.count)});
    }
    return hbar_chart(id, title, bars, "fail");
}

// The 48 lines as the ports lay them out, each shaded by the failing units that involved it.
string connector_map(const Summary& s) {
    const int cell = 52, left = 48, top = 22, rows = 6, cols = 8;
    const int width = left + cell * cols + 4, height = top + cell * rows / 2 * 1 + 4;
    const int cell_h = cell / 2;
    uint64_t most = 1;
    for (uint64_t c : s.connector) most = std::max(most, c);
    string out = "<svg id=\"chart-connector\" role=\"img\" viewBox=\"0 0 " + std::to_string(width) + " " +
                 std::to_string(height) + "\" width=\"" + std::to_string(width) + "\" height=\"" +
                 std::to_string(height) +
                 "\"><title>Connector map: failing units per line, ports PA1 to PC2, bits 7 to 0</title>\n";
    for (int b = 0; b < cols; ++b) {
        out += "<text class=\"muted\" x=\"" + std::to_string(left + cell * b + cell / 2) + "\" y=\"" +
               std::to_string(top - 8) + "\" text-anchor=\"middle\">bit " + std::to_string(7 - b) + "</text>";
    }
    static constexpr const char* PORTS[] = {"PA1", "PB1", "PC1", "PA2", "PB2", "PC2"};
    for (int r = 0; r < rows; ++r) {
        const int y = top + cell_h * r;
        out += "\n<text x=\"" + std::to_string(left - 8) + "\" y=\"" + std::to_string(y + cell_h / 2 + 4) +
               "\" text-anchor=\"end\">" + PORTS[r] + "</text>";
        for (int b = 0; b < cols; ++b) {
            const int index = r * 8 + (7 - b);
            const uint64_t count = s.connector[static_cast<size_t>(index)];
            const double alpha = count ? 0.15 + 0.85 * static_cast<double>(count) / static_cast<double>(most) : 0.0;
            char fill[64];
            std::snprintf(fill, sizeof fill, "rgba(var(--cell), %.2f)", alpha);
            const int x = left + cell * b;
            out += "<g><title>" + std::string(vocabulary::line_name(index).view()) + ": " + num(count) +
                   " failing units</title><rect class=\"cell\" x=\"" + std::to_string(x) + "\" y=\"" +
                   std::to_string(y) + "\" width=\"" + std::to_string(cell) + "\" height=\"" + std::to_string(cell_h) +
                   "\" style=\"fill: " + fill + "\"/><text x=\"" + std::to_string(x + cell / 2) + "\" y=\"" +
                   std::to_string(y + cell_h / 2 + 4) + "\" text-anchor=\"middle\"" +
                   (count ? "" : " class=\"muted\"") + ">" + num(count) + "</text></g>";
        }
    }
    return out + "\n</svg>\n";
}

string headline(const char* id, const char* what, const string& value) {
    return string("<div><dt>") + what + "</dt><dd id=\"" + id + "\">" + value + "</dd></div>\n";
}

string time_cell(int64_t ms) {
    return "<td class=\"text time\">" + time_text(ms).substr(0, 16).replace(10, 1, " ") + "</td>";
}

} // namespace

string render_page(const Summary& s, const PageContext& context) {
    const Tally& t = *s.tally;
    const bool any = t.first_time <= t.last_time;
    const string period = any ? day_text(day_of(t.first_time)) + " to " + day_text(day_of(t.last_time)) : "no lines";
    string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                 "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                 "<meta name=\"color-scheme\" content=\"light dark\">\n<link rel=\"icon\" href=\"data:,\">\n"
                 "<title>vantrok fleet report, " +
                 period + "</title>\n<style>" + STYLE + CONTROL_STYLE + "</style>\n</head>\n<body>\n";
    out += "<header><h1>Loopback yield of the fleet</h1>\n<p class=\"meta\">Period <span id=\"period\">" + period +
           "</span> (UTC), from " + num(s.inputs.size()) + " record files, " + num(t.lines) +
           " lines. Made by vantrok-report " + html_escape(context.version) + ".";
    if (!context.narrowed.empty()) out += " Counted only: <code>" + html_escape(context.narrowed) + "</code>.";
    out += "</p></header>\n";
    if (t.unreadable) {
        out += "<p class=\"warn\" id=\"unreadable-warning\">" + num(t.unreadable) +
               " lines could not be read and are not counted: see <a href=\"#unreadable\">Unreadable lines</a>.</p>\n";
    }

    out += "<section id=\"headline\"><dl class=\"headline\">\n";
    out += headline("report_yield", "Report yield (runs passed)", percent(s.all.report_yield()));
    out += headline("first_pass_yield", "First-pass yield (units)", percent(s.all.first_pass_yield()));
    out += headline("final_yield", "Final yield (units)", percent(s.all.final_yield()));
    out += headline("retest_rate", "Retest rate (units)", percent(s.all.retest_rate()));
    out += headline("runs", "Loopback runs judged", num(s.all.yield.runs));
    out += headline("units", "Units (distinct serials)", num(s.all.units));
    out += headline("runs_without_serial", "Runs without a serial", num(s.all.yield.runs_without_serial));
    out += headline("incomplete", "Incomplete runs", num(s.all.yield.incomplete));
    out += headline("stations", "Stations", num(s.stations.size()));
    out += headline("test_lines", "Test runs (all tests)", num(t.test_lines));
    out += headline("card_missing", "Card not found", num(t.card_missing));
    out += headline("unreadable_lines", "Unreadable lines", num(t.unreadable));
    out += "</dl>\n<p class=\"muted\">Report yield: passed loopback runs of all runs with a verdict. "
           "Per unit, in the order of their start: first-pass yield, the units whose first run passed; "
           "final yield, whose last run passed; retest rate, tested more than once. Incomplete runs "
           "(ESC, signal, hang-up, error) are counted apart, never as fails.</p></section>\n";

    out += "<section id=\"days\"><h2>Yield per day</h2>\n" + day_chart(s);
    out += "<table><thead><tr><th>Day</th><th>Runs</th><th>Passed</th><th>Failed</th><th>Yield</th>"
           "<th>Incomplete</th></tr></thead><tbody>\n";
    for (const auto& [day, y] : s.days) {
        out += "<tr><td>" + day_text(day) + "</td><td>" + num(y.runs) + "</td><td>" + num(y.passed) + "</td><td>" +
               num(y.runs - y.passed) + "</td><td>" + percent_of(y.passed, y.runs) + "</td><td>" + num(y.incomplete) +
               "</td></tr>\n";
    }
    out += "</tbody></table></section>\n";
    out += control_section(s.control);

    out += "<section id=\"stations-section\"><h2>Yield per station</h2>\n" + station_chart(s);
    out += "<table id=\"station-table\"><thead><tr><th>Station</th><th>Runs</th><th>Report yield</th><th>Units</th>"
           "<th>First pass</th><th>Final</th><th>Retest</th><th>Incomplete</th><th>Card not found</th>"
           "</tr></thead><tbody>\n";
    for (const auto& [name, f] : s.stations) {
        out += "<tr data-station=\"" + html_escape(name) + "\"><td>" + html_escape(name) + "</td><td>" +
               num(f.yield.runs) + "</td><td class=\"report_yield\">" + percent(f.report_yield()) + "</td><td>" +
               num(f.units) + "</td><td class=\"first_pass_yield\">" + percent(f.first_pass_yield()) +
               "</td><td class=\"final_yield\">" + percent(f.final_yield()) + "</td><td class=\"retest_rate\">" +
               percent(f.retest_rate()) + "</td><td>" + num(f.yield.incomplete) + "</td><td>" + num(f.card_missing) +
               "</td></tr>\n";
    }
    out += "</tbody></table></section>\n";

    out += "<section id=\"faults\"><h2>Faults</h2>\n";
    if (s.fault_kinds.empty()) {
        out += "<p class=\"muted\">No failing run named a fault.</p>\n";
    } else {
        out += "<h3>By kind</h3>\n" +
               pareto_chart("chart-pareto", "Faults by kind, most frequent first", s.fault_kinds, 12);
        if (!s.fault_wires.empty()) {
            out += "<h3>By wire</h3>\n" +
                   pareto_chart("chart-wires", "Faults by wire, the ten most frequent", s.fault_wires, 10);
        }
        out += "<p class=\"muted\">A count is of the faults in failing runs. * told from the failing pins of "
               "records that name no faults (written before the diagnosis): one_missing, the wire's 1 did not "
               "come back; extra_ones, other lines read 1 too.</p>\n";
    }
    out += "<h3>Connector map</h3>\n" + connector_map(s) +
           "<p class=\"muted\">Each line of the two 8255s, shaded by the failing units whose faults involved it "
           "(a failing run without a serial counts as a unit of its own).</p></section>\n";

    out += "<section id=\"failed-units\"><h2>Units that failed</h2>\n";
    if (s.failed_units.empty()) {
        out += "<p class=\"muted\">No unit with a serial failed.</p>\n";
    } else {
        out += "<table><thead><tr><th>Serial</th><th class=\"text\">First test</th><th class=\"text\">Last test</th>"
               "<th>Attempts</th><th class=\"text\">Last verdict</th><th class=\"text\">Faults</th></tr></thead>"
               "<tbody>\n";
        constexpr size_t SHOWN = 100;
        for (size_t i = 0; i < s.failed_units.size() && i < SHOWN; ++i) {
            const Unit& u = *s.failed_units[i].unit;
            string faults;
            for (const string& f : u.faults) faults += (faults.empty() ? "" : "; ") + html_escape(f);
            if (u.more_faults) faults += "; ...";
            out += "<tr><td>" + html_escape(s.failed_units[i].serial) + "</td>" + time_cell(u.runs.first) +
                   time_cell(u.runs.last) + "<td>" + num(u.runs.attempts) + "</td><td class=\"text\">" +
                   (u.runs.last_pass ? "pass" : "fail") + "</td><td class=\"text\">" + faults + "</td></tr>\n";
        }
        out += "</tbody></table>\n";
        if (s.failed_units.size() > SHOWN) {
            out += "<p class=\"muted\">and " + num(s.failed_units.size() - SHOWN) +
                   " more (vantrok-report --json lists every figure; --serial SN narrows to one unit).</p>\n";
        }
    }
    out += "</section>\n";

    out += "<section id=\"judged\"><h2>Judged tests: the operator's verdict</h2>\n<table><thead><tr><th>Test</th>"
           "<th>Pass</th><th>Fail</th><th>None</th></tr></thead><tbody>\n";
    for (size_t i = 0; i < vocabulary::JUDGED_TESTS.size(); ++i) {
        out += "<tr><td>" + string(vocabulary::JUDGED_TESTS[i]) + "</td><td>" + num(t.judged[i][0]) + "</td><td>" +
               num(t.judged[i][1]) + "</td><td>" + num(t.judged[i][2]) + "</td></tr>\n";
    }
    out += "</tbody></table></section>\n";

    out += "<section id=\"incomplete-runs\"><h2>Incomplete loopback runs</h2>\n<table><thead><tr><th>Ended by</th>"
           "<th>Runs</th></tr></thead><tbody>\n";
    for (size_t i = 0; i < vocabulary::ENDED_BY.size(); ++i) { // a run that completed has a verdict
        if (vocabulary::ENDED_BY[i] == "complete") continue;
        out += "<tr><td>" + string(vocabulary::ENDED_BY[i]) + "</td><td>" + num(t.incomplete_by[i]) + "</td></tr>\n";
    }
    out += "</tbody></table></section>\n";

    out += "<section id=\"unreadable\"><h2>Unreadable lines</h2>\n<p>" + num(t.unreadable) + " lines could not be used";
    if (t.first_unreadable.empty()) {
        out += ".</p>\n";
    } else {
        out += "; the first:</p>\n<table><thead><tr><th>File</th><th>Line</th><th "
               "class=\"text\">Why</th></tr></thead><tbody>\n";
        for (const Unreadable& u : t.first_unreadable) {
            out += "<tr><td>" + html_escape(s.inputs[u.file]) + "</td><td>" + std::to_string(u.line) +
                   "</td><td class=\"text\">" + html_escape(u.why) + "</td></tr>\n";
        }
        out += "</tbody></table>\n";
    }
    out += "</section>\n</body>\n</html>\n";
    return out;
}

} // namespace report
