// SPDX-License-Identifier: GPL-2.0-or-later
// The p-charts drawn: x one step a day with units, y the first-pass yield; per day its limits
// and zone lines (they move with the day's count), the centre line, the baseline shaded.
#include "control_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "text.h"

namespace report {
namespace {

using std::string;

// Rounds v to the given number of decimals, so fixed(64.46, 1) gives "64.5". The 32-byte buffer
// bounds the output: snprintf cuts longer text short instead of overrunning it.
string fixed(double v, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// Takes a fraction, not a percentage: 0.9876 becomes 98.76 followed by a thin space and the sign.
// The space is an HTML entity, so the result goes into markup as it stands; passing it through
// html_escape would show the entity's code.
string pct(double v) { return fixed(v * 100.0, 2) + "&#8201;%"; }

// Turns the bits into rule numbers counted from 1, in rising order with spaces between: rules = 5
// (binary 101) gives "1 3", and 0 gives an empty string.
string rule_list(uint8_t rules) {
    string out;
    for (int r = 0; r < RULES; ++r) {
        if (rules >> r & 1) out += (out.empty() ? "" : " ") + std::to_string(r + 1);
    }
    return out;
}

string chart_name(const Chart& c) { return c.fleet ? string("the fleet") : "station " + html_escape(c.station); }

string line(const char* cls, double x1, double x2, double y) {
    return string("<line class=\"") + cls + "\" x1=\"" + fixed(x1, 1) + "\" x2=\"" + fixed(x2, 1) + "\" y1=\"" +
           fixed(y, 1) + "\" y2=\"" + fixed(y, 1) + "\"/>";
}

// Draws one chart as SVG. It needs at least one point, since it reads points.front() and divides
// by their number; chart_block() calls it only for a chart that is shown. Later elements cover
// earlier ones, so the baseline's shading is written first and the points last.
string svg(const Chart& c, const string& id, std::optional<double> target) {
    const int width = 760, height = 250, left = 52, right = 8, top = 14, bottom = 34;
    const double plot_w = width - left - right, plot_h = height - top - bottom;
    // The vertical scale starts at the centre line and widens to take in each day's yield and
    // limits. The target is left out of it, so a distant target can't flatten the chart.
    double lo = c.centre, hi = c.centre;
    for (const Point& p : c.points) {
        lo = std::min({lo, p.p, p.lower});
        hi = std::max({hi, p.p, p.upper});
    }
    // The floor of 0.002 keeps hi above lo even when yields, limits and centre coincide, as they
    // can at a yield of 1; y_of would otherwise divide by zero. With yields and limits from 0.90
    // to 0.98 the pad is 0.0064, and the scale runs from 0.8872 to 0.9864.
    const double pad = std::max(0.002, (hi - lo) * 0.08);
    lo = std::max(0.0, lo - 2 * pad); // room below for the rules' numbers of a drop
    hi = std::min(1.0, hi + pad);
    // SVG's y grows downwards, hence hi - v: hi lands on y = 14 and lo on y = 216.
    const auto y_of = [&](double v) { return top + plot_h * (hi - v) / (hi - lo); };
    const size_t n = c.points.size();
    const double step = plot_w / static_cast<double>(n);
    // Each day owns a slot one step wide and its point sits in the middle. With 28 days the step
    // is 700 / 28 = 25, so the first point is at 52 + 12.5 = 64.5. Slots follow the index, not the
    // date, so days without units leave no gap.
    const auto x_of = [&](size_t i) { return left + step * (static_cast<double>(i) + 0.5); };

    string out = "<svg id=\"" + id + "\" class=\"control-chart\" role=\"img\" viewBox=\"0 0 " + std::to_string(width) +
                 " " + std::to_string(height) + "\" width=\"" + std::to_string(width) + "\" height=\"" +
                 std::to_string(height) + "\"><title>First-pass yield per day, p-chart of " + chart_name(c) + ", " +
                 day_text(c.points.front().counts.day) + " to " + day_text(c.points.back().counts.day) + "</title>\n";
    // first_baseline starts at n, which no index reaches, so it still equals n after the loop if
    // no point is in the baseline, and no shading is drawn.
    size_t first_baseline = n, last_baseline = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!c.points[i].in_baseline) continue;
        first_baseline = std::min(first_baseline, i);
        last_baseline = i;
    }
    if (first_baseline < n) {
        // The band runs from the left edge of the first baseline slot to the right edge of the
        // last, hence the + 1: indexes 3 to 22 make it 20 steps wide.
        out += "<rect class=\"ctl-baseline\" x=\"" + fixed(left + step * static_cast<double>(first_baseline), 1) +
               "\" y=\"" + std::to_string(top) + "\" width=\"" +
               fixed(step * static_cast<double>(last_baseline - first_baseline + 1), 1) + "\" height=\"" +
               fixed(plot_h, 1) + "\"><title>baseline: " + std::to_string(c.baseline_points) + " days, " +
               day_text(c.baseline_from) + " to " + day_text(c.baseline_to) + "</title></rect>\n";
    }
    // Five labels at equal quarters of the scale, the lowest at lo and the highest at hi; the + 4
    // moves the text's baseline down so that it looks centred on its value.
    for (int g = 0; g <= 4; ++g) {
        const double v = lo + (hi - lo) * g / 4.0;
        out += "<text class=\"muted\" x=\"" + std::to_string(left - 4) + "\" y=\"" + fixed(y_of(v) + 4, 1) +
               "\" text-anchor=\"end\">" + fixed(v * 100, 1) + "%</text>";
    }
    out += "\n" + line("ctl-centre", left, width - right, y_of(c.centre)) + "\n";
    if (target && *target >= lo && *target <= hi) { // the target where it falls within the chart
        out += line("ctl-target", left, width - right, y_of(*target)) + "<text class=\"ctl-target\" x=\"" +
               std::to_string(left + 4) + "\" y=\"" + fixed(y_of(*target) - 3, 1) + "\">target " + pct(*target) +
               "</text>\n";
    }
    string trace;
    for (size_t i = 0; i < n; ++i) {
        trace += (i ? " " : "") + fixed(x_of(i), 1) + "," + fixed(y_of(c.points[i].p), 1);
    }
    out += "<polyline class=\"ctl-trace\" points=\"" + trace + "\"/>\n";
    // Thins the dates to at most twelve: up to 12 days label every one, while 30 days give
    // ceil(2.5) = 3, so indexes 0, 3, ... 27 get a label.
    const size_t label_every = std::max<size_t>(1, static_cast<size_t>(std::ceil(static_cast<double>(n) / 12.0)));
    for (size_t i = 0; i < n; ++i) {
        const Point& p = c.points[i];
        const double x = x_of(i), x1 = x - step / 2, x2 = x + step / 2;
        // Being unjudged comes before any broken rule. The word is also the end of the circle's
        // class, so the three values must match ctl-unjudged, ctl-out and ctl-in in CONTROL_STYLE.
        const char* kind = !p.judged ? "unjudged" : p.rules ? "out" : "in";
        out += "<g class=\"point " + string(kind) + "\" data-day=\"" + day_text(p.counts.day) + "\" data-rules=\"" +
               rule_list(p.rules) + "\"><title>" + day_text(p.counts.day) + ": " + pct(p.p) + " of " +
               std::to_string(p.counts.units) + " units at the first try; limits " + pct(p.lower) + " to " +
               pct(p.upper) + (p.judged ? "" : "; too few units to judge") +
               (p.rules ? "; rules broken: " + rule_list(p.rules) : string()) + "</title>";
        for (int k = 1; k <= 2; ++k) {
            out += line("ctl-zone", x1, x2, y_of(c.centre + k * p.sigma)) +
                   line("ctl-zone", x1, x2, y_of(c.centre - k * p.sigma));
        }
        out += line("ctl-limit upper", x1, x2, y_of(p.upper)) + line("ctl-limit lower", x1, x2, y_of(p.lower));
        out += "<circle class=\"ctl-" + string(kind) + "\" cx=\"" + fixed(x, 1) + "\" cy=\"" + fixed(y_of(p.p), 1) +
               "\" r=\"" + (p.rules ? "5" : "3") + "\"/>";
        if (p.rules) {
            // A drop has its numbers below the point and a rise above, clear of the trace's dot.
            // Where lo isn't clamped at 0, the double pad leaves about 26 units or more under the
            // lowest point, enough for the 17 used here.
            const double y = p.z < 0 ? y_of(p.p) + 17 : y_of(p.p) - 9;
            out += "<text class=\"ctl-rules\" x=\"" + fixed(x, 1) + "\" y=\"" + fixed(y, 1) +
                   "\" text-anchor=\"middle\">" + rule_list(p.rules) + "</text>";
        }
        if (i % label_every == 0) {
            out += "<text class=\"muted\" x=\"" + fixed(x, 1) + "\" y=\"" + std::to_string(height - bottom + 14) +
                   "\" text-anchor=\"middle\">" + day_text(p.counts.day).substr(5) + "</text>";
        }
        out += "</g>\n";
    }
    out += "<text class=\"muted\" x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(height - 4) +
           "\">day (UTC) of the units' first run; first-pass yield; centre line, 1, 2 and 3 sigma</text></svg>\n";
    return out;
}

// Gives the same points as svg() in figures, one row each, in the same order.
string table(const Chart& c) {
    string out = "<table class=\"control-table\"><thead><tr><th>Day</th><th>Units</th><th>First pass</th>"
                 "<th>Yield</th><th>Lower limit</th><th>Upper limit</th><th class=\"text\">Rules broken</th>"
                 "</tr></thead><tbody>\n";
    for (const Point& p : c.points) {
        string note = p.rules ? rule_list(p.rules) + (p.z < 0 ? " (low)" : " (high)") : string();
        // Replaces any rule note set just above, so an unjudged day reads as too few units.
        if (!p.judged) note = "too few units";
        out += string("<tr") + (p.rules ? " class=\"out\"" : "") + "><td>" + day_text(p.counts.day) +
               (p.in_baseline ? " b" : "") + (p.in_window ? " *" : "") + "</td><td>" + std::to_string(p.counts.units) +
               "</td><td>" + std::to_string(p.counts.passed) + "</td><td>" + pct(p.p) + "</td><td>" + pct(p.lower) +
               "</td><td>" + pct(p.upper) + "</td><td class=\"text\">" + note + "</td></tr>\n";
    }
    return out + "</tbody></table>\n";
}

// The id goes to the SVG itself and, with "-block" added, to the div around it, which keeps the
// two distinct within the page. The station's name is escaped for both the attribute and the
// heading.
string chart_block(const Chart& c, const string& id, std::optional<double> target) {
    string out = "<div class=\"control\" id=\"" + id + "-block\"" +
                 (c.fleet ? string() : " data-station=\"" + html_escape(c.station) + "\"") + "><h3>" +
                 (c.fleet ? string("The fleet") : "Station " + html_escape(c.station)) + "</h3>\n";
    // Leaves before svg(), which can't draw without points, and before the centre line and
    // baseline figures, which count only once limits were computed.
    if (!c.shown) return out + "<p class=\"muted\">No chart: " + html_escape(c.why_not) + ".</p></div>\n";
    out += "<p>Centre line " + pct(c.centre) + ": the first-pass yield of " + std::to_string(c.baseline_units) +
           " units over the baseline of " + std::to_string(c.baseline_points) + " days, " + day_text(c.baseline_from) +
           " to " + day_text(c.baseline_to) + ".</p>\n";
    return out + svg(c, id, target) + table(c) + "</div>\n";
}

} // namespace

