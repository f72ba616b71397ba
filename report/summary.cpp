// SPDX-License-Identifier: GPL-2.0-or-later
// The figures of a Tally: per station, per day, the Pareto of the faults, the lists of units.
#include "summary.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <thread>
#include <unordered_map>

#include "text.h"
#include "utf8.h"

namespace report {
namespace {

// Nothing rather than 0 when there is nothing to divide by: 0 of 0 gives nullopt, while 0 of 5
// gives 0.0. json_fraction() turns the first into null, so a reader can tell "no runs" from "no
// run passed".
std::optional<double> ratio(uint64_t part, uint64_t whole) {
    if (whole == 0) return std::nullopt;
    return static_cast<double>(part) / static_cast<double>(whole);
}

// Sorted by falling count, ties by name, so equal counts come out in the same order however
// `counts` is walked.
std::vector<Ranked> ranked(const ByName<FaultCount>& counts) {
    std::vector<Ranked> out;
    out.reserve(counts.size());
    for (const auto& [name, c] : counts) out.push_back({name, c});
    std::sort(out.begin(), out.end(), [](const Ranked& a, const Ranked& b) {
        return a.count.count() != b.count.count() ? a.count.count() > b.count.count() : a.name < b.name;
    });
    return out;
}

std::string number(uint64_t n) { return std::to_string(n); }

// Ten significant digits: 2 of 3 is written 0.6666666667 and a full yield 1. That form takes far
// fewer than 32 characters for any finite double, so it is not cut.
std::string json_fraction(std::optional<double> value) {
    if (!value) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", *value);
    return text;
}

std::string json_time(int64_t ms) { return json_string(time_text(ms)); }

// Writes bare members without braces, so that the caller can put its own members before them (a
// station, a day, a fixture) in the same object.
void json_yield(std::string& out, const Yield& y) {
    out += "\"runs\":" + number(y.runs) + ",\"passed\":" + number(y.passed) +
           ",\"incomplete\":" + number(y.incomplete) + ",\"fixture_faults\":" + number(y.fixture_faults) +
           ",\"report_yield\":" + json_fraction(ratio(y.passed, y.runs));
}

// Bare members again, as in json_yield(): json_totals() goes on with more members after them. The
// run counts come from the yield, the unit counts from add_unit(), so `runs` and `units` differ as
// soon as a unit is tested twice.
void json_figures(std::string& out, const Figures& f) {
    out += "\"runs\":" + number(f.yield.runs) + ",\"passed\":" + number(f.yield.passed) +
           ",\"incomplete\":" + number(f.yield.incomplete) + ",\"fixture_faults\":" + number(f.yield.fixture_faults) +
           ",\"units\":" + number(f.units) + ",\"runs_without_serial\":" + number(f.yield.runs_without_serial) +
           ",\"report_yield\":" + json_fraction(f.report_yield()) +
           ",\"first_pass_yield\":" + json_fraction(f.first_pass_yield()) +
           ",\"final_yield\":" + json_fraction(f.final_yield()) + ",\"retest_rate\":" + json_fraction(f.retest_rate()) +
           ",\"test_lines\":" + number(f.test_lines) + ",\"card_missing\":" + number(f.card_missing);
}

// Entry i of `names` labels entry i of `counts`; the shared N makes a mismatch in length fail to
// compile. The names go out without JSON escaping, so they must be plain vocabulary words, never
// text from a record.
template <size_t N>
void json_counts(std::string& out, const std::array<std::string_view, N>& names,
                 const std::array<uint64_t, N>& counts) {
    out += "{";
    for (size_t i = 0; i < N; ++i) out += (i ? ",\"" : "\"") + std::string(names[i]) + "\":" + number(counts[i]);
    out += "}";
}

// A list of JSON objects, each written by `item(out, x)`; a long one in parts on several
// threads, put together in order.
template <typename List, typename Item>
void json_list(std::string& out, const List& list, Item&& item) {
    // The comma goes by the index in the whole list, not in the part: a part that starts at item
    // 2500 begins with ",{", so the parts' texts join with nothing put between them.
    const auto write = [&](std::string& into, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            into += i ? ",{" : "{";
            item(into, list[i]);
            into += "}";
        }
    };
    constexpr size_t PART = 2048; // items worth a thread
    out += "[";
    // Whole parts only: 4095 items give one part and are written directly; 5000 give two, if there
    // are two processors, each of 2500 items.
    const size_t parts = std::min<size_t>(list.size() / PART, usable_processors());
    if (parts < 2) {
        write(out, 0, list.size());
    } else {
        std::vector<std::string> texts(parts);
        std::vector<std::thread> threads;
        // A part ends where the next one starts, so rounding loses or repeats no item: 7000 items
        // in three parts are 0 to 2333, 2333 to 4666 and 4666 to 7000. Each part writes to its own
        // string, hence no lock; `item` runs on several threads at once and must change nothing
        // but the string it is given.
        const auto part = [&](size_t k) { write(texts[k], list.size() * k / parts, list.size() * (k + 1) / parts); };
        for (size_t k = 1; k < parts; ++k) threads.emplace_back(part, k);
        // The calling thread does the first part itself, so one thread fewer is started than there
        // are parts. The texts may be put together only after the joins.
        part(0);
        for (std::thread& t : threads) t.join();
        for (const std::string& t : texts) out += t;
    }
    out += "]";
}

// `key` is written as it stands, so it has to be a plain literal; the names come from the counts
// and are escaped.
void json_ranked(std::string& out, const std::vector<Ranked>& list, const char* key) {
    json_list(out, list, [&](std::string& out, const Ranked& r) {
        out += "\"" + std::string(key) + "\":" + json_string(r.name) + ",\"count\":" + number(r.count.count()) +
               ",\"from_faults\":" + number(r.count.from_faults) + ",\"from_pins\":" + number(r.count.from_pins);
    });
}

// Why a unit has no PASS, or nothing when it has one.
std::string without_pass(const Unit& u) {
    std::string why;
    // Reasons add up: a unit whose last loopback failed and that the operator failed too gets
    // both, joined by "; ".
    const auto add = [&](const std::string& reason) { why += (why.empty() ? "" : "; ") + reason; };
    if (u.runs.attempts > 0 && !u.runs.last_pass) add("its last loopback failed");
    // Cannot hold together with the reason above, which needs an attempt. A unit with neither
    // attempts nor incomplete runs gets no reason here, and is listed only if the operator failed
    // it.
    if (u.runs.attempts == 0 && u.incomplete > 0) {
        add("no loopback ended with a verdict (the last: " +
            std::string(vocabulary::ENDED_BY[static_cast<size_t>(u.incomplete_by)]) + ")");
    }
    // `failed` is a bit mask over JUDGED_TESTS: bit t set names entry t, the names separated by
    // commas. This is looked at even when the last loopback passed, so such a unit can still be
    // listed as without a PASS.
    if (const Unit::Judged* judged = u.judged(); judged && judged->failed) {
        std::string tests;
        for (size_t t = 0; t < vocabulary::JUDGED_TESTS.size(); ++t) {
            if (judged->failed >> t & 1)
                tests += (tests.empty() ? "" : ", ") + std::string(vocabulary::JUDGED_TESTS[t]);
        }
        add("the operator failed it on " + tests);
    }
    return why;
}

// The units' figures of one shard: in parts, on as many threads, then added up.
struct Part {
    // Keyed by views, not copies: the names they point to must stay in place until
    // summarise_units() copies them into the Summary.
    std::unordered_map<std::string_view, Figures> stations;
    // Counted from each unit's own runs, not summed over `stations`: a unit with attempts at two
    // stations counts once at each of them but once here.
    Figures all;
    std::vector<FailedUnit> failed;
    std::vector<UnitWithoutPass> without_pass;
    std::array<uint64_t, vocabulary::CONNECTOR_LINES> connector{};
};

// Shard `k`'s units, their first days too: the control charts' days are counted in this pass.
void summarise_shard(const Tally::Shard& shard, size_t k, Part& part, FirstDayCount& first_days) {
    // A shard's units come mostly station by station: the station's figures of the one before.
    std::string_view last_station;
    // Stays valid while further stations are added: an unordered_map may rehash, but its elements
    // do not move.
    Figures* last_figures = nullptr;
    for (size_t i = 0; i < shard.units.size(); ++i) {
        const auto& [serial, unit] = shard.units.entry(i);
        unit.for_each_station([&](std::string_view station, const UnitRuns& runs) {
            // The null test matters for the first unit: `last_station` starts empty, so a station
            // with an empty name would compare equal to it and a null pointer would be used.
            if (!last_figures || station != last_station) {
                last_station = station;
                last_figures = &part.stations[station];
            }
            last_figures->add_unit(runs);
            // `first_days` is shared by the worker threads; `k` says which shard the unit is from,
            // and a shard is worked through by a single thread.
            first_days.add_station_unit(k, station, runs);
        });
        part.all.add_unit(unit.runs);
        first_days.add_unit(k, unit.runs);
        // Comes before the test on `fails`, because a unit can lack a PASS without a recorded
        // fail, for instance when its runs were all incomplete.
        if (std::string why = without_pass(unit); !why.empty())
            part.without_pass.push_back({serial, &unit, std::move(why)});
        if (unit.fails == 0) continue;
        part.failed.push_back({serial, &unit, unit.runs.attempts});
        // Adds bit i of the unit's mask, 0 or 1, so a unit counts at most once per connector line
        // however often that line failed on it: bits 0 and 2 set add one to entries 0 and 2.
        for (int i = 0; i < vocabulary::CONNECTOR_LINES; ++i)
            part.connector[static_cast<size_t>(i)] += unit.lines >> i & 1;
    }
}

// Both the sort of each part and the merge of the parts use this order; they must stay the same
// function, since std::merge needs its inputs sorted by the order it is given. The serial settles
// ties, so the list does not depend on the shards.
bool more_attempts(const FailedUnit& a, const FailedUnit& b) {
    return a.attempts != b.attempts ? a.attempts > b.attempts : a.serial < b.serial;
}
bool by_serial(const UnitWithoutPass& a, const UnitWithoutPass& b) { return a.serial < b.serial; }

// The parts' lists, each sorted, merged into one: in rounds of pairs.
template <typename T, typename Before>
std::vector<T> merged(std::vector<std::vector<T>> lists, Before before) {
    // Each round about halves the number of lists: 5 become 3, then 2, then 1. An element is thus
    // moved once per round at most, instead of being carried through one merge for each list.
    while (lists.size() > 1) {
        std::vector<std::vector<T>> next;
        for (size_t i = 0; i + 1 < lists.size(); i += 2) {
            std::vector<T> both;
            both.reserve(lists[i].size() + lists[i + 1].size());
            // The move iterators hand the elements over instead of copying them; comparing through
            // them moves nothing, as `before` takes const references. The two source lists are
            // spent afterwards and are dropped with `lists`.
            std::merge(std::make_move_iterator(lists[i].begin()), std::make_move_iterator(lists[i].end()),
                       std::make_move_iterator(lists[i + 1].begin()), std::make_move_iterator(lists[i + 1].end()),
                       std::back_inserter(both), before);
            next.push_back(std::move(both));
        }
        // With an odd count the last list has no partner and goes to the next round as it is;
        // without this its units would vanish from the report.
        if (lists.size() % 2) next.push_back(std::move(lists.back()));
        lists = std::move(next);
    }
    return lists.empty() ? std::vector<T>{} : std::move(lists.front());
}

void summarise_units(const Tally& tally, Summary& s) {
    // One Part per shard, not per thread: whichever worker takes shard k is the sole writer of
    // parts[k], so no lock is needed.
    std::array<Part, Tally::SHARDS> parts;
    FirstDayCount first_days(tally);
    std::atomic<size_t> next{0};
    const auto work = [&] {
        // The atomic counter gives each shard to exactly one worker, and a worker that finishes
        // early takes the next, so uneven shards even out. Each worker stops at its first number
        // past the last shard.
        for (size_t k = next++; k < Tally::SHARDS; k = next++) {
            Part& part = parts[k];
            summarise_shard(tally.shards[k], k, part, first_days);
            // Sorting here lets the threads share that work; what is left after the joins is the
            // merging of sorted lists.
            std::sort(part.failed.begin(), part.failed.end(), more_attempts);
            std::sort(part.without_pass.begin(), part.without_pass.end(), by_serial);
        }
    };
    size_t units = 0;
    for (const Tally::Shard& shard : tally.shards) units += shard.units.size();
    std::vector<std::thread> threads; // worth starting for many units only
    // The count includes the calling thread, so 1 starts no thread at all: 19999 units are summed
    // up right here, 20000 on up to as many threads as there are processors, but no more than
    // shards.
    const unsigned helpers = units < 20000 ? 1 : std::min<unsigned>(usable_processors(), Tally::SHARDS);
    for (unsigned i = 1; i < helpers; ++i) threads.emplace_back(work);
    work();
    // `parts` and `first_days` may be read only from here on: the workers write to both through
    // references to this function's locals.
    for (std::thread& t : threads) t.join();
    std::vector<std::vector<FailedUnit>> failed;
    std::vector<std::vector<UnitWithoutPass>> without_pass;
    for (Part& part : parts) {
        // add_units() and not a full sum: the parts hold unit counts alone, while the yields and
        // test lines of the same Figures come from the station days in summarise().
        for (const auto& [name, f] : part.stations) s.stations[std::string(name)].add_units(f);
        s.all.add_units(part.all);
        failed.push_back(std::move(part.failed));
        without_pass.push_back(std::move(part.without_pass));
        for (size_t i = 0; i < s.connector.size(); ++i) s.connector[i] += part.connector[i];
    }
    s.failed_units = merged(std::move(failed), more_attempts);
    s.units_without_pass = merged(std::move(without_pass), by_serial);
    // Asked for once all shards have been added, after the joins.
    s.first_days = first_days.done();
    // The tally keeps these line counts apart from its units, so no Part has them; they are added
    // once, to the whole.
    for (size_t i = 0; i < s.connector.size(); ++i) s.connector[i] += tally.unnamed_line_fails[i];
}

void summarise_places(const Tally& tally, Summary& s) {
    for (const auto& [name, y] : tally.operators) s.operators[name].add(y);
    // The tally's fixture key packs station and fixture into one; it is taken apart into copies
    // here, then sorted by station and by fixture within it.
    for (const auto& [key, y] : tally.fixtures) {
        s.fixtures.push_back({std::string(Tally::station_of_key(key)), std::string(Tally::second_of_key(key)), y});
    }
    std::sort(s.fixtures.begin(), s.fixtures.end(), [](const FixtureYield& a, const FixtureYield& b) {
        return std::tie(a.station, a.fixture) < std::tie(b.station, b.fixture);
    });
    // Here the key is a tuple of station, fixture and wire. A wire is suspect at a fixture from
    // SUSPECT_SERIALS serials on; with one fewer it is left out.
    for (const auto& [key, serials] : tally.fixture_wires) {
        if (serials.size() < Summary::SUSPECT_SERIALS) continue;
        s.fixture_suspects.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), serials.size()});
    }
    // Pointers into the tally, not copies: sorting moves the pointers and leaves the tally as it
    // is, and they hold only as long as its history is neither changed nor destroyed.
    for (const HistoryRun& run : tally.history) s.history.push_back(&run);
    std::sort(s.history.begin(), s.history.end(),
              [](const HistoryRun* a, const HistoryRun* b) { return a->key() < b->key(); });
}

