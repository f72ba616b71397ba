// SPDX-License-Identifier: GPL-2.0-or-later
// The figures of a Tally: per station, per day, the Pareto of the faults, the failed units.
#include "summary.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <thread>
#include <unordered_map>

#include "text.h"
#include "utf8.h"

namespace report {
namespace {

std::optional<double> ratio(uint64_t part, uint64_t whole) {
    if (whole == 0) return std::nullopt;
    return static_cast<double>(part) / static_cast<double>(whole);
}

std::vector<Ranked> ranked(const std::unordered_map<std::string, FaultCount>& counts) {
    std::vector<Ranked> out;
    out.reserve(counts.size());
    for (const auto& [name, c] : counts) out.push_back({name, c.count, c.from_pins});
    std::sort(out.begin(), out.end(), [](const Ranked& a, const Ranked& b) {
        return a.count != b.count ? a.count > b.count : a.name < b.name;
    });
    return out;
}

std::string number(uint64_t n) { return std::to_string(n); }

std::string json_fraction(std::optional<double> value) {
    if (!value) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", *value);
    return text;
}

void json_figures(std::string& out, const Figures& f) {
    out += "\"runs\":" + number(f.yield.runs) + ",\"passed\":" + number(f.yield.passed) +
           ",\"incomplete\":" + number(f.yield.incomplete) + ",\"units\":" + number(f.units) +
           ",\"runs_without_serial\":" + number(f.yield.runs_without_serial) +
           ",\"report_yield\":" + json_fraction(f.report_yield()) +
           ",\"first_pass_yield\":" + json_fraction(f.first_pass_yield()) +
           ",\"final_yield\":" + json_fraction(f.final_yield()) + ",\"retest_rate\":" + json_fraction(f.retest_rate()) +
           ",\"test_lines\":" + number(f.test_lines) + ",\"card_missing\":" + number(f.card_missing);
}

template <size_t N>
void json_counts(std::string& out, const std::array<std::string_view, N>& names,
                 const std::array<uint64_t, N>& counts) {
    out += "{";
    for (size_t i = 0; i < N; ++i) out += (i ? ",\"" : "\"") + std::string(names[i]) + "\":" + number(counts[i]);
    out += "}";
}

void json_ranked(std::string& out, const std::vector<Ranked>& list, const char* key) {
    out += "[";
    for (size_t i = 0; i < list.size(); ++i) {
        out += (i ? ",{\"" : "{\"") + std::string(key) + "\":" + json_string(list[i].name) +
               ",\"count\":" + number(list[i].count) +
               ",\"from\":" + (list[i].from_pins ? "\"failing_pins\"" : "\"faults\"") + "}";
    }
    out += "]";
}

} // namespace

std::optional<double> Figures::report_yield() const { return ratio(yield.passed, yield.runs); }
std::optional<double> Figures::first_pass_yield() const { return ratio(units_first_pass, units); }
std::optional<double> Figures::final_yield() const { return ratio(units_final_pass, units); }
std::optional<double> Figures::retest_rate() const { return ratio(units_retested, units); }

void Figures::add_units(const Figures& other) {
    units += other.units;
    units_first_pass += other.units_first_pass;
    units_final_pass += other.units_final_pass;
    units_retested += other.units_retested;
}

void Figures::add_unit(const UnitRuns& runs) {
    if (runs.attempts == 0) return;
    ++units;
    units_first_pass += runs.first_pass;
    units_final_pass += runs.last_pass;
    units_retested += runs.attempts > 1;
}

Summary summarise(const Tally& tally, std::vector<std::string> inputs) {
    Summary s;
    s.inputs = std::move(inputs);
    s.tally = &tally;
    for (const auto& [key, day] : tally.station_days) {
        Figures& station = s.stations[key.first];
        station.yield.add(day.yield);
        station.test_lines += day.test_lines;
        station.card_missing += day.card_missing;
        s.all.yield.add(day.yield);
        s.all.test_lines += day.test_lines;
        s.all.card_missing += day.card_missing;
        s.days[key.second].add(day.yield);
        s.station_days.push_back({key.first, key.second, day});
    }
    std::sort(s.station_days.begin(), s.station_days.end(), [](const Summary::Row& a, const Summary::Row& b) {
        return std::tie(a.station, a.day) < std::tie(b.station, b.day);
    });
    // The units' figures, shard by shard on as many threads, then added up.
    struct Part {
        std::unordered_map<std::string_view, Figures> stations;
        Figures all;
        std::vector<FailedUnit> failed;
        std::array<uint64_t, vocabulary::CONNECTOR_LINES> connector{};
    };
    std::array<Part, Tally::SHARDS> parts;
    FirstDayCount first_days(tally);
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t k = next++; k < Tally::SHARDS; k = next++) {
            Part& part = parts[k];
            for (const auto& [key, runs] : tally.shards[k].station_units) {
                part.stations[Tally::station_of_key(key)].add_unit(runs);
                first_days.add_station_unit(k, Tally::station_of_key(key), runs);
            }
            for (const auto& [serial, unit] : tally.shards[k].units) {
                part.all.add_unit(unit.runs);
                first_days.add_unit(k, unit.runs);
                if (unit.fails == 0) continue;
                part.failed.push_back({serial, &unit});
                for (int i = 0; i < vocabulary::CONNECTOR_LINES; ++i)
                    part.connector[static_cast<size_t>(i)] += unit.lines >> i & 1;
            }
        }
    };
    size_t units = 0;
    for (const Tally::Shard& shard : tally.shards) units += shard.units.size();
    std::vector<std::thread> threads; // worth starting for many units only
    const unsigned helpers = units < 20000 ? 1 : std::min<unsigned>(std::thread::hardware_concurrency(), Tally::SHARDS);
    for (unsigned i = 1; i < helpers; ++i) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
    for (Part& part : parts) {
        for (const auto& [name, f] : part.stations) s.stations[std::string(name)].add_units(f);
        s.all.add_units(part.all);
        s.failed_units.insert(s.failed_units.end(), part.failed.begin(), part.failed.end());
        for (size_t i = 0; i < s.connector.size(); ++i) s.connector[i] += part.connector[i];
    }
    for (size_t i = 0; i < s.connector.size(); ++i) s.connector[i] += tally.unnamed_line_fails[i];
    std::sort(s.failed_units.begin(), s.failed_units.end(), [](const FailedUnit& a, const FailedUnit& b) {
        return a.unit->runs.attempts != b.unit->runs.attempts ? a.unit->runs.attempts > b.unit->runs.attempts
                                                              : a.serial < b.serial;
    });
    s.first_days = first_days.done();
    s.fault_kinds = ranked(tally.fault_kinds);
    s.fault_wires = ranked(tally.fault_wires);
    return s;
}

