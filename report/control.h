// SPDX-License-Identifier: GPL-2.0-or-later
// Control charts of the first-pass yield: a p-chart of the units first tested each day, for the
// fleet and for the stations asked for, its limits from a baseline of days, and the Western
// Electric rules flagged on every point. What each figure means is in vantrok-report(1), CONTROL
// CHARTS.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tally.h"

namespace report {

// The units first tested on one day (the day of their first run's start) and how many passed it.
struct DayUnits {
    int32_t day = 0;
    uint64_t units = 0;
    uint64_t passed = 0;
};

// The four Western Electric rules, bit r-1 for rule r.
inline constexpr int RULES = 4;
inline constexpr std::array<std::string_view, RULES> RULE_NAMES = {"beyond_3_sigma", "2_of_3_beyond_2_sigma",
                                                                   "4_of_5_beyond_1_sigma", "8_on_one_side"};
// The rules each point of a sequence of standard scores ((p - centre) / sigma) breaks, as bits.
// A point breaks a rule on its own side of the centre line and only as one of the points the rule
// counts: (1) beyond 3 sigma; (2) beyond 2 sigma, with another of the three points ending at it;
// (3) beyond 1 sigma, with three others of the five ending at it; (4) the last of eight in a row
// on one side. "Beyond" is strictly beyond; a point on the centre line is on neither side.
std::vector<uint8_t> broken_rules(const std::vector<double>& z);

struct ChartSettings {
    int baseline_days = 20; // the days of the baseline: those with units, before the judged days
    int alarm_days = 1;     // the judged days: the last so many calendar days
};
// A day is judged when n*centre and n*(1-centre) are both at least this: fewer units than that
// make the normal approximation behind the limits too poor to judge by.
inline constexpr uint64_t MIN_EXPECTED = 5;
// A chart needs at least this many days in its baseline.
inline constexpr int MIN_BASELINE_DAYS = 5;

struct Point {
    DayUnits counts;
    double p = 0;                // first-pass yield of the day
    double sigma = 0;            // sqrt(centre * (1 - centre) / units)
    double lower = 0, upper = 0; // centre -/+ 3 sigma, clamped to [0, 1]
    double z = 0;                // (p - centre) / sigma
    bool judged = false;         // enough units (MIN_EXPECTED) and the chart shown
    bool in_baseline = false;
    bool in_window = false; // one of the judged days
    uint8_t rules = 0;      // broken, on the point's side (z > 0: a rise, z < 0: a drop)
};

struct Chart {
    std::string station; // empty for the fleet
    bool fleet = true;
    std::vector<Point> points; // one per day with units, by day
    bool shown = false;        // limits computed; else why_not says why
    std::string why_not;
    double centre = 0;
    int32_t baseline_from = 0, baseline_to = 0;
    size_t baseline_points = 0;
    uint64_t baseline_units = 0, baseline_passed = 0;
};

// The chart of `days` (by day, those without units left out) with the days up to `last_day`
// judged: the window is the last `alarm_days` days to `last_day`, the baseline the
// `baseline_days` days with units before it (all of them if fewer).
Chart make_chart(std::string station, bool fleet, const std::vector<DayUnits>& days, int32_t last_day,
                 const ChartSettings& settings);

struct ControlSettings {
    ChartSettings chart;
    bool all_stations = false;         // --chart-stations
    std::vector<std::string> stations; // --chart-station
    std::optional<double> target;      // --target: drawn on the charts; every station's days counted
    int64_t until = INT64_MAX;         // --until: its day is the last day
};

struct Control {
    ChartSettings settings;
    std::optional<double> target;
    bool any = false; // a unit was tested: last_day is one
    int32_t last_day = 0;
    Chart fleet;
    std::vector<Chart> stations; // those asked for, by name
    // Per station, its units' first days (when counted: stations charted, or a target).
    std::map<std::string, std::vector<DayUnits>> station_days;
    bool window(int32_t day) const { return any && day <= last_day && day > last_day - settings.alarm_days; }
};

// The fleet's days from the units of `tally`, each station's from its units there; the charts.
Control make_control(const Tally& tally, const ControlSettings& settings);

// The control charts as the value of --json's "control".
std::string control_json(const Control& control);

} // namespace report