// The text of a day in the summary, and of a time.
std::string local_day_text(int64_t ms) { return day_text(local_day(ms)); }

} // namespace

// Of runs, where the three below are of units. One unit that fails and then passes has 1 run
// passed of 2, so report_yield is 0.5, first_pass_yield 0, final_yield 1 and retest_rate 1.
std::optional<double> Figures::report_yield() const { return ratio(yield.passed, yield.runs); }
std::optional<double> Figures::first_pass_yield() const { return ratio(units_first_pass, units); }
std::optional<double> Figures::final_yield() const { return ratio(units_final_pass, units); }
std::optional<double> Figures::retest_rate() const { return ratio(units_retested, units); }

// Adds the unit counts and nothing else; `yield`, `test_lines` and `card_missing` are left alone,
// because summarise() has already filled them from the station days and would count them twice.
void Figures::add_units(const Figures& other) {
    units += other.units;
    units_first_pass += other.units_first_pass;
    units_final_pass += other.units_final_pass;
    units_retested += other.units_retested;
}

void Figures::add_unit(const UnitRuns& runs) {
    // A unit without an attempt, say with incomplete runs only, is not in `units`, so it does not
    // lower the unit yields; without_pass() is what brings it to light.
    if (runs.attempts == 0) return;
    ++units;
    // The flags add 0 or 1: three attempts, the first failed and the last passed, add 1 to
    // `units`, 0 to the first passes, 1 to the final passes and 1 to the retested.
    units_first_pass += runs.first_pass;
    units_final_pass += runs.last_pass;
    units_retested += runs.attempts > 1;
}