std::string summary_text(const Summary& s) {
    const Tally& t = *s.tally;
    std::string out;
    const auto line = [&](const std::string& key, const std::string& value) { out += key + ": " + value + "\n"; };
    line("period", t.first_time <= t.last_time ? day_text(day_of(t.first_time)) + " .. " + day_text(day_of(t.last_time))
                                               : std::string("none"));
    line("files", number(s.inputs.size()));
    line("lines", number(t.lines));
    line("filtered_out", number(t.filtered_out));
    line("stations", number(s.stations.size()));
    line("test_lines", number(t.test_lines));
    line("card_missing", number(t.card_missing));
    line("runs", number(s.all.yield.runs));
    line("passed", number(s.all.yield.passed));
    line("incomplete", number(s.all.yield.incomplete));
    line("units", number(s.all.units));
    line("runs_without_serial", number(s.all.yield.runs_without_serial));
    line("report_yield", fraction_text(s.all.report_yield()));
    line("first_pass_yield", fraction_text(s.all.first_pass_yield()));
    line("final_yield", fraction_text(s.all.final_yield()));
    line("retest_rate", fraction_text(s.all.retest_rate()));
    line("failed_units", number(s.failed_units.size()));
    for (size_t i = 0; i < s.fault_kinds.size() && i < 5; ++i) {
        line("fault " + text::printable(s.fault_kinds[i].name), number(s.fault_kinds[i].count));
    }
    for (const auto& [name, f] : s.stations) {
        line("station " + text::printable(name),
             "runs " + number(f.yield.runs) + ", report_yield " + fraction_text(f.report_yield()) +
                 ", first_pass_yield " + fraction_text(f.first_pass_yield()) + ", units " + number(f.units));
    }
    line("unreadable_lines", number(t.unreadable));
    for (const Unreadable& u : t.first_unreadable) {
        line("unreadable", text::printable(s.inputs[u.file]) + ":" + number(u.line) + ": " + u.why);
    }
    return out;
}

