// SPDX-License-Identifier: GPL-2.0-or-later
// The HTML page, a section a function: the headline figures, the units that left without a PASS
// and the lost runs, the fixture faults, the yield per day, per station, per station and day, per
// operator and per fixture, the Pareto, the connector map, the failed units, a unit's history,
// the judged tests, the incomplete runs and the unreadable lines.
#include "page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "control_page.h"
#include "text.h"

namespace report {
namespace {

using std::string;

// The loop counts the digits still to come, so no group needs padding: 1234567 has 7 digits and
// gets a comma before index 1 (6 left) and index 4 (3 left). The test i > 0 keeps 123456 from
// starting with a comma.
string num(uint64_t n) {
    // 1234567 as 1,234,567: thin groups a reader takes in at a glance; the figures stay exact.
    string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Takes a fraction, not a percentage, and returns HTML: an en dash when there is no value, else
// one decimal and a thin space. Do not escape the result again. Rounding can hide a failure: 2,999
// of 3,000 is 99.97 and prints as 100.0.
string percent(std::optional<double> value) {
    if (!value) return "&#8211;";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f&#8201;%%", *value * 100.0);
    return text;
}

// Nothing counted gives no value instead of 0, so percent shows a dash and yield_class gives no
// shade, where a 0 would look like a total failure.
std::optional<double> fraction(uint64_t part, uint64_t whole) {
    if (whole == 0) return std::nullopt;
    return static_cast<double>(part) / static_cast<double>(whole);
}

// One decimal is enough for SVG coordinates and keeps the page small. It serves axis and bar
// figures too, where the caller has already multiplied by 100.
string fmt(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// Plain digits for SVG attributes, where the commas of num would break the number.
string str(int v) { return std::to_string(v); }

// A name as a chart label: cut by characters to the columns it has.
constexpr size_t LABEL_COLUMNS = 24;
// The cut comes before the escaping: the other way round it could fall inside an entity such as
// &amp; and would count its letters as columns.
string label(const string& name) { return html_escape(cut_to_width(name, LABEL_COLUMNS)); }

// The shades of a cell, each a background and the text on it at a contrast of 4.5:1 or more in
// either colour scheme: the yield against the target, and five steps of a count.
const char* STYLE = R"(
:root { color-scheme: light dark; --fg: #1f2328; --bg: #ffffff; --muted: #59636e; --grid: #d1d9e0;
  --pass: #1a7f37; --fail: #cf222e; --bar: #0969da; --line: #8250df; --panel: #f6f8fa;
  --good-bg: #dafbe1; --good-fg: #1f2328; --near-bg: #fff8c5; --near-fg: #1f2328; --low-bg: #cf222e; --low-fg: #ffffff;
  --c1-bg: #ffebe9; --c1-fg: #1f2328; --c2-bg: #ffcecb; --c2-fg: #1f2328; --c3-bg: #ff8182; --c3-fg: #1f2328;
  --c4-bg: #cf222e; --c4-fg: #ffffff; --c5-bg: #82071e; --c5-fg: #ffffff; }
@media (prefers-color-scheme: dark) {
  :root { --fg: #e6edf3; --bg: #0d1117; --muted: #9198a1; --grid: #3d444d; --pass: #3fb950; --fail: #f85149;
    --bar: #4493f8; --line: #ab7df8; --panel: #151b23;
    --good-bg: #033a16; --good-fg: #e6edf3; --near-bg: #4d2d00; --near-fg: #e6edf3; --low-bg: #67060c; --low-fg: #ffffff;
    --c1-bg: #3c1618; --c1-fg: #e6edf3; --c2-bg: #67060c; --c2-fg: #ffffff; --c3-bg: #a40e26; --c3-fg: #ffffff;
    --c4-bg: #b62324; --c4-fg: #ffffff; --c5-bg: #ff7b72; --c5-fg: #0d1117; }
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
dl.headline dd { margin: 0; font-size: 1.35rem; font-weight: 600; font-variant-numeric: tabular-nums; white-space: nowrap; }
table { border-collapse: collapse; margin: .5rem 0; font-variant-numeric: tabular-nums; }
th, td { border-bottom: 1px solid var(--grid); padding: .2rem .6rem; text-align: right; white-space: nowrap; }
th { white-space: normal; }
th:first-child, td:first-child, .text { text-align: left; }
td.name { white-space: normal; overflow-wrap: anywhere; min-width: 6rem; max-width: 14rem; text-align: left; }
td.wide { white-space: normal; overflow-wrap: anywhere; min-width: 9rem; max-width: 24rem; text-align: left; }
thead th { font-size: .85rem; color: var(--muted); }
svg { display: block; max-width: 100%; height: auto; margin: .5rem 0; }
svg text { fill: var(--fg); font: 11px system-ui, "DejaVu Sans", sans-serif; }
svg text.muted { fill: var(--muted); }
svg .axis { stroke: var(--grid); stroke-width: 1; }
svg .target { stroke: var(--fg); stroke-width: 1; stroke-dasharray: 4 3; }
svg .bar { fill: var(--bar); }
svg .fail { fill: var(--fail); }
svg .pass { fill: var(--pass); }
svg .fpy { fill: none; stroke: var(--line); stroke-width: 2; }
svg .fpy-dot { fill: var(--line); }
svg .cell { stroke: var(--grid); }
.good { background: var(--good-bg); color: var(--good-fg); } .near { background: var(--near-bg); color: var(--near-fg); }
.low { background: var(--low-bg); color: var(--low-fg); }
svg rect.c1 { fill: var(--c1-bg); } svg text.c1 { fill: var(--c1-fg); } svg rect.c2 { fill: var(--c2-bg); }
svg text.c2 { fill: var(--c2-fg); } svg rect.c3 { fill: var(--c3-bg); } svg text.c3 { fill: var(--c3-fg); }
svg rect.c4 { fill: var(--c4-bg); } svg text.c4 { fill: var(--c4-fg); } svg rect.c5 { fill: var(--c5-bg); }
svg text.c5 { fill: var(--c5-fg); } svg rect.c0 { fill: var(--bg); }
.legend span { display: inline-block; padding: 0 .4rem; margin-right: .3rem; border-radius: 3px; }
.warn { color: var(--fail); font-weight: 600; }
code { font-size: .9em; }
@media print {
  @page { size: A4; margin: 14mm; }
  body { max-width: none; margin: 0; padding: 0; font-size: 9.5pt; }
  dl.headline { grid-template-columns: repeat(5, 1fr); }
  svg, figure, tr, dl.headline, .keep { break-inside: avoid; }
  h2, h3 { break-after: avoid; }
  thead { display: table-header-group; }
  table { font-size: 8.5pt; }
  th, td { padding: .15rem .35rem; }
  td.name { min-width: 4rem; max-width: 9rem; }
  td.wide { min-width: 6rem; max-width: 14rem; }
  * { print-color-adjust: exact; -webkit-print-color-adjust: exact; }
}
)";

// Opens a chart that the caller must close with </svg>. The title goes in as it is, so it must be
// HTML already; it serves as the chart's tooltip and its name for screen readers. The viewBox
// repeats the size so that the style sheet can shrink the chart in proportion.
string svg_open(const char* id, int width, int height, const string& title) {
    return "<svg id=\"" + string(id) + "\" role=\"img\" viewBox=\"0 0 " + str(width) + " " + str(height) +
           "\" width=\"" + str(width) + "\" height=\"" + str(height) + "\"><title>" + title + "</title>\n";
}

// The report yield per day as bars from 0, and the first-pass yield of the units first tested
// that day as a line over them.
string day_chart(const Summary& s) {
    // The title below takes the first and the last day, which needs at least one day.
    if (s.days.empty()) return "<p class=\"muted\">No loopback runs with a verdict.</p>\n";
    // The margins leave room for the percentages on the left, the figures above the bars, and the
    // day labels and caption below. What is left is a plot 708 wide and 178 high.
    const int width = 760, height = 230, left = 44, right = 8, top = 18, bottom = 34;
    const size_t n = s.days.size();
    const double plot_w = width - left - right, plot_h = height - top - bottom;
    // Each day gets an equal step, of which the bar fills four fifths. 30 days give steps of 23.6
    // and bars of about 18.9; with very many days the bar stays 1 wide and neighbours may overlap.
    const double step = plot_w / static_cast<double>(n);
    const double bar_w = std::max(1.0, step * 0.8);
    // Holds the dates under the axis to about twelve: 30 days give ceil(2.5) = 3, so every third
    // day is labelled; up to 12 days each has its date.
    const size_t label_every = std::max<size_t>(1, static_cast<size_t>(std::ceil(static_cast<double>(n) / 12.0)));
    // SVG's y grows downwards, so the fraction is turned round: 1 lies at 18, the top of the plot,
    // and 0 at 196, its bottom.
    const auto y_of = [&](double v) { return top + plot_h * (1.0 - v); };
    string out =
        svg_open("chart-days", width, height,
                 "Report yield (bars) and first-pass yield (line) per day, " + day_text(s.days.begin()->first) +
                     " to " + day_text(s.days.rbegin()->first) + ", from 0 %");
    // Five grid lines, at 0, 25, 50, 75 and 100 per cent. They come first in the text because SVG
    // paints in document order, and the bars must lie over them.
    for (int g = 0; g <= 4; ++g) {
        const double v = g / 4.0;
        out += "<line class=\"axis\" x1=\"" + str(left) + "\" x2=\"" + str(width - right) + "\" y1=\"" + fmt(y_of(v)) +
               "\" y2=\"" + fmt(y_of(v)) + "\"/><text class=\"muted\" x=\"" + str(left - 4) + "\" y=\"" +
               fmt(y_of(v) + 4) + "\" text-anchor=\"end\">" + fmt(v * 100) + "%</text>\n";
    }
    // The path of the first-pass line is collected while the bars are written and added after the
    // loop, so that it is painted over them.
    string line;
    size_t i = 0;
    // Days follow one another by position, not by date: a day that is not in the map leaves no
    // gap.
    for (const auto& [day, y] : s.days) {
        const double x = left + step * static_cast<double>(i) + (step - bar_w) / 2;
        const double yield = fraction(y.passed, y.runs).value_or(0.0);
        // A day whose runs all failed still gets a bar 1 high, which tells it from a day without
        // judged runs, which gets none.
        const double h = y.runs ? std::max(1.0, plot_h * yield) : 0.0;
        out += "<g><title>" + day_text(day) + ": " + percent(fraction(y.passed, y.runs)) + " of " + num(y.runs) +
               " runs</title><rect class=\"bar\" x=\"" + fmt(x) + "\" y=\"" + fmt(top + plot_h - h) + "\" width=\"" +
               fmt(bar_w) + "\" height=\"" + fmt(h) + "\"/>";
        // Above 31 days the figures would run into each other and are left to the tooltips. The
        // figure stands 3 above its bar but not higher than y = 28: at 100 per cent it would be at
        // 15, above the plot, and is moved down into the bar.
        if (n <= 31 && y.runs) {
            out += "<text x=\"" + fmt(x + bar_w / 2) + "\" y=\"" +
                   fmt(std::max<double>(top + 10, top + plot_h - h - 3)) + "\" text-anchor=\"middle\">" +
                   fmt(yield * 100) + "</text>";
        }
        // Dropping the first five characters of the day text leaves out the year, which the
        // chart's title already gives.
        if (i % label_every == 0) {
            out += "<text class=\"muted\" x=\"" + fmt(x + bar_w / 2) + "\" y=\"" + str(height - bottom + 14) +
                   "\" text-anchor=\"middle\">" + day_text(day).substr(5) + "</text>";
        }
        out += "</g>\n";
        // A day on which no unit was first tested adds no point, so the line runs straight from
        // the day before it to the day after. The first point starts the path with M, the later
        // ones continue it with L.
        if (const DayUnits units = s.first_days.fleet_day(day); units.units) {
            const double fpy = static_cast<double>(units.passed) / static_cast<double>(units.units);
            line += (line.empty() ? "M" : " L") + fmt(x + bar_w / 2) + " " + fmt(y_of(fpy));
            out += "<circle class=\"fpy-dot\" cx=\"" + fmt(x + bar_w / 2) + "\" cy=\"" + fmt(y_of(fpy)) +
                   "\" r=\"2.5\"><title>" + day_text(day) + ": first-pass yield " + percent(fpy) + " of " +
                   num(units.units) + " units</title></circle>\n";
        }
        // Advances for days without runs or units too, since the position across the chart depends
        // on it.
        ++i;
    }
    // Without a single point there is no path: an empty one would draw nothing.
    if (!line.empty()) out += "<path class=\"fpy\" d=\"" + line + "\"/>\n";
    out += "<text class=\"muted\" x=\"" + str(left) + "\" y=\"" + str(height - 4) + "\">day (" +
           html_escape(zone_name()) + "); bars: report yield, line: first-pass yield, in per cent</text></svg>\n";
    return out;
}

// One row of hbar_chart. The three strings go into the SVG unescaped, so whoever fills them must
// escape names first; `value` is expected within 0 to 1, as nothing cuts a longer bar.
struct HBar {
    string label;     // HTML already
    double value = 0; // 0..1 of the chart's width
    string text;      // beside the bar, HTML
    string title;     // HTML
    const char* bar_class = "bar";
};

// A horizontal bar chart from 0, one row a bar: the label, the bar, its figure as text; a
// dashed line at `mark` (0..1) when there is one.
string hbar_chart(const char* id, const string& title, const std::vector<HBar>& bars, double mark = -1) {
    // The label column and the figure column are fixed, which leaves 760 - 170 - 150 = 440 for the
    // longest bar. The height grows with the rows: five bars make 4 * 2 + 20 * 5 = 108.
    const int width = 760, row = 20, label_w = 170, text_w = 150, top = 4;
    const int height = top * 2 + row * static_cast<int>(bars.size());
    const double bar_max = width - label_w - text_w;
    string out = svg_open(id, width, height, title);
    for (size_t i = 0; i < bars.size(); ++i) {
        const HBar& b = bars[i];
        const int y = top + row * static_cast<int>(i);
        // At least 1 wide, so that a value of 0 still shows where the bar would be.
        const double w = std::max(1.0, bar_max * b.value);
        // The label is anchored at its end, against the bar, and the figure starts 6 after the
        // bar's end; a bar of 0.5 is 220 long and has its figure at 396.
        out += "<g><title>" + b.title + "</title><text x=\"" + str(label_w - 6) + "\" y=\"" + str(y + 14) +
               "\" text-anchor=\"end\">" + b.label + "</text><rect class=\"" + b.bar_class + "\" x=\"" + str(label_w) +
               "\" y=\"" + str(y + 3) + "\" width=\"" + fmt(w) + "\" height=\"" + str(row - 6) + "\"/><text x=\"" +
               fmt(label_w + w + 6) + "\" y=\"" + str(y + 14) + "\">" + b.text + "</text></g>\n";
    }
    // Drawn after the bars so that it stays visible across them. It uses the bars' own scale: a
    // mark of 0.95 lies at 170 + 418 = 588. A negative mark, the default, means no line.
    if (mark >= 0) {
        const double x = label_w + bar_max * mark;
        out += "<line class=\"target\" x1=\"" + fmt(x) + "\" x2=\"" + fmt(x) + "\" y1=\"0\" y2=\"" + str(height) +
               "\"/>\n";
    }
    return out + "</svg>\n";
}

// The stations worst first, each bar green at or above the target and red below it.
string station_chart(const Summary& s, double target) {
    // The rows point into the summary's figures, which must outlive them; the names are copied.
    std::vector<std::pair<string, const Figures*>> rows;
    for (const auto& [name, f] : s.stations) {
        // Stations without judged runs have no yield to rank. Leaving them out here is what the
        // unchecked dereferences of report_yield() below rely on.
        if (f.yield.runs) rows.push_back({name, &f});
    }
    if (rows.empty()) return "<p class=\"muted\">No loopback runs with a verdict.</p>\n";
    // A stable sort keeps stations of equal yield in the summary's order, so the same data gives
    // the same page.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return *a.second->report_yield() < *b.second->report_yield();
    });
    std::vector<HBar> bars;
    for (const auto& [name, f] : rows) {
        const double y = *f->report_yield();
        // The colour is chosen from the exact yield and not from the printed one: against a target
        // of 95 per cent, 94.96 prints as 95.0 and is still red. The bar label is cut to width,
        // while the tooltip has the full name.
        bars.push_back({label(name), y, percent(y) + " of " + num(f->yield.runs) + " runs",
                        html_escape(name) + ": " + percent(y) + " of " + num(f->yield.runs) + " runs",
                        y >= target ? "pass" : "fail"});
    }
    // The target is passed as the mark too, so the dashed line and the colours tell the same
    // limit.
    return hbar_chart("chart-stations",
                      "Report yield per station from 0 %, worst first; target " + percent(target) + " dashed", bars,
                      target) +
           "<p class=\"legend muted\"><span class=\"good\">green</span> at or above the target of " + percent(target) +
           " (--target), <span class=\"low\">red</span> below it; the dashed line is the target, each bar's runs "
           "beside it.</p>\n";
}

// Draws the first `most` entries of a list that must already be sorted with the largest count
// first: the first entry sets the scale and the cumulative figures follow the order given.
string pareto_chart(const char* id, const string& title, const std::vector<Ranked>& list, size_t most) {
    // The total covers the whole list, not just the rows drawn. Counts of 6, 3 and 1 with two rows
    // shown give a cumulative 60 and 90 per cent, and the missing 10 tells that something was left
    // out.
    uint64_t total = 0;
    for (const Ranked& r : list) total += r.count.count();
    std::vector<HBar> bars;
    uint64_t running = 0;
    for (size_t i = 0; i < list.size() && i < most; ++i) {
        const Ranked& r = list[i];
        running += r.count.count();
        // The star is added after the name is cut to width, so a long name cannot lose it.
        // faults_section explains the star under the charts.
        const string name = label(r.name) + (r.count.from_pins ? " *" : "");
        string from;
        // The split is given only when both sources contributed; with one source the star, or its
        // absence, already says it.
        if (r.count.from_pins && r.count.from_faults) {
            from = ", " + num(r.count.from_faults) + " named, " + num(r.count.from_pins) + " from pins";
        }
        // Bars are scaled to the largest count and not to the total, so the first one is always
        // full length and the small ones stay readable.
        bars.push_back({name, static_cast<double>(r.count.count()) / static_cast<double>(list.front().count.count()),
                        num(r.count.count()) + " (cumulative " + percent(fraction(running, total)) + ")",
                        html_escape(r.name) + ": " + num(r.count.count()) + from, "fail"});
    }
    return hbar_chart(id, title, bars);
}

// Five steps of a count against the largest, for a cell's shade.
int shade(uint64_t count, uint64_t most) {
    // Zero has a step of its own, and returning early also keeps count * 5 - 1 from wrapping
    // around.
    if (count == 0) return 0;
    // Rounds count * 5 / most up to a step from 1 to 5. With a largest count of 10, a count of 2
    // gives 9 / 10 = 0 and step 1, 3 gives 14 / 10 = 1 and step 2, and 10 gives 49 / 10 = 4 and
    // step 5. The limit of 4 holds the step at 5 if a count exceeds `most`.
    return 1 + static_cast<int>(std::min<uint64_t>(4, (count * 5 - 1) / std::max<uint64_t>(1, most)));
}

// The 48 lines as the ports lay them out, each shaded by the failing units that involved it.
string connector_map(const Summary& s) {
    // Six ports of eight bits make the 48 cells, each 52 by 26. The margins hold the port names on
    // the left and the bit numbers on top.
    const int cell = 52, left = 48, top = 22, rows = 6, cols = 8;
    const int cell_h = cell / 2;
    const int width = left + cell * cols + 4, height = top + cell_h * rows + 4;
    // Starts at 1 so that a map without failures still has a divisor for the shades.
    uint64_t most = 1;
    for (uint64_t c : s.connector) most = std::max(most, c);
    string out = svg_open("chart-connector", width, height,
                          "Connector map: failing units per line, ports PA1 to PC2, bits 7 to 0");
    // Columns run from bit 7 on the left to bit 0 on the right, as a byte is written.
    for (int b = 0; b < cols; ++b) {
        out += "<text class=\"muted\" x=\"" + str(left + cell * b + cell / 2) + "\" y=\"" + str(top - 8) +
               "\" text-anchor=\"middle\">bit " + str(7 - b) + "</text>";
    }
    // The order must be that of the line indexes, eight to a port, since the row number alone
    // picks the counts below.
    static constexpr const char* PORTS[] = {"PA1", "PB1", "PC1", "PA2", "PB2", "PC2"};
    for (int r = 0; r < rows; ++r) {
        const int y = top + cell_h * r;
        out += "\n<text x=\"" + str(left - 8) + "\" y=\"" + str(y + cell_h / 2 + 4) + "\" text-anchor=\"end\">" +
               PORTS[r] + "</text>";
        for (int b = 0; b < cols; ++b) {
            // Turns a cell into its line index: the second row's leftmost cell is PB1 bit 7, 1 * 8
            // + 7 = 15, and its rightmost is bit 0, index 8. The bit must be reversed here just as
            // in the column heads.
            const int index = r * 8 + (7 - b);
            const uint64_t count = s.connector[static_cast<size_t>(index)];
            // The step names a class for the background and one for the text, which keeps the two
            // in contrast. c0 has a background only, so a zero is written in the muted colour
            // instead.
            const string level = "c" + str(shade(count, most));
            const int x = left + cell * b;
            out += "<g class=\"shaded\"><title>" + string(vocabulary::line_name(index).view()) + ": " + num(count) +
                   " failing units</title><rect class=\"cell " + level + "\" x=\"" + str(x) + "\" y=\"" + str(y) +
                   "\" width=\"" + str(cell) + "\" height=\"" + str(cell_h) + "\"/><text class=\"" +
                   (count ? level : string("muted")) + "\" x=\"" + str(x + cell / 2) + "\" y=\"" +
                   str(y + cell_h / 2 + 4) + "\" text-anchor=\"middle\">" + num(count) + "</text></g>";
        }
    }
    return out + "\n</svg>\n";
}

// The value goes in as HTML, since percent returns entities. The id sits on the figure itself and
// must be unique on the page.
string headline(const char* id, const char* what, const string& value) {
    return string("<div><dt>") + what + "</dt><dd id=\"" + id + "\">" + value + "</dd></div>\n";
}

string time_cell(int64_t ms) { return "<td class=\"text\">" + local_minute_text(ms) + "</td>"; }
// Names come from the records and may hold markup characters, so this cell and text_cell escape
// them; cells below does not.
string name_cell(std::string_view name) { return "<td class=\"name\">" + html_escape(name) + "</td>"; }
string text_cell(std::string_view text) { return "<td class=\"text wide\">" + html_escape(text) + "</td>"; }
// For finished HTML such as the results of num and percent. Text from a record must go through
// name_cell or text_cell instead.
string cells(std::initializer_list<string> values) {
    string out;
    for (const string& v : values) out += "<td>" + v + "</td>";
    return out;
}
// A table's head; a column whose name starts with '=' holds text, laid out to the left.
string table_head(const char* id, std::initializer_list<const char*> columns, bool keep = true) {
    // Leaves the table body open for the caller's rows, to be closed by TABLE_END. Column names
    // are not escaped. With `keep`, the print style avoids breaking the table across pages.
    string out = string("<table id=\"") + id + "\"" + (keep ? " class=\"keep\"" : "") + "><thead><tr>";
    // The '=' is a mark for this loop and is not printed.
    for (const char* c : columns)
        out += *c == '=' ? string("<th class=\"text\">") + (c + 1) + "</th>" : "<th>" + string(c) + "</th>";
    return out + "</tr></thead><tbody>\n";
}
// Closes what table_head, or a head written by hand as in station_day_tables, has opened.
const string TABLE_END = "</tbody></table>\n";
// A table of many rows breaks across pages between rows; a short one is kept whole, which moves
// it to the next page at most a quarter of a page early.
constexpr size_t KEPT_ROWS = 12;

// The yield's shade against the target: at or above, within five points below, further below.
const char* yield_class(std::optional<double> y, double target) {
    // No yield gets no colour, as there is nothing to judge.
    if (!y) return "";
    // The tests run from the top, so each limit needs only its lower end. With a target of 0.95, a
    // yield of 0.97 is good, 0.92 near and 0.88 low. The value compared is the exact one, not the
    // rounded one on the page.
    return *y >= target ? "good" : *y >= target - 0.05 ? "near" : "low";
}

// The cell's colour and its figure come from the same fraction, so they cannot disagree about what
// was counted. `extra` is a class of the caller's own, put before the shade.
string yield_cell(const Yield& y, double target, const char* extra = "") {
    const std::optional<double> value = fraction(y.passed, y.runs);
    const string shade_class = yield_class(value, target);
    return "<td class=\"" + string(extra) + (shade_class.empty() ? "" : " shaded " + shade_class) + "\">" +
           percent(value) + "</td>";
}

// `period` comes from render_page, which puts the same text in the page's title. The version, the
// zone and the filter are escaped because they are plain text.
string header_section(const Summary& s, const PageContext& context, const string& period) {
    const Tally& t = *s.tally;
    string out = "<header><h1>Loopback yield of the fleet</h1>\n<p class=\"meta\">Period <span id=\"period\">" +
                 period + "</span>, days in <span id=\"zone\">" + html_escape(zone_name()) + "</span>, from " +
                 num(s.files) + " record files, " + num(t.lines) + " lines. Made by vantrok-report " +
                 html_escape(context.version) + ".";
    // Says when the figures cover a selection only, so that a narrowed page is not taken for the
    // whole fleet's.
    if (!context.narrowed.empty()) out += " Counted only: <code>" + html_escape(context.narrowed) + "</code>.";
    out += "</p></header>\n";
    // The warning stands at the top because lines left out make the figures below incomplete. Its
    // link needs the id that unreadable_section gives its section.
    if (t.unreadable) {
        out += "<p class=\"warn\" id=\"unreadable-warning\">" + num(t.unreadable) +
               " lines could not be read and are not counted: see <a href=\"#unreadable\">Unreadable lines</a>.</p>\n";
    }
    return out;
}

// Takes the yields and unit figures from the summary and the counts of lines from the tally
// beneath it. The closing paragraph defines each rate, so a change in how one is counted must be
// made there too.
string headline_section(const Summary& s) {
    const Tally& t = *s.tally;
    string out = "<section id=\"headline\"><dl class=\"headline\">\n";
    out += headline("report_yield", "Report yield (runs passed)", percent(s.all.report_yield()));
    out += headline("first_pass_yield", "First-pass yield (units)", percent(s.all.first_pass_yield()));
    out += headline("final_yield", "Final yield (units)", percent(s.all.final_yield()));
    out += headline("retest_rate", "Retest rate (units)", percent(s.all.retest_rate()));
    out += headline("runs", "Loopback runs judged", num(s.all.yield.runs));
    out += headline("units", "Units (distinct serials)", num(s.all.units));
    out += headline("units_without_pass", "Units without a PASS", num(s.units_without_pass.size()));
    out += headline("runs_without_serial", "Runs without a serial", num(s.all.yield.runs_without_serial));
    out += headline("incomplete", "Incomplete runs", num(s.all.yield.incomplete));
    out += headline("lost_runs", "Lost runs (never ended)", num(t.lost_runs));
    out += headline("fixture_faults", "Fixture faults (not tested)", num(s.all.yield.fixture_faults));
    out += headline("stations", "Stations", num(s.stations.size()));
    out += headline("test_lines", "Test runs (all tests)", num(t.test_lines));
    out += headline("card_missing", "Card not found", num(t.card_missing));
    out += headline("unreadable_lines", "Unreadable lines", num(t.unreadable));
    out += "</dl>\n<p class=\"muted\">Report yield: passed loopback runs of all runs with a verdict. "
           "Per unit, in the order of their start: first-pass yield, the units whose first run passed; "
           "final yield, whose last run passed; retest rate, tested more than once. Incomplete runs "
           "(ESC, signal, hang-up, error, lost) and fixture faults (a loopback whose one fault is no_fixture: "
           "the station's, not the card's) are counted apart, never as fails.</p></section>\n";
    return out;
}

constexpr size_t SHOWN = 100; // rows of a list on the page; --json has them all

// For a list cut at SHOWN rows, and empty when nothing was cut, so callers can add it
// unconditionally: 130 rows give "and 30 more", 100 give nothing.
string more_rows(size_t total) {
    return total > SHOWN
               ? "<p class=\"muted\">and " + num(total - SHOWN) + " more (vantrok-report --json lists them all).</p>\n"
               : string();
}

string without_pass_section(const Summary& s) {
    const Tally& t = *s.tally;
    string out = "<section id=\"without-pass\"><h2>Units that left without a PASS</h2>\n";
    if (s.units_without_pass.empty()) {
        out += "<p class=\"muted\">Every unit with a serial passed.</p>\n";
    } else {
        // Whether the table is kept on one page depends on the full number of units, not on the
        // rows shown.
        out += table_head("without-pass-table", {"=Serial", "=Station", "=Last run", "=Last test", "=Why"},
                          s.units_without_pass.size() <= KEPT_ROWS);
        for (size_t i = 0; i < s.units_without_pass.size() && i < SHOWN; ++i) {
            const UnitWithoutPass& u = s.units_without_pass[i];
            // Station, time and test are those of the unit's last run, the one after which it
            // left.
            out += "<tr>" + name_cell(u.serial) + name_cell(u.unit->last.station) + time_cell(u.unit->last.started) +
                   text_cell(last_line_text(u.unit->last)) + text_cell(u.why) + "</tr>\n";
        }
        out += TABLE_END + more_rows(s.units_without_pass.size());
    }
    out += "<h3>Lost runs: never ended</h3>\n";
    // The list decides whether there is a table, while the sentence above it takes its number from
    // the separate count of lost runs.
    if (t.lost.empty()) {
        out += "<p class=\"muted\">No run was lost.</p>\n";
    } else {
        out += "<p>" + num(t.lost_runs) + (t.lost_runs == 1 ? " run" : " runs") +
               " never ended (a power cut, a hang, the process killed): the card may have hung the PC.</p>\n";
        out += table_head("lost-table", {"=Serial", "=Station", "=Started", "=Test"}, t.lost.size() <= KEPT_ROWS);
        for (size_t i = 0; i < t.lost.size() && i < SHOWN; ++i) {
            const LostRun& r = t.lost[i];
            // A lost run may lack a serial or a test: the first is shown as "(no serial)", which
            // is not an empty cell, and the second as a dash.
            out += "<tr>" + name_cell(r.has_serial ? r.serial : "(no serial)") + name_cell(r.station) +
                   time_cell(r.started) + text_cell(r.test.empty() ? "-" : r.test) + "</tr>\n";
        }
        out += TABLE_END + more_rows(t.lost.size());
    }
    return out + "</section>\n";
}

string fixture_section(const Summary& s) {
    string out = "<section id=\"fixture-faults\"><h2>Not the card's fault: the fixtures</h2>\n<p>" +
                 num(s.all.yield.fixture_faults) +
                 " loopback runs found no fixture (their one fault no_fixture: CHECK FIXTURE, not tested); "
                 "they are not in the yields.</p>\n";
    // Looks first whether some fixture has a fault, so that no table head is written without rows.
    // The total in the paragraph above is shown even when it is 0.
    bool any = false;
    for (const FixtureYield& f : s.fixtures) any = any || f.yield.fixture_faults;
    if (any) {
        out += table_head("fixture-fault-table", {"=Station", "=Fixture", "Fixture faults"});
        for (const FixtureYield& f : s.fixtures) {
            // The fixture list also serves the yield table in people_section, so fixtures without
            // faults are passed over here.
            if (!f.yield.fixture_faults) continue;
            out += "<tr>" + name_cell(f.station) + name_cell(f.fixture.empty() ? "(none given)" : f.fixture) +
                   cells({num(f.yield.fixture_faults)}) + "</tr>\n";
        }
        out += TABLE_END;
    }
    out += "<h3>Fixture suspects</h3>\n";
    // Both sentences take the threshold from Summary, so the text follows the constant if it
    // changes.
    if (s.fixture_suspects.empty()) {
        out += "<p class=\"muted\">No fixture failed the same wire on " + str(Summary::SUSPECT_SERIALS) +
               " or more serials.</p>\n";
    } else {
        out += "<p class=\"warn\">A fixture whose same wire failed on " + str(Summary::SUSPECT_SERIALS) +
               " or more distinct serials: a worn pin fails good cards.</p>\n";
        out += table_head("fixture-suspect-table", {"=Station", "=Fixture", "=Wire", "Serials"});
        for (const FixtureSuspect& f : s.fixture_suspects) {
            out += "<tr>" + name_cell(f.station) + name_cell(f.fixture) + text_cell(f.wire) + cells({num(f.serials)}) +
                   "</tr>\n";
        }
        out += TABLE_END;
    }
    return out + "</section>\n";
}

// Chart and table walk the same days; the table gives the exact counts that the chart can only
// draw.
string days_section(const Summary& s, double target) {
    string out = "<section id=\"days\"><h2>Yield per day</h2>\n" + day_chart(s);
    out += table_head("day-table",
                      {"=Day", "Runs", "Passed", "Failed", "Yield", "Units first tested", "First pass", "Incomplete",
                       "Fixture faults"},
                      s.days.size() <= KEPT_ROWS);
    for (const auto& [day, y] : s.days) {
        // The same lookup as in day_chart, so the table's first-pass figures match the line's
        // points. They are per unit, whereas `y` counts runs.
        const DayUnits d = s.first_days.fleet_day(day);
        // Failed runs are not stored but taken as the difference, which is unsigned: passed must
        // not exceed runs.
        out += "<tr><td>" + day_text(day) + "</td>" + cells({num(y.runs), num(y.passed), num(y.runs - y.passed)}) +
               yield_cell(y, target) +
               cells({num(d.units), percent(fraction(d.passed, d.units)), num(y.incomplete), num(y.fixture_faults)}) +
               "</tr>\n";
    }
    return out + TABLE_END + "</section>\n";
}

// Station by day: the report yield of each station's day, shaded against the target, in tables of
// at most DAYS_A_TABLE days so that each fits the page's width.
string station_day_tables(const Summary& s, double target) {
    constexpr size_t DAYS_A_TABLE = 8;
    // The columns are the fleet's days and not each station's own, so every row of a table has the
    // same columns.
    std::vector<int32_t> days;
    for (const auto& [day, y] : s.days) days.push_back(day);
    string out = "<h3>Station by day</h3>\n<p class=\"legend muted\">Report yield per station and day: <span "
                 "class=\"good\">at or above " +
                 percent(target) +
                 "</span> <span class=\"near\">up to five points below</span> <span class=\"low\">further "
                 "below</span>.</p>\n";
    // One table for each eight days: 20 days make tables of 8, 8 and 4. Each repeats the station
    // names, as it may be read alone.
    for (size_t from = 0; from < days.size(); from += DAYS_A_TABLE) {
        const size_t to = std::min(days.size(), from + DAYS_A_TABLE);
        out += "<table class=\"station-days keep\"><thead><tr><th class=\"text\">Station</th>";
        for (size_t d = from; d < to; ++d) out += "<th>" + day_text(days[d]).substr(5) + "</th>";
        out += "</tr></thead><tbody>\n";
        // Walks the station days once per table, a station for each turn. It relies on the list
        // being grouped by station with the days ascending, as the columns are; the index is moved
        // on inside the body, and each turn uses up at least one entry.
        for (size_t i = 0; i < s.station_days.size();) {
            const string& station = s.station_days[i].station;
            out += "<tr>" + name_cell(station);
            // Merges the station's entries with the columns. Say the columns are days 9 and 10 and
            // the station has 3, 8 and 10: entries 3 and 8 are skipped, column 9 stays empty, and
            // column 10 gets the yield.
            for (size_t d = from; d < to; ++d) {
                // Skips entries before this column, both those that belong to earlier tables and
                // the one the previous column has just shown.
                while (i < s.station_days.size() && s.station_days[i].station == station &&
                       s.station_days[i].day < days[d]) {
                    ++i;
                }
                // The bounds and the station are tested again because the skipping may have
                // reached the end of the list or the next station.
                const bool here = i < s.station_days.size() && s.station_days[i].station == station &&
                                  s.station_days[i].day == days[d];
                // An empty cell means no entry for that day, unlike the dash of yield_cell, which
                // stands for an entry without judged runs.
                out += here ? yield_cell(s.station_days[i].counts.yield, target) : "<td></td>";
            }
            while (i < s.station_days.size() && s.station_days[i].station == station) ++i;
            out += "</tr>\n";
        }
        out += TABLE_END;
    }
    return out;
}

// The chart ranks the stations with judged runs, worst first; the table keeps the summary's order
// and has the others too, with a dash for their yield.
string stations_section(const Summary& s, double target) {
    string out = "<section id=\"stations-section\"><h2>Yield per station</h2>\n" + station_chart(s, target);
    out += table_head("station-table",
                      {"=Station", "Runs", "Report yield", "Units", "First pass", "Final", "Retest", "Incomplete",
                       "Fixture faults", "Card not found"},
                      s.stations.size() <= KEPT_ROWS);
    for (const auto& [name, f] : s.stations) {
        // The station is given in an attribute as well, escaped like the cell, and the rates have
        // classes, so a row and its figures can be found without relying on the column order.
        out += "<tr data-station=\"" + html_escape(name) + "\">" + name_cell(name) + cells({num(f.yield.runs)}) +
               yield_cell(f.yield, target, "report_yield") + cells({num(f.units)}) + "<td class=\"first_pass_yield\">" +
               percent(f.first_pass_yield()) + "</td><td class=\"final_yield\">" + percent(f.final_yield()) +
               "</td><td class=\"retest_rate\">" + percent(f.retest_rate()) + "</td>" +
               cells({num(f.yield.incomplete), num(f.yield.fixture_faults), num(f.card_missing)}) + "</tr>\n";
    }
    out += TABLE_END;

    return out + station_day_tables(s, target) + "</section>\n";
}

string people_section(const Summary& s, double target) {
    // Run counts only: a unit may pass through several hands and fixtures, so there are no unit
    // yields in these two tables.
    string out = "<section id=\"who\"><h2>Yield per operator and per fixture</h2>\n";
    out += table_head("operator-table", {"=Operator", "Runs", "Passed", "Report yield", "Incomplete", "Fixture faults"},
                      s.operators.size() <= KEPT_ROWS);
    for (const auto& [name, y] : s.operators) {
        // Runs without an operator are gathered under an empty name, which is shown as "(none
        // given)" so that the row is not taken for an error.
        out += "<tr>" + name_cell(name.empty() ? "(none given)" : name) + cells({num(y.runs), num(y.passed)}) +
               yield_cell(y, target) + cells({num(y.incomplete), num(y.fixture_faults)}) + "</tr>\n";
    }
    out += TABLE_END;
    out += table_head("fixture-table",
                      {"=Station", "=Fixture", "Runs", "Passed", "Report yield", "Incomplete", "Fixture faults"},
                      s.fixtures.size() <= KEPT_ROWS);
    // A row is a fixture at a station, so the same fixture name at two stations can have two rows.
    for (const FixtureYield& f : s.fixtures) {
        out += "<tr>" + name_cell(f.station) + name_cell(f.fixture.empty() ? "(none given)" : f.fixture) +
               cells({num(f.yield.runs), num(f.yield.passed)}) + yield_cell(f.yield, target) +
               cells({num(f.yield.incomplete), num(f.yield.fixture_faults)}) + "</tr>\n";
    }
    return out + TABLE_END + "</section>\n";
}

string faults_section(const Summary& s) {
    string out = "<section id=\"faults\"><h2>Faults</h2>\n";
    // Without kinds the charts and their note on the star are left out, but the connector map
    // below is drawn all the same, then with whatever counts it has.
    if (s.fault_kinds.empty()) {
        out += "<p class=\"muted\">No failing run named a fault.</p>\n";
    } else {
        // At most twelve kinds are drawn here and ten wires below; the cumulative figure of the
        // last bar shows how much of the total they cover.
        out += "<h3>By kind</h3>\n" +
               pareto_chart("chart-pareto", "Faults by kind, most frequent first, from 0", s.fault_kinds, 12);
        // Checked apart from the kinds, since a fault may name no wire.
        if (!s.fault_wires.empty()) {
            out += "<h3>By wire</h3>\n" +
                   pareto_chart("chart-wires", "Faults by wire, the ten most frequent, from 0", s.fault_wires, 10);
        }
        out += "<p class=\"muted\">A count is of the faults in failing runs. * some or all of the count told from "
               "the failing pins of records that name no faults (written before the diagnosis): one_missing, the "
               "wire's 1 did not come back; extra_ones, other lines read 1 too; one_missing+extra_ones, both. A "
               "bar's title says how many of its count came from each.</p>\n";
    }
    // The map counts units and not faults, so its numbers need not add up to those of the charts.
    out += "<h3>Connector map</h3>\n" + connector_map(s) +
           "<p class=\"muted\">Each line of the two 8255s, shaded by the failing units whose faults involved it "
           "(a failing run without a serial counts as a unit of its own).</p></section>\n";
    return out;
}

string failed_units_section(const Summary& s) {
    string out = "<section id=\"failed-units\"><h2>Units that failed</h2>\n";
    // Closes the section itself, as the early return skips the closing tag at the end.
    if (s.failed_units.empty()) return out + "<p class=\"muted\">No unit with a serial failed.</p>\n</section>\n";
    out += table_head("failed-table",
                      {"=Serial", "=Station", "=First test", "=Last test", "Attempts", "=Last verdict", "=Faults"},
                      s.failed_units.size() <= KEPT_ROWS);
    for (size_t i = 0; i < s.failed_units.size() && i < SHOWN; ++i) {
        const Unit& u = *s.failed_units[i].unit;
        string faults;
        // faults() may return nullptr, and the cell then stays empty. `more` says that names were
        // left out of the kept list, which the dots at the end pass on to the reader.
        if (const UnitFaults* named = u.faults()) {
            for (const string& f : named->names) faults += (faults.empty() ? "" : "; ") + f;
            if (named->more) faults += "; ...";
        }
        // A unit that failed once may have passed later, so its last verdict is given beside its
        // faults.
        out += "<tr>" + name_cell(s.failed_units[i].serial) + name_cell(u.last.station) + time_cell(u.runs.first) +
               time_cell(u.runs.last) + cells({num(u.runs.attempts)}) +
               text_cell(
                   vocabulary::verdict_name(u.runs.last_pass ? vocabulary::Verdict::Pass : vocabulary::Verdict::Fail)) +
               text_cell(faults) + "</tr>\n";
    }
    out += TABLE_END;
    // Says more than more_rows does: a failed unit is worth looking up alone, and --serial is how
    // to do it.
    if (s.failed_units.size() > SHOWN) {
        out += "<p class=\"muted\">and " + num(s.failed_units.size() - SHOWN) +
               " more (vantrok-report --json lists every figure; --serial SN shows one unit's history).</p>\n";
    }
    return out + "</section>\n";
}

string history_section(const Summary& s) {
    string out = "<section id=\"history\"><h2>History of the units asked for</h2>\n";
    if (s.history.empty()) return out + "<p class=\"muted\">No test line of these serials.</p>\n</section>\n";
    out +=
        table_head("history-table",
                   {"=When", "=Serial", "=Station", "=Socket", "=Fixture", "=Operator", "=Test", "=Verdict", "=Faults"},
                   s.history.size() <= KEPT_ROWS);
    // No limit of SHOWN rows here: the reader asked for these serials by name, so each run is
    // listed.
    for (const HistoryRun* r : s.history) {
        // A missing test is shown as a dash; the other fields stay empty when the record did not
        // have them.
        out += "<tr>" + time_cell(r->started) + name_cell(r->serial) + name_cell(r->station) + name_cell(r->socket) +
               name_cell(r->fixture) + name_cell(r->operator_name) + text_cell(r->test.empty() ? "-" : r->test) +
               text_cell(r->outcome) + text_cell(r->faults) + "</tr>\n";
    }
    return out + TABLE_END + "</section>\n";
}

string judged_section(const Summary& s) {
    const Tally& t = *s.tally;
    string out = "<section id=\"judged\"><h2>Judged tests: the operator's verdict</h2>\n" +
                 table_head("judged-table", {"=Test", "Pass", "Fail", "None"});
    // The tally's rows go by the index in JUDGED_TESTS, and its three columns are pass, fail and
    // none, in the order of the table's head. A change in either order must be made in both
    // places.
    for (size_t i = 0; i < vocabulary::JUDGED_TESTS.size(); ++i) {
        out += "<tr><td>" + string(vocabulary::JUDGED_TESTS[i]) + "</td>" +
               cells({num(t.judged[i][0]), num(t.judged[i][1]), num(t.judged[i][2])}) + "</tr>\n";
    }
    out += TABLE_END + "</section>\n";
    out += "<section id=\"incomplete-runs\"><h2>Incomplete loopback runs</h2>\n" +
           table_head("incomplete-table", {"=Ended by", "Runs"});
    // incomplete_by goes by the index in ENDED_BY. Reasons with a count of 0 are listed too, so
    // the table has the same rows on each page.
    for (size_t i = 0; i < vocabulary::ENDED_BY.size(); ++i) { // a run that completed has a verdict
        if (i == static_cast<size_t>(vocabulary::EndedBy::Complete)) continue;
        out += "<tr><td>" + string(vocabulary::ENDED_BY[i]) + "</td>" + cells({num(t.incomplete_by[i])}) + "</tr>\n";
    }
    return out + TABLE_END + "</section>\n";
}

string unreadable_section(const Summary& s) {
    const Tally& t = *s.tally;
    string out = "<section id=\"unreadable\"><h2>Unreadable lines</h2>\n<p>" + num(t.unreadable) +
                 " lines or files could not be used";
    // The count can be shown without examples; the sentence is then ended here and no table
    // follows.
    if (t.first_unreadable.empty()) return out + ".</p>\n</section>\n";
    out += "; the first:</p>\n" + table_head("unreadable-table", {"=File", "Line", "=Why"});
    for (const Unreadable& u : t.first_unreadable) {
        // Gives the most exact place known: the line number if there is one (0 means none), else
        // the byte offset if it is not negative, else the file as a whole, as when the file itself
        // could not be used.
        const string where = u.line        ? std::to_string(u.line)
                             : u.byte >= 0 ? "byte " + std::to_string(u.byte)
                                           : string("the file");
        // `file` is an index into the summary's inputs, so that list must be the one the tally was
        // made from.
        out += "<tr>" + name_cell(s.inputs[u.file]) + "<td>" + where + "</td>" + text_cell(u.why) + "</tr>\n";
    }
    return out + TABLE_END + "</section>\n";
}

} // namespace

// Builds the whole page in memory from a finished summary, whose tally must be set. It computes no
// counts of its own, and each section closes what it opens, so the sections can be moved by moving
// their lines here.
string render_page(const Summary& s, const PageContext& context) {
    const Tally& t = *s.tally;
    // A first time after the last one means that no line set them; turning such times into days
    // would give a meaningless period.
    const bool any = t.first_time <= t.last_time;
    const string period =
        any ? day_text(local_day(t.first_time)) + " to " + day_text(local_day(t.last_time)) : "no lines";
    // The empty data: icon keeps browsers from asking for a favicon. Both style sheets are written
    // into the page, so it can be mailed or archived as one file.
    string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                 "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                 "<meta name=\"color-scheme\" content=\"light dark\">\n<link rel=\"icon\" href=\"data:,\">\n"
                 "<title>vantrok fleet report, " +
                 period + "</title>\n<style>" + STYLE + CONTROL_STYLE + "</style>\n</head>\n<body>\n";
    out += header_section(s, context, period);
    out += headline_section(s);
    // Present only when there are runs to show, and placed first, since whoever asked for a serial
    // is looking for it.
    if (!s.history.empty()) out += history_section(s);
    out += without_pass_section(s);
    out += fixture_section(s);
    // The target goes to the sections that colour a yield, and it is the same one throughout, so a
    // colour means the same across the page.
    out += days_section(s, context.target);
    out += control_section(s.control);
    out += stations_section(s, context.target);
    out += people_section(s, context.target);
    out += faults_section(s);
    out += failed_units_section(s);
    out += judged_section(s);
    out += unreadable_section(s);
    out += "</body>\n</html>\n";
    return out;
}

} // namespace report