Summary summarise(const Tally& tally, std::vector<std::string> inputs, std::optional<size_t> files) {
    Summary s;
    // Must come before the move below, which leaves `inputs` without a size to rely on. `files`
    // lets the caller report another count than that of the names.
    s.files = files.value_or(inputs.size());
    s.inputs = std::move(inputs);
    // The Summary keeps pointing into the tally, here and in its history, so the tally must
    // outlive it and stay unchanged.
    s.tally = &tally;
    // One pass over the station days feeds four views: the station, the whole fleet, the day over
    // all stations, and the row of that station and day. Unit counts cannot be summed this way,
    // since a unit may come back on another day; summarise_units() takes them from the units.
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
    summarise_units(tally, s);
    summarise_places(tally, s);
    s.fault_kinds = ranked(tally.fault_kinds);
    s.fault_wires = ranked(tally.fault_wires);
    return s;
}

// The most exact place known: a line number gives "a.jsonl:12", else a byte offset gives
// "a.jsonl.gz: byte 812", else the name alone. `u.file` is an index, so `s.inputs` must be in the
// order the tally was counted with.
std::string unreadable_place(const Summary& s, const Unreadable& u) {
    const std::string file = s.inputs[u.file];
    if (u.line > 0) return file + ":" + number(u.line);
    if (u.byte >= 0) return file + ": byte " + number(static_cast<uint64_t>(u.byte));
    return file;
}