// The selectors pair with class names written in svg() and table(), so a class renamed there must
// be renamed here. The colours are custom properties that the surrounding page has to define.
const char* const CONTROL_STYLE = R"(
svg .ctl-baseline { fill: var(--panel); }
svg .ctl-centre { stroke: var(--pass); stroke-width: 1.5; }
svg .ctl-limit { stroke: var(--fail); stroke-width: 1.2; }
svg .ctl-zone { stroke: var(--muted); stroke-width: .6; stroke-dasharray: 2 3; }
svg .ctl-trace { fill: none; stroke: var(--bar); stroke-width: 1; }
svg .ctl-in { fill: var(--bar); }
svg .ctl-out { fill: var(--fail); stroke: var(--fg); stroke-width: 1; }
svg .ctl-unjudged { fill: var(--bg); stroke: var(--muted); }
svg text.ctl-rules { fill: var(--fail); font-weight: 600; }
svg line.ctl-target { stroke: var(--fg); stroke-width: 1; stroke-dasharray: 8 4; }
svg text.ctl-target { fill: var(--fg); }
table.control-table tr.out td { color: var(--fail); font-weight: 600; }
)";

// Builds the explanation, then the fleet's chart, then the stations' in their given order. Day
// counts and minimums come from the settings and constants, but the rules are spelled out in words
// and must be edited by hand if broken_rules() changes.
string control_section(const Control& control) {
    string out =
        "<section id=\"control\"><h2>Control charts: first-pass yield per day</h2>\n"
        "<p class=\"muted\">A p-chart of the units first tested each day: the share whose first run "
        "passed. Centre line p&#772;: the first-pass yield over the baseline, the " +
        std::to_string(control.settings.baseline_days) +
        " days with units before the judged days (fewer if there are fewer). Limits p&#772; &#177; "
        "3&#183;&#8730;(p&#772;(1&#8722;p&#772;)/n) for each day's n units, within 0 to 100&#8201;%; the "
        "dashed lines at 1 and 2 sigma are the rules' zones. Western Electric rules, on either side: "
        "(1) a point beyond 3 sigma; (2) two of three points in a row beyond 2 sigma; (3) four of five "
        "beyond 1 sigma; (4) eight in a row on one side of the centre line. A day is judged when n&#183;p&#772; "
        "and n&#183;(1&#8722;p&#772;) are both at least " +
        std::to_string(MIN_EXPECTED) + "; a chart needs " + std::to_string(MIN_BASELINE_DAYS) +
        " days in its baseline. In the tables b marks the baseline, * the judged days (the last " +
        std::to_string(control.settings.alarm_days) + ").</p>\n";
    out += chart_block(control.fleet, "chart-control", control.target);
    for (size_t i = 0; i < control.stations.size(); ++i) {
        // Ids are numbered by position from 1 rather than built from station names, so they stay
        // unique and free of characters an id can't hold.
        out += chart_block(control.stations[i], "chart-control-" + std::to_string(i + 1), control.target);
    }
    return out + "</section>\n";
}

} // namespace report