std::string summary_json(const Summary& s) {
    const Tally& t = *s.tally;
    std::string out = "{";
    const bool any = t.first_time <= t.last_time;
    out += "\"period\":{\"from\":" + (any ? json_string(time_text(t.first_time)) : std::string("null")) +
           ",\"to\":" + (any ? json_string(time_text(t.last_time)) : std::string("null")) + "},";
    out += "\"files\":" + number(s.inputs.size()) + ",\"lines\":" + number(t.lines) +
           ",\"filtered_out\":" + number(t.filtered_out) + ",";
    json_figures(out, s.all);
    out += ",\"failed_units\":" + number(s.failed_units.size());
    out += ",\"ended_by\":";
    json_counts(out, vocabulary::ENDED_BY, t.ended_by);
    out += ",\"verdicts\":";
    json_counts(out, vocabulary::VERDICTS, t.verdicts);
    out += ",\"incomplete_by\":";
    json_counts(out, vocabulary::ENDED_BY, t.incomplete_by);
    out += ",\"judged\":{";
    for (size_t i = 0; i < vocabulary::JUDGED_TESTS.size(); ++i) {
        out += (i ? ",\"" : "\"") + std::string(vocabulary::JUDGED_TESTS[i]) +
               "\":{\"pass\":" + number(t.judged[i][0]) + ",\"fail\":" + number(t.judged[i][1]) +
               ",\"none\":" + number(t.judged[i][2]) + "}";
    }
    out += "},\"stations\":{";
    bool first = true;
    for (const auto& [name, f] : s.stations) {
        out += (first ? "" : ",") + json_string(name) + ":{";
        json_figures(out, f);
        out += "}";
        first = false;
    }
    out += "},\"days\":{";
    first = true;
    for (const auto& [day, y] : s.days) {
        out += (first ? "\"" : ",\"") + day_text(day) + "\":{\"runs\":" + number(y.runs) +
               ",\"passed\":" + number(y.passed) + ",\"incomplete\":" + number(y.incomplete) + "}";
        first = false;
    }
    out += "},\"station_days\":[";
    for (size_t i = 0; i < s.station_days.size(); ++i) {
        const Summary::Row& r = s.station_days[i];
        out += (i ? ",{" : "{") + std::string("\"station\":") + json_string(r.station) + ",\"day\":\"" +
               day_text(r.day) + "\",\"runs\":" + number(r.counts.yield.runs) +
               ",\"passed\":" + number(r.counts.yield.passed) + ",\"incomplete\":" + number(r.counts.yield.incomplete) +
               "}";
    }
    out += "],\"faults\":";
    json_ranked(out, s.fault_kinds, "kind");
    out += ",\"fault_wires\":";
    json_ranked(out, s.fault_wires, "wire");
    out += ",\"connector\":{";
    for (int i = 0; i < vocabulary::CONNECTOR_LINES; ++i) {
        out += (i ? ",\"" : "\"") + std::string(vocabulary::line_name(i).view()) +
               "\":" + number(s.connector[static_cast<size_t>(i)]);
    }
    out += "},\"control\":" + control_json(s.control);
    out += ",\"unreadable_lines\":" + number(t.unreadable) + ",\"unreadable\":[";
    for (size_t i = 0; i < t.first_unreadable.size(); ++i) {
        const Unreadable& u = t.first_unreadable[i];
        out += (i ? ",{" : "{") + std::string("\"file\":") + json_string(s.inputs[u.file]) +
               ",\"line\":" + number(u.line) + ",\"why\":" + json_string(u.why) + "}";
    }
    out += "]}\n";
    return out;
}

} // namespace report