std::string last_line_text(const LastLine& last) {
    const size_t verdicts = vocabulary::VERDICTS.size();
    const std::string test =
        last.test >= 0 ? std::string(vocabulary::TESTS[static_cast<size_t>(last.test)].name) : "a run";
    // A negative outcome means there is none to tell, and the test's name, or "a run", stands
    // alone.
    if (last.outcome < 0) return test;
    const size_t outcome = static_cast<size_t>(last.outcome);
    // One number covers two vocabularies laid end to end: below the size of VERDICTS it is a
    // verdict, from there on an entry of ENDED_BY, the first of them at exactly that size.
    const std::string_view word =
        outcome < verdicts ? vocabulary::VERDICTS[outcome] : vocabulary::ENDED_BY[outcome - verdicts];
    return test + " " +
           std::string(word == vocabulary::verdict_name(vocabulary::Verdict::Operator) ? "no verdict" : word);
}

std::string summary_text(const Summary& s) {
    const Tally& t = *s.tally;
    std::string out;
    // Makes the value printable but not the key, so keys are fixed words; where a name from the
    // records is part of the key, as for faults and stations below, it is passed through
    // printable() by hand.
    const auto line = [&](const std::string& key, const std::string& value) {
        out += key + ": " + text::printable(value) + "\n";
    };
    // A first time later than the last means that no time was counted; json_totals() tells it the
    // same way and writes null.
    line("period", t.first_time <= t.last_time ? local_day_text(t.first_time) + " .. " + local_day_text(t.last_time)
                                               : std::string("none"));
    line("zone", zone_name());
    line("files", number(s.files));
    line("lines", number(t.lines));
    line("filtered_out", number(t.filtered_out));
    line("stations", number(s.stations.size()));
    line("test_lines", number(t.test_lines));
    line("card_missing", number(t.card_missing));
    line("runs", number(s.all.yield.runs));
    line("passed", number(s.all.yield.passed));
    line("incomplete", number(s.all.yield.incomplete));
    line("lost_runs", number(t.lost_runs));
    line("fixture_faults", number(s.all.yield.fixture_faults));
    line("units", number(s.all.units));
    line("runs_without_serial", number(s.all.yield.runs_without_serial));
    line("report_yield", fraction_text(s.all.report_yield()));
    line("first_pass_yield", fraction_text(s.all.first_pass_yield()));
    line("final_yield", fraction_text(s.all.final_yield()));
    line("retest_rate", fraction_text(s.all.retest_rate()));
    line("failed_units", number(s.failed_units.size()));
    line("units_without_pass", number(s.units_without_pass.size()));
    for (const Ranked& r : s.fault_kinds)
        out += "fault " + text::printable(r.name) + ": " + number(r.count.count()) + "\n";
    for (const auto& [name, f] : s.stations) {
        out += "station " + text::printable(name) + ": runs " + number(f.yield.runs) + ", report_yield " +
               fraction_text(f.report_yield()) + ", first_pass_yield " + fraction_text(f.first_pass_yield()) +
               ", units " + number(f.units) + "\n";
    }
    for (const FixtureSuspect& f : s.fixture_suspects) {
        line("fixture_suspects", f.station + " " + f.fixture + " " + f.wire + ": " + number(f.serials) + " serials");
    }
    for (const LostRun& r : t.lost) {
        line("lost", (r.has_serial ? r.serial : std::string("(no serial)")) + " at " + r.station + ", started " +
                         local_minute_text(r.started) + (r.test.empty() ? "" : ", " + r.test));
    }
    for (const HistoryRun* r : s.history) {
        line("history", local_minute_text(r->started) + " " + r->serial + " at " + r->station +
                            (r->socket.empty() ? "" : " (" + r->socket + ")") + ", fixture " +
                            (r->fixture.empty() ? "-" : r->fixture) + ", operator " +
                            (r->operator_name.empty() ? "-" : r->operator_name) + ": " +
                            (r->test.empty() ? "a run" : r->test) + " " + r->outcome +
                            (r->faults.empty() ? "" : " (" + r->faults + ")"));
    }
    line("unreadable_lines", number(t.unreadable));
    for (const Unreadable& u : t.first_unreadable) line("unreadable", unreadable_place(s, u) + ": " + u.why);
    return out;
}

