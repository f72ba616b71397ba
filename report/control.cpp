// SPDX-License-Identifier: GPL-2.0-or-later
// The p-charts: the units' first days counted, the limits from the baseline, the rules on each point.
#include "control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "text.h"

namespace report {
namespace {

std::vector<DayUnits> by_day(std::vector<DayUnits> days) {
    std::sort(days.begin(), days.end(), [](const DayUnits& a, const DayUnits& b) { return a.day < b.day; });
    return days;
}

std::string json_number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

void json_chart(std::string& out, const Chart& c) {
    const auto figure = [&](double v) { return c.shown ? json_number(v) : std::string("null"); };
    out += "{\"station\":" + (c.fleet ? std::string("null") : json_string(c.station)) +
           ",\"shown\":" + (c.shown ? "true" : "false") +
           ",\"why_not\":" + (c.shown ? std::string("null") : json_string(c.why_not)) +
           ",\"centre\":" + figure(c.centre);
    out += ",\"baseline\":";
    if (c.shown) {
        out += "{\"from\":\"" + day_text(c.baseline_from) + "\",\"to\":\"" + day_text(c.baseline_to) +
               "\",\"days\":" + std::to_string(c.baseline_points) + ",\"units\":" + std::to_string(c.baseline_units) +
               ",\"passed\":" + std::to_string(c.baseline_passed) + "}";
    } else {
        out += "null";
    }
    out += ",\"points\":[";
    for (size_t i = 0; i < c.points.size(); ++i) {
        const Point& p = c.points[i];
        out += (i ? ",{" : "{") + std::string("\"day\":\"") + day_text(p.counts.day) +
               "\",\"n\":" + std::to_string(p.counts.units) + ",\"passed\":" + std::to_string(p.counts.passed) +
               ",\"p\":" + json_number(p.p) + ",\"centre\":" + figure(c.centre) + ",\"sigma\":" + figure(p.sigma) +
               ",\"lower\":" + figure(p.lower) + ",\"upper\":" + figure(p.upper) +
               ",\"judged\":" + (p.judged ? "true" : "false") + ",\"baseline\":" + (p.in_baseline ? "true" : "false") +
               ",\"window\":" + (p.in_window ? "true" : "false") + ",\"side\":" +
               (!p.judged || p.z == 0 ? "null"
                : p.z > 0             ? "\"high\""
                                      : "\"low\"") +
               ",\"rules\":[";
        bool first = true;
        for (int r = 0; r < RULES; ++r) {
            if (!(p.rules >> r & 1)) continue;
            out += (first ? "\"" : ",\"") + std::string(RULE_NAMES[static_cast<size_t>(r)]) + "\"";
            first = false;
        }
        out += "]}";
    }
    out += "]}";
}

} // namespace

size_t FirstDayCount::StationDayHash::operator()(const StationDay& k) const noexcept {
    return std::hash<std::string_view>{}(k.station) * 31 ^ std::hash<int32_t>{}(k.day);
}

FirstDayCount::FirstDayCount(const Tally& tally) : shards_(Tally::SHARDS) {
    for (const auto& [key, counts] : tally.station_days) {
        if (day_slots_.emplace(key.second, static_cast<uint32_t>(days_.size())).second) days_.push_back(key.second);
    }
    for (const auto& [key, counts] : tally.station_days) {
        const StationDay k{key.first, key.second};
        station_day_slots_.emplace(k, static_cast<uint32_t>(days_.size() + station_days_.size()));
        station_days_.push_back(k);
    }
}

void FirstDayCount::add_unit(size_t shard, const UnitRuns& runs) {
    const auto slot = day_slots_.find(day_of(runs.first));
    if (runs.attempts == 0 || slot == day_slots_.end()) return;
    std::vector<Count>& counts = shards_[shard];
    if (counts.empty()) counts.resize(days_.size() + station_days_.size());
    ++counts[slot->second].units;
    counts[slot->second].passed += runs.first_pass;
}

void FirstDayCount::add_station_unit(size_t shard, std::string_view station, const UnitRuns& runs) {
    const auto slot = station_day_slots_.find({station, day_of(runs.first)});
    if (runs.attempts == 0 || slot == station_day_slots_.end()) return;
    std::vector<Count>& counts = shards_[shard];
    if (counts.empty()) counts.resize(days_.size() + station_days_.size());
    ++counts[slot->second].units;
    counts[slot->second].passed += runs.first_pass;
}

FirstDays FirstDayCount::done() const {
    std::vector<DayUnits> all(days_.size() + station_days_.size());
    for (const std::vector<Count>& counts : shards_) {
        for (size_t k = 0; k < counts.size(); ++k) {
            all[k].units += counts[k].units;
            all[k].passed += counts[k].passed;
        }
    }
    FirstDays out;
    for (size_t k = 0; k < all.size(); ++k) {
        DayUnits d = all[k];
        if (d.units == 0) continue;
        if (k < days_.size()) {
            d.day = days_[k];
            out.fleet.push_back(d);
            continue;
        }
        const StationDay& key = station_days_[k - days_.size()];
        d.day = key.day;
        auto at = out.stations.find(key.station);
        if (at == out.stations.end())
            at = out.stations.emplace(std::string(key.station), std::vector<DayUnits>{}).first;
        at->second.push_back(d);
    }
    out.fleet = by_day(std::move(out.fleet));
    for (auto& [name, days] : out.stations) days = by_day(std::move(days));
    return out;
}

std::vector<uint8_t> broken_rules(const std::vector<double>& z) {
    std::vector<uint8_t> out(z.size(), 0);
    for (size_t i = 0; i < z.size(); ++i) {
        const double side = z[i] > 0 ? 1.0 : z[i] < 0 ? -1.0 : 0.0;
        if (side == 0) continue;
        // Of the `span` points ending at this one (fewer at the start), those beyond k sigma on its side.
        const auto beyond = [&](size_t span, double k) {
            size_t n = 0;
            for (size_t j = i + 1 > span ? i + 1 - span : 0; j <= i; ++j) n += side * z[j] > k;
            return n;
        };
        const double here = side * z[i];
        uint8_t rules = 0;
        if (here > 3) rules |= 1;
        if (here > 2 && beyond(3, 2) >= 2) rules |= 2;
        if (here > 1 && beyond(5, 1) >= 4) rules |= 4;
        if (i >= 7 && beyond(8, 0) == 8) rules |= 8;
        out[i] = rules;
    }
    return out;
}

Chart make_chart(std::string station, bool fleet, const std::vector<DayUnits>& days, int32_t last_day,
                 const ChartSettings& settings) {
    Chart c;
    c.station = std::move(station);
    c.fleet = fleet;
    const int32_t window_from = last_day - settings.alarm_days + 1;
    for (const DayUnits& d : days) {
        if (d.units == 0 || d.day > last_day) continue;
        Point p;
        p.counts = d;
        p.p = static_cast<double>(d.passed) / static_cast<double>(d.units);
        p.in_window = d.day >= window_from;
        c.points.push_back(p);
    }
    if (c.points.empty()) {
        c.why_not = "no unit was tested";
        return c;
    }
    // The baseline: the days with units before the window, the last baseline_days of them.
    const size_t before = static_cast<size_t>(
        std::find_if(c.points.begin(), c.points.end(), [](const Point& p) { return p.in_window; }) - c.points.begin());
    const size_t wanted = static_cast<size_t>(std::max(settings.baseline_days, 1));
    const size_t first = before > wanted ? before - wanted : 0;
    for (size_t i = first; i < before; ++i) {
        c.points[i].in_baseline = true;
        c.baseline_units += c.points[i].counts.units;
        c.baseline_passed += c.points[i].counts.passed;
    }
    c.baseline_points = before - first;
    if (c.baseline_points < static_cast<size_t>(MIN_BASELINE_DAYS)) {
        c.why_not = "fewer than " + std::to_string(MIN_BASELINE_DAYS) + " days with units before the judged days (" +
                    std::to_string(c.baseline_points) + ")";
        return c;
    }
    c.baseline_from = c.points[first].counts.day;
    c.baseline_to = c.points[before - 1].counts.day;
    if (c.baseline_passed == 0 || c.baseline_passed == c.baseline_units) {
        c.why_not = c.baseline_passed ? "every unit of the baseline passed at the first try: no spread to set limits by"
                                      : "no unit of the baseline passed at the first try";
        return c;
    }
    c.shown = true;
    c.centre = static_cast<double>(c.baseline_passed) / static_cast<double>(c.baseline_units);
    std::vector<double> z;
    for (Point& p : c.points) {
        const double n = static_cast<double>(p.counts.units);
        p.sigma = std::sqrt(c.centre * (1 - c.centre) / n);
        p.lower = std::max(0.0, c.centre - 3 * p.sigma);
        p.upper = std::min(1.0, c.centre + 3 * p.sigma);
        p.z = (p.p - c.centre) / p.sigma;
        // n * centre >= MIN_EXPECTED and n * (1 - centre) >= MIN_EXPECTED, in whole numbers.
        using wide = unsigned __int128;
        const wide units = p.counts.units, all = c.baseline_units, passed = c.baseline_passed;
        p.judged = units * passed >= wide{MIN_EXPECTED} * all && units * (all - passed) >= wide{MIN_EXPECTED} * all;
        if (p.judged) z.push_back(p.z);
    }
    const std::vector<uint8_t> rules = broken_rules(z);
    size_t k = 0;
    for (Point& p : c.points) {
        if (p.judged) p.rules = rules[k++];
    }
    return c;
}

Control make_control(const FirstDays& days, const ControlSettings& settings) {
    Control c;
    c.settings = settings.chart;
    c.target = settings.target;
    c.station_days = days.stations;
    const std::vector<DayUnits>& fleet = days.fleet;
    c.any = !fleet.empty();
    if (c.any) c.last_day = settings.until != INT64_MAX ? day_of(settings.until) : fleet.back().day;
    c.fleet = make_chart("", true, fleet, c.last_day, c.settings);
    std::vector<std::string> names = settings.stations;
    if (settings.all_stations) {
        for (const auto& [name, days] : c.station_days) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    static const std::vector<DayUnits> none;
    for (const std::string& name : names) {
        const auto at = c.station_days.find(name);
        c.stations.push_back(
            make_chart(name, false, at == c.station_days.end() ? none : at->second, c.last_day, c.settings));
    }
    return c;
}

std::string control_json(const Control& c) {
    std::string out = "{\"baseline_days\":" + std::to_string(c.settings.baseline_days) +
                      ",\"alarm_days\":" + std::to_string(c.settings.alarm_days) +
                      ",\"last_day\":" + (c.any ? "\"" + day_text(c.last_day) + "\"" : std::string("null")) +
                      ",\"charts\":[";
    json_chart(out, c.fleet);
    for (const Chart& s : c.stations) {
        out += ",";
        json_chart(out, s);
    }
    return out + "]}";
}

} // namespace report
