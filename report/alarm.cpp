// SPDX-License-Identifier: GPL-2.0-or-later
// The alarms of the judged days, from the charts and the stations' days.
#include "alarm.h"

#include <algorithm>
#include <tuple>

#include "text.h"
#include "utf8.h"

namespace report {
namespace {

void chart_alarms(const Chart& chart, bool rises, std::vector<Alarm>& out) {
    for (const Point& p : chart.points) {
        if (!p.in_window || !p.rules || (p.z > 0 && !rises)) continue;
        for (int r = 0; r < RULES; ++r) {
            if (!(p.rules >> r & 1)) continue;
            Alarm a;
            a.fleet = chart.fleet;
            a.station = chart.station;
            a.day = p.counts.day;
            a.rule = r + 1;
            a.high = p.z > 0;
            a.counts = p.counts;
            a.centre = chart.centre;
            a.lower = p.lower;
            a.upper = p.upper;
            out.push_back(a);
        }
    }
}

} // namespace

std::vector<Alarm> find_alarms(const Control& control, const AlarmSettings& settings) {
    std::vector<Alarm> out;
    chart_alarms(control.fleet, settings.rises, out);
    for (const Chart& c : control.stations) chart_alarms(c, settings.rises, out);
    if (control.target) {
        for (const auto& [name, days] : control.station_days) {
            for (const DayUnits& d : days) {
                if (!control.window(d.day) || d.units == 0) continue;
                // As fractions, so that a yield equal to the target as written is not below it.
                if (static_cast<double>(d.passed) / static_cast<double>(d.units) >= *control.target) continue;
                Alarm a;
                a.fleet = false;
                a.station = name;
                a.day = d.day;
                a.counts = d;
                a.target = *control.target;
                out.push_back(a);
            }
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const Alarm& a, const Alarm& b) {
        return std::make_tuple(!a.fleet, std::cref(a.station), a.day, a.rule == 0) <
               std::make_tuple(!b.fleet, std::cref(b.station), b.day, b.rule == 0);
    });
    return out;
}

std::string alarm_line(const Alarm& a) {
    std::string out = day_text(a.day) + (a.fleet ? " fleet: " : " station " + text::printable(a.station) + ": ");
    const double p = static_cast<double>(a.counts.passed) / static_cast<double>(a.counts.units);
    const std::string figures = "first-pass yield " + fraction_text(p) + ", " + std::to_string(a.counts.passed) +
                                " of " + std::to_string(a.counts.units) + " units";
    if (a.rule == 0) return out + "below the target " + fraction_text(a.target) + ": " + figures + "\n";
    return out + "rule " + std::to_string(a.rule) + " (" + std::string(RULE_NAMES[static_cast<size_t>(a.rule - 1)]) +
           "), " + (a.high ? "high" : "low") + ": " + figures + "; centre " + fraction_text(a.centre) + ", limits " +
           fraction_text(a.lower) + " to " + fraction_text(a.upper) + "\n";
}

} // namespace report