namespace {

// The period, the zone, the whole fleet's figures and the counts by ended_by, verdict and test.
void json_totals(std::string& out, const Summary& s, double target) {
    const Tally& t = *s.tally;
    // Opens the one object that summary_json() closes. The helpers called after this one each
    // begin with a comma, so this one has to run first.
    out += "{";
    const bool any = t.first_time <= t.last_time;
    out += "\"period\":{\"from\":" + (any ? json_time(t.first_time) : std::string("null")) +
           ",\"to\":" + (any ? json_time(t.last_time) : std::string("null")) + "},";
    out += "\"zone\":" + json_string(zone_name()) + ",\"target\":" + json_fraction(target) + ",";
    out += "\"files\":" + number(s.files) + ",\"lines\":" + number(t.lines) +
           ",\"filtered_out\":" + number(t.filtered_out) + ",";
    json_figures(out, s.all);
    out += ",\"lost_runs\":" + number(t.lost_runs);
    out += ",\"failed_units\":" + number(s.failed_units.size());
    out += ",\"ended_by\":";
    json_counts(out, vocabulary::ENDED_BY, t.ended_by);
    out += ",\"verdicts\":";
    json_counts(out, vocabulary::VERDICTS, t.verdicts);
    out += ",\"incomplete_by\":";
    json_counts(out, vocabulary::ENDED_BY, t.incomplete_by);
    out += ",\"judged\":{";
    for (size_t i = 0; i < vocabulary::JUDGED_TESTS.size(); ++i) {
        // The second index of `judged` is the operator's answer: 0 pass, 1 fail, 2 none.
        out += (i ? ",\"" : "\"") + std::string(vocabulary::JUDGED_TESTS[i]) +
               "\":{\"pass\":" + number(t.judged[i][0]) + ",\"fail\":" + number(t.judged[i][1]) +
               ",\"none\":" + number(t.judged[i][2]) + "}";
    }
    out += "}";
}

// Per station, per day, per station and day.
void json_stations_and_days(std::string& out, const Summary& s) {
    out += ",\"stations\":{";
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
        // The runs of a day come from its yield, its units from the first-day count, so the day's
        // first_pass_yield has d.units, not y.runs, as its base.
        const DayUnits d = s.first_days.fleet_day(day);
        out += (first ? "\"" : ",\"") + day_text(day) + "\":{\"runs\":" + number(y.runs) +
               ",\"passed\":" + number(y.passed) + ",\"incomplete\":" + number(y.incomplete) +
               ",\"fixture_faults\":" + number(y.fixture_faults) + ",\"units\":" + number(d.units) +
               ",\"first_pass_yield\":" + json_fraction(ratio(d.passed, d.units)) + "}";
        first = false;
    }
    out += "},\"station_days\":";
    // The lambda's own `out` hides the outer one on purpose of json_list(): in a long list it is
    // one part's text, and writing to the outer string would mix up the order and race between
    // threads.
    json_list(out, s.station_days, [&](std::string& out, const Summary::Row& r) {
        out += "\"station\":" + json_string(r.station) + ",\"day\":\"" + day_text(r.day) + "\",";
        json_yield(out, r.counts.yield);
    });
}

