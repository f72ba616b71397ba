// SPDX-License-Identifier: GPL-2.0-or-later
// Control charts of the first-pass yield: a p-chart of the units first tested each day, for the
// fleet and for the stations asked for, its limits from a baseline of days, and the Western
// Electric rules flagged on every point. The days are counted from the Tally's units as
// summarise() goes over them (no count of their own, so they are those of any reading order).
// What each figure means is in vantrok-report(1), CONTROL CHARTS.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tally.h"

namespace report {

// The units first tested on one day (the day of their first run's start) and how many passed it.
struct DayUnits {
    int32_t day = 0;
    uint64_t units = 0;
    uint64_t passed = 0;
};

// The units' first days: the fleet's, and each station's (the units at that station, each on the
// day of its first run there), each list by day.
struct FirstDays {
    std::vector<DayUnits> fleet;
    std::map<std::string, std::vector<DayUnits>, std::less<>> stations;
};

// Counts the units' first days for summarise(), which goes over the units shard by shard: each
// shard into an array of its own (a slot for every day and every station-day of the tally's
// lines, where every first run falls), so that threads on other shards never share one.
class FirstDayCount {
public:
    explicit FirstDayCount(const Tally& tally);
    void add_unit(size_t shard, const UnitRuns& runs);
    void add_station_unit(size_t shard, std::string_view station, const UnitRuns& runs);
    FirstDays done() const; // the shards added up

private:
    struct StationDay {
        std::string_view station;
        int32_t day = 0;
        bool operator==(const StationDay& other) const { return day == other.day && station == other.station; }
    };
    struct StationDayHash {
        size_t operator()(const StationDay& k) const noexcept;
    };
    struct Count {
        uint32_t units = 0, passed = 0;
    };
    std::unordered_map<int32_t, uint32_t> day_slots_;
    std::unordered_map<StationDay, uint32_t, StationDayHash> station_day_slots_;
    std::vector<int32_t> days_;              // of each day slot
    std::vector<StationDay> station_days_;   // of each station-day slot, after the day slots
    std::vector<std::vector<Count>> shards_; // per shard, per slot; made at its first count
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
    std::optional<double> target;      // --target: drawn on the charts; the stations' days judged by it
    int64_t until = INT64_MAX;         // --until: its day is the last day
};

struct Control {
    ChartSettings settings;
    std::optional<double> target;
    bool any = false; // a unit was tested: last_day is one
    int32_t last_day = 0;
    Chart fleet;
    std::vector<Chart> stations;                                            // those asked for, by name
    std::map<std::string, std::vector<DayUnits>, std::less<>> station_days; // every station's

    bool window(int32_t day) const { return any && day <= last_day && day > last_day - settings.alarm_days; }
};

// The charts of the days summarise() counted (Summary::first_days).
Control make_control(const FirstDays& days, const ControlSettings& settings);

// The control charts as the value of --json's "control".
std::string control_json(const Control& control);

} // namespace report