// Per operator and per fixture, and the suspect fixtures.
void json_places(std::string& out, const Summary& s) {
    out += ",\"operators\":{";
    bool first = true;
    for (const auto& [name, y] : s.operators) {
        out += (first ? "" : ",") + json_string(name) + ":{";
        json_yield(out, y);
        out += "}";
        first = false;
    }
    out += "},\"fixtures\":";
    json_list(out, s.fixtures, [&](std::string& out, const FixtureYield& f) {
        out += "\"station\":" + json_string(f.station) + ",\"fixture\":" + json_string(f.fixture) + ",";
        json_yield(out, f.yield);
    });
    out += ",\"fixture_suspects\":";
    json_list(out, s.fixture_suspects, [&](std::string& out, const FixtureSuspect& f) {
        out += "\"station\":" + json_string(f.station) + ",\"fixture\":" + json_string(f.fixture) +
               ",\"wire\":" + json_string(f.wire) + ",\"serials\":" + number(f.serials);
    });
}

// The Pareto by kind and by wire, and the connector map.
void json_faults(std::string& out, const Summary& s) {
    out += ",\"faults\":";
    json_ranked(out, s.fault_kinds, "kind");
    out += ",\"fault_wires\":";
    json_ranked(out, s.fault_wires, "wire");
    out += ",\"connector\":{";
    // Position i is the same line in `s.connector`, in a unit's bit mask and in line_name(), so
    // the three have to keep one numbering.
    for (int i = 0; i < vocabulary::CONNECTOR_LINES; ++i) {
        out += (i ? ",\"" : "\"") + std::string(vocabulary::line_name(i).view()) +
               "\":" + number(s.connector[static_cast<size_t>(i)]);
    }
    out += "}";
}

// The lists: units without a PASS, lost runs, the history, the unreadable lines.
void json_lists(std::string& out, const Summary& s) {
    const Tally& t = *s.tally;
    out += ",\"units_without_pass\":";
    json_list(out, s.units_without_pass, [&](std::string& out, const UnitWithoutPass& u) {
        out += "\"serial\":" + json_string(u.serial) + ",\"station\":" + json_string(u.unit->last.station) +
               ",\"last_run\":" + json_time(u.unit->last.started) +
               ",\"last_test\":" + json_string(last_line_text(u.unit->last)) + ",\"why\":" + json_string(u.why);
    });
    out += ",\"lost\":";
    json_list(out, t.lost, [&](std::string& out, const LostRun& r) {
        // A lost run without a serial gets null here and "(no serial)" in summary_text(); an empty
        // test or run id is null too, while the history below keeps empty strings as they are.
        out += "\"serial\":" + (r.has_serial ? json_string(r.serial) : std::string("null")) +
               ",\"station\":" + json_string(r.station) + ",\"started\":" + json_time(r.started) +
               ",\"test\":" + (r.test.empty() ? std::string("null") : json_string(r.test)) +
               ",\"run_id\":" + (r.run_id.empty() ? std::string("null") : json_string(r.run_id));
    });
    out += ",\"history\":";
    json_list(out, s.history, [&](std::string& out, const HistoryRun* r) {
        out += "\"started\":" + json_time(r->started) +
               ",\"ended\":" + (r->has_ended ? json_time(r->ended) : std::string("null")) +
               ",\"serial\":" + json_string(r->serial) + ",\"station\":" + json_string(r->station) +
               ",\"socket\":" + json_string(r->socket) + ",\"fixture\":" + json_string(r->fixture) +
               ",\"operator\":" + json_string(r->operator_name) + ",\"test\":" + json_string(r->test) +
               ",\"outcome\":" + json_string(r->outcome) + ",\"faults\":" + json_string(r->faults);
    });
    out += ",\"unreadable_lines\":" + number(t.unreadable) + ",\"unreadable\":";
    json_list(out, t.first_unreadable, [&](std::string& out, const Unreadable& u) {
        // A `line` of 0 means the problem belongs to no line; a `byte` below 0 means no offset is
        // known and becomes null.
        out += "\"file\":" + json_string(s.inputs[u.file]) + ",\"line\":" + number(u.line) +
               ",\"byte\":" + (u.byte >= 0 ? number(static_cast<uint64_t>(u.byte)) : std::string("null")) +
               ",\"why\":" + json_string(u.why);
    });
}

} // namespace

std::string summary_json(const Summary& s, double target) {
    std::string out;
    json_totals(out, s, target);
    json_stations_and_days(out, s);
    json_places(out, s);
    json_faults(out, s);
    // Written as it stands in `s`: summarise() does not set `control`, so it is up to the caller
    // to fill it in between.
    out += ",\"control\":" + control_json(s.control);
    json_lists(out, s);
    return out + "}\n";
}

} // namespace report
