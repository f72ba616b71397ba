// SPDX-License-Identifier: GPL-2.0-or-later
// A record line counted: read and checked by line.cpp, then filtered, then counted where it
// belongs. What each figure means is in vantrok-report(1), FIGURES.
#include "tally.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "text.h"

namespace report {
namespace {

using vocabulary::Verdict;

// A negative number would wrap to a huge index, so a verdict, which is negative when the line has
// none, is tested for >= 0 before it comes here.
constexpr size_t index(int i) { return static_cast<size_t>(i); }

// The days a page can name: those of the years 0000 to 9999.
const int32_t FIRST_DAY = *parse_day("0000-01-01");
const int32_t LAST_DAY = *parse_day("9999-12-31");

// An empty list sets no limit and lets every name through.
bool listed(const std::vector<std::string>& names, std::string_view name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

// The number is the test's position in vocabulary::TESTS, found by pointer subtraction, so `test`
// must point into that array itself and not at a copy. A null pointer gives -1.
int8_t test_number(const vocabulary::Test* test) {
    return test ? static_cast<int8_t>(test - vocabulary::TESTS.data()) : int8_t{-1};
}

// Verdicts and endings share one number range without overlap: a verdict keeps its own index, and
// a line without one gets its ended_by moved up past the verdicts. With V verdicts, ended_by 2
// becomes V + 2. LastLine::before() compares these numbers as its last tie-break.
int8_t outcome_of(const Line& line) {
    return static_cast<int8_t>(line.verdict >= 0 ? line.verdict
                                                 : static_cast<int>(vocabulary::VERDICTS.size()) + line.ended_by);
}

} // namespace

void Yield::add(const Yield& other) {
    runs += other.runs;
    passed += other.passed;
    incomplete += other.incomplete;
    runs_without_serial += other.runs_without_serial;
    fixture_faults += other.fixture_faults;
}

// Only the earliest and the latest run are kept, with a count of them all; the runs between leave
// no other trace. The day is stored for the first run alone.
void UnitRuns::add(int64_t started, int64_t ended, bool pass, int32_t day) {
    ++attempts;
    // Ties in `started` are broken by `ended` and then by the verdict (a fail before a pass), so
    // that the figures do not depend on the order in which the files were read.
    if (std::tie(started, ended, pass) < std::tie(first, first_end, first_pass)) {
        first = started, first_end = ended, first_pass = pass, first_day = day;
    }
    // Tested apart from the first-run check, not as its else, because a unit's only run is both
    // its first and its last.
    if (std::tie(started, ended, pass) > std::tie(last, last_end, last_pass)) {
        last = started, last_end = ended, last_pass = pass;
    }
}

// Replays the other side's first and last run through the add() above, so that the same tie-breaks
// decide. Those two calls raise `attempts` by two whatever the real number, so the count is set
// afterwards from the saved one: 3 attempts merged with 5 reach 5 by the calls and are then set to
// 8.
void UnitRuns::add(const UnitRuns& other) {
    // Without any attempts there is no first or last run to replay, only the fields' initial
    // values.
    if (other.attempts == 0) return;
    const uint64_t attempts_before = attempts;
    add(other.first, other.first_end, other.first_pass, other.first_day);
    // The last run's own day is not kept, and first_day stands in for it without effect: after the
    // call above, `first` is no later than other.first, so this run can't become the first and its
    // day is not stored.
    add(other.last, other.last_end, other.last_pass, other.first_day);
    attempts = attempts_before + other.attempts;
}

// Start time decides; station, test and outcome only settle lines that started together, so the
// line kept as last does not depend on the order of reading or merging.
bool LastLine::before(const LastLine& other) const {
    return std::tie(started, station, test, outcome) <
           std::tie(other.started, other.station, other.test, other.outcome);
}

// Gives equal names one stored copy. The view points into names_, so it must not outlive this
// object. The lock is there because several tallies may share one StationNames.
std::string_view StationNames::intern(std::string_view name) {
    const std::lock_guard<std::mutex> hold(lock_);
    auto at = names_.find(name);
    if (at == names_.end()) at = names_.emplace(name).first;
    return *at;
}

namespace {

// Finds the station's entry or appends an empty one. The reference is good only until the next
// append to the vector, so callers use it at once.
StationRuns& runs_at(std::vector<StationRuns>& stations, std::string_view at) {
    for (StationRuns& s : stations) {
        if (s.station == at) return s;
    }
    return stations.emplace_back(StationRuns{at, UnitRuns{}});
}

} // namespace

// While all runs come from one station, `station` and `runs` say everything. The first run from
// another station opens a list with one entry for each. Two runs at A and then one at B give A
// with 2, B with 1, an empty `station`, and 3 attempts in `runs`.
void Unit::add_run(std::string_view at, int64_t started, int64_t ended, bool pass, int32_t day) {
    if (runs.attempts == 0) station = at;
    if (!stations() && station != at) {
        auto& stations = rare_part().stations = std::make_unique<std::vector<StationRuns>>();
        // At this point `runs` holds only the earlier station's runs. It must be copied before the
        // new run is added below, or that run would count for both stations.
        stations->push_back({station, runs});
        station = {};
    }
    if (stations()) runs_at(*rare->stations, at).runs.add(started, ended, pass, day);
    runs.add(started, ended, pass, day);
}

// Keeps the MAX labels that sort lowest, in order and without duplicates, and sets `more` once one
// had to be left out. Since the lowest are kept, not the first to arrive, the result is the same
// in any order of adding.
void UnitFaults::add(const std::string& label) {
    const auto at = std::lower_bound(names.begin(), names.end(), label);
    if (at != names.end() && *at == label) return;
    if (names.size() == MAX && at == names.end()) {
        more = true;
        return;
    }
    names.insert(at, label);
    // The new label sorted below the highest one in a full list, so the highest gives way.
    if (names.size() > MAX) {
        names.pop_back();
        more = true;
    }
}

// Counts the run and remembers how the latest one ended; of two with the same start, the higher
// `by` stays.
void Unit::add_incomplete(int64_t started, int by) {
    ++incomplete;
    if (std::tie(started, by) > std::tie(incomplete_at, incomplete_by)) {
        incomplete_at = started;
        incomplete_by = static_cast<int8_t>(by);
    }
}

// Holds one latest answer for each test, as bits of a byte, so `test` must be below 8. Test 1 uses
// bit value 2: a fail sets it in `failed`, and a later pass clears it there while `answered` keeps
// it.
void Unit::add_answer(int64_t started, size_t test, bool fail) {
    std::unique_ptr<Judged>& judged = rare_part().judged;
    if (!judged) judged = std::make_unique<Judged>();
    const uint8_t bit = static_cast<uint8_t>(1u << test);
    const bool was_failed = judged->failed & bit;
    // The last answer by started; of two at once, the fail.
    if ((judged->answered & bit) && std::tie(started, fail) <= std::tie(judged->at[test], was_failed)) {
        return;
    }
    judged->answered |= bit;
    judged->at[test] = started;
    judged->failed = static_cast<uint8_t>(fail ? judged->failed | bit : judged->failed & ~bit);
}

// Adds up two records of the same serial and may take parts out of `other`. The station work comes
// first because it needs `runs` as this unit's own, before the other's are added.
void Unit::add(Unit&& other) {
    // No loopback runs here yet, so the other's station, or its list of stations, is taken over as
    // it is.
    if (runs.attempts == 0) {
        station = other.station;
        if (other.stations()) rare_part().stations = std::move(other.rare->stations);
        else if (rare) rare->stations.reset();
    } else if (other.runs.attempts && (stations() || other.stations() || station != other.station)) {
        // Runs at several stations: each station's added up.
        std::unique_ptr<std::vector<StationRuns>>& stations = rare_part().stations;
        // The list starts with this unit's own runs, as in add_run().
        if (!stations) {
            stations = std::make_unique<std::vector<StationRuns>>();
            stations->push_back({station, runs});
            station = {};
        }
        other.for_each_station(
            [&](std::string_view at, const UnitRuns& theirs) { runs_at(*stations, at).runs.add(theirs); });
    }
    runs.add(other.runs);
    fails += other.fails;
    lines |= other.lines;
    if (const UnitFaults* theirs = other.faults()) {
        std::unique_ptr<UnitFaults>& faults = rare_part().faults;
        if (!faults) {
            faults = std::move(other.rare->faults);
        } else {
            // Going through add() keeps the MAX limit and sets `more` if a label is dropped here;
            // labels the other side dropped earlier are known only from its own flag.
            for (const std::string& f : theirs->names) faults->add(f);
            faults->more = faults->more || theirs->more;
        }
    }
    if (last.before(other.last)) last = other.last;
    // add_incomplete() picks the later of the two endings but counts one run, so the count is put
    // right from the saved one: 2 and 3 go to 3 by the call, then to 5.
    if (other.incomplete) {
        const uint32_t before = incomplete;
        add_incomplete(other.incomplete_at, other.incomplete_by);
        incomplete = before + other.incomplete;
    }
    if (const Judged* theirs = other.judged()) {
        for (size_t t = 0; t < vocabulary::JUDGED_TESTS.size(); ++t) {
            // Only answered tests are replayed, since the time and the fail bit mean nothing for
            // the others. add_answer() then lets the later answer win.
            if (theirs->answered >> t & 1) add_answer(theirs->at[t], t, theirs->failed >> t & 1);
        }
    }
}

// Points the station views at the copies held by `names`. The old text is read while doing so, so
// the earlier StationNames must still be alive.
void Unit::rename(StationNames& names) {
    if (!station.empty()) station = names.intern(station);
    if (!last.station.empty()) last.station = names.intern(last.station);
    if (stations()) {
        for (StationRuns& s : *rare->stations) s.station = names.intern(s.station);
    }
}

// The station's length goes in front so that different pairs can't give the same key: "AB" with
// "C" starts with 2, "A" with "BC" starts with 1. The length is in the machine's own byte order,
// so keys are for use in memory. count_loopback() puts a fixture in the place of the serial.
void Tally::station_unit_key(std::string& key, std::string_view station, std::string_view serial) {
    const uint32_t length = static_cast<uint32_t>(station.size());
    key.assign(reinterpret_cast<const char*>(&length), sizeof length);
    key.append(station);
    key.append(serial);
}

// Only for keys made by station_unit_key(). The length is copied out because the key's bytes need
// not be aligned for a uint32_t. The view points into `key`.
std::string_view Tally::station_of_key(const std::string& key) {
    uint32_t length = 0;
    std::memcpy(&length, key.data(), sizeof length);
    return std::string_view(key).substr(sizeof length, length);
}

// Whatever follows the length and the station: a serial or a fixture, and empty for a line that
// names no fixture.
std::string_view Tally::second_of_key(const std::string& key) {
    return std::string_view(key).substr(sizeof(uint32_t) + station_of_key(key).size());
}

size_t StationDayHash::operator()(const std::pair<std::string, int32_t>& p) const noexcept {
    return std::hash<std::string>{}(p.first) * 31 ^ std::hash<int32_t>{}(p.second);
}

Tally::Tally(const Filter& filter) : Tally(filter, std::make_shared<StationNames>()) {}
// Tallies given the same `names` can be merged without renaming their stations. The filter is held
// by address and must outlive the tally.
Tally::Tally(const Filter& filter, std::shared_ptr<StationNames> names)
    : filter_(&filter), names_(std::move(names)), reader_(std::make_unique<LineReader>()) {}
Tally::Tally(Tally&&) noexcept = default;
Tally& Tally::operator=(Tally&&) noexcept = default;
Tally::~Tally() = default;

// Copies the text so that PADDING zero bytes can follow it. The view passed on ends at the text,
// while the capacity counts the padding too.
void Tally::add_text(std::string_view text, uint32_t file) {
    padded_.assign(text);
    padded_.append(PADDING, '\0');
    add_lines(std::string_view(padded_.data(), text.size()), padded_.size(), file, 1);
}

uint64_t Tally::add_lines(std::string_view text, size_t capacity, uint32_t file, uint64_t first_line) {
    const char* p = text.data();
    const char* end = p + text.size();
    uint64_t number = first_line;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* line_end = nl ? nl : end;
        // The capacity is what remains from this line's start to the end of the buffer: with 100
        // bytes and a line at offset 40, it is 60.
        add_line(std::string_view(p, static_cast<size_t>(line_end - p)),
                 capacity - static_cast<size_t>(p - text.data()), file, number++);
        p = nl ? nl + 1 : end;
    }
    return number;
}

// Counts as a line too, unlike add_file_problem(), whose problem is not tied to a line read. The
// -1 means that no byte position is given.
void Tally::add_unreadable(uint32_t file, uint64_t line, std::string why) {
    ++lines;
    ++unreadable;
    keep_unreadable(Unreadable{file, line, -1, std::move(why)});
}

void Tally::add_file_problem(Unreadable problem) {
    ++unreadable;
    keep_unreadable(std::move(problem));
}

// Keeps the first KEPT_UNREADABLE by file, line and byte, whatever order they arrive in;
// `unreadable` still counts them all.
void Tally::keep_unreadable(Unreadable u) {
    const auto before = [](const Unreadable& a, const Unreadable& b) {
        return std::tie(a.file, a.line, a.byte) < std::tie(b.file, b.line, b.byte);
    };
    if (first_unreadable.size() == KEPT_UNREADABLE && !before(u, first_unreadable.back())) return;
    // std::move is only a cast until insert() runs, so the search reads `u` intact whichever
    // argument is evaluated first.
    first_unreadable.insert(std::upper_bound(first_unreadable.begin(), first_unreadable.end(), u, before),
                            std::move(u));
    if (first_unreadable.size() > KEPT_UNREADABLE) first_unreadable.pop_back();
}

// The same bounded, sorted list as in keep_unreadable(), here with the lowest LostRun::key()
// values kept.
void Tally::keep_lost(LostRun run) {
    const auto before = [](const LostRun& a, const LostRun& b) { return a.key() < b.key(); };
    if (lost.size() == KEPT_LOST && !before(run, lost.back())) return;
    lost.insert(std::upper_bound(lost.begin(), lost.end(), run, before), std::move(run));
    if (lost.size() > KEPT_LOST) lost.pop_back();
}

// The steps of a line: read and checked, then whether the filter keeps it, then counted.
void Tally::add_line(std::string_view text, size_t capacity, uint32_t file, uint64_t number) {
    // Counted before any check, so `lines` includes the unreadable and the filtered lines.
    ++lines;
    std::string why;
    if (!reader_->read(text, capacity, line_, why)) {
        ++unreadable;
        keep_unreadable(Unreadable{file, number, -1, std::move(why)});
        return;
    }
    const int32_t day = local_day(line_.started);
    // Checked before the filter, so a line with such a day is unreadable even where the filter
    // would have dropped it.
    if (day < FIRST_DAY || day > LAST_DAY) {
        ++unreadable;
        keep_unreadable(
            Unreadable{file, number, -1, "its day in " + zone_name() + " falls outside the years 0000 to 9999"});
        return;
    }
    if (!counted(line_)) {
        ++filtered_out;
        return;
    }
    // From here on the line is kept, so the time span covers kept lines only, card-missing ones
    // included.
    first_time = std::min(first_time, line_.started);
    last_time = std::max(last_time, line_.started);
    StationDay& at = station_day(line_, day);
    // A line that is no test goes no further: it reaches no unit, no yield and not the sink.
    if (!line_.is_test) {
        ++card_missing;
        ++at.card_missing;
        return;
    }
    count_test(line_, at, file, number);
    if (sink_) sink_->add(line_, file, number);
}

// Both time limits are inclusive. Once serials are asked for, a line without a serial is dropped.
bool Tally::counted(const Line& line) {
    return line.started >= filter_->since && line.started <= filter_->until && listed(filter_->stations, line.host) &&
           (filter_->serials.empty() || (line.has_serial && listed(filter_->serials, line.serial)));
}

// Remembers the last entry, so that successive lines of one station and day need a single lookup.
// The pointer is held from line to line, so station_days must keep its entries in place as it
// grows. last_day_ is also read by count_loopback().
StationDay& Tally::station_day(const Line& line, int32_t day) {
    if (!last_station_day_ || last_day_ != day || last_station_ != line.host) {
        last_station_.assign(line.host);
        last_day_ = day;
        last_station_day_ = &station_days[{last_station_, day}];
    }
    return *last_station_day_;
}

std::string_view Tally::station_name(std::string_view host) {
    // The null test tells "no name yet" from an empty host, which would compare equal to an empty
    // view. Repeated hosts skip intern() and its lock.
    if (last_name_.data() == nullptr || last_name_ != host) last_name_ = names_->intern(host);
    return last_name_;
}

Unit* Tally::unit_of(const Line& line) {
    if (!line.has_serial) return nullptr;
    // One hash serves twice, to choose the shard and to look in its table.
    const uint64_t hash = serial_hash(line.serial);
    Unit& unit = shards[shard_of(hash)].units.at(line.serial, hash);
    // A cheap test that spares building a LastLine for an older line. Equal times go on, because
    // before() has further tie-breaks.
    if (unit.last.started <= line.started) {
        LastLine here{line.started, station_name(line.host), test_number(line.test), outcome_of(line)};
        if (unit.last.before(here)) unit.last = here;
    }
    return &unit;
}

// Looks up `key` only when it differs from the previous one. `last_key` and `last` belong together
// and to one map, so each map needs its own pair.
Yield& Tally::cached(ByName<Yield>& map, std::string& last_key, Yield*& last, std::string_view key) {
    if (!last || last_key != key) {
        last_key.assign(key);
        auto found = map.find(key);
        if (found == map.end()) found = map.emplace(last_key, Yield{}).first;
        last = &found->second;
    }
    return *last;
}

// A test line adds to the general counts, then goes one of two ways: a judged test is counted by
// its answer and stops there, and a loopback goes on to the yields.
void Tally::count_test(const Line& line, StationDay& day, uint32_t file, uint64_t number) {
    ++test_lines;
    ++day.test_lines;
    ++ended_by[index(line.ended_by)];
    if (line.verdict >= 0) ++verdicts[index(line.verdict)];
    if (filter_->keeps_history()) keep_history(line, file, number);
    Unit* unit = unit_of(line);
    // No return here: a lost run is listed and still counted below as the test it was.
    if (line.lost()) {
        ++lost_runs;
        keep_lost({line.started, std::string(line.host), std::string(line.serial),
                   line.test ? std::string(line.test->name) : std::string(), std::string(line.run_id),
                   line.has_serial});
    }
    if (const int judged_test = line.judged_index(); judged_test >= 0) {
        // 0 is a pass, 1 a fail, 2 anything else. The third is counted for the test but leaves the
        // unit's last answer as it was.
        const size_t answer = line.has_verdict(Verdict::Pass) ? 0 : line.has_verdict(Verdict::Fail) ? 1 : 2;
        ++judged[index(judged_test)][answer];
        if (unit && answer < 2) unit->add_answer(line.started, index(judged_test), answer == 1);
        return;
    }
    if (line.loopback()) count_loopback(line, day, unit);
}

// Each run lands in one of three groups, tried in this order: incomplete, fixture fault, or a
// counted run with pass or fail. Only the last group raises `runs`, so the other two stay out of
// the unit's attempts. Every group is entered for the station's day, the fixture and the operator
// alike.
void Tally::count_loopback(const Line& line, StationDay& day, Unit* unit) {
    // The comma matters: key_ must be filled before cached() reads it.
    Yield& by_fixture =
        (station_unit_key(key_, line.host, line.fixture), cached(fixtures, last_fixture_, last_fixture_yield_, key_));
    Yield& by_operator = cached(operators, last_operator_, last_operator_yield_, line.operator_name);
    if (line.verdict < 0 || line.has_verdict(Verdict::Incomplete)) {
        ++day.yield.incomplete;
        ++by_fixture.incomplete;
        ++by_operator.incomplete;
        ++incomplete_by[index(line.ended_by)];
        if (unit) unit->add_incomplete(line.started, line.ended_by);
        return;
    }
    if (line.fixture_fault()) {
        ++day.yield.fixture_faults;
        ++by_fixture.fixture_faults;
        ++by_operator.fixture_faults;
        return;
    }
    const bool pass = line.has_verdict(Verdict::Pass);
    for (Yield* y : {&day.yield, &by_fixture, &by_operator}) {
        ++y->runs;
        y->passed += pass;
    }
    if (!unit) ++day.yield.runs_without_serial;
    // last_day_ is this line's day, because add_line() called station_day() before coming here.
    if (unit) unit->add_run(station_name(line.host), line.started, line.ended, pass, last_day_);
    if (!pass) count_faults(line, unit);
}

// Counts each fault by kind and by wire, and gathers the connector lines of the whole run in a bit
// mask. Faults with masks 0011 and 0110 give 0111, so the line they share counts once for the run.
void Tally::count_faults(const Line& line, Unit* unit) {
    uint64_t run_lines = 0;
    for (const RunFault& fault : line.faults) {
        const auto add = [&](FaultCount& c) { ++(fault.from_pins ? c.from_pins : c.from_faults); };
        auto kind = fault_kinds.find(fault.kind);
        add(kind != fault_kinds.end() ? kind->second : fault_kinds[fault.kind]);
        for (const std::string& wire : fault.wires) {
            add(fault_wires[wire]);
            if (unit && line.has_fixture) {
                // A set of serials, so a unit failing repeatedly on this wire at this fixture
                // counts once.
                fixture_wires[{std::string(line.host), std::string(line.fixture), wire}].emplace(line.serial);
            }
        }
        run_lines |= fault.lines;
        if (unit) {
            std::unique_ptr<UnitFaults>& faults = unit->rare_part().faults;
            if (!faults) faults = std::make_unique<UnitFaults>();
            faults->add(fault.label());
        }
    }
    // A named unit collects its lines over all its failing runs, so a line that fails again adds
    // nothing. Without a serial there is no unit to collect them in, and each run counts its lines
    // directly.
    if (unit) {
        ++unit->fails;
        unit->lines |= run_lines;
    } else {
        ++failed_runs_without_serial;
        for (int i = 0; i < vocabulary::CONNECTOR_LINES; ++i) unnamed_line_fails[index(i)] += run_lines >> i & 1;
    }
}

void Tally::keep_history(const Line& line, uint32_t file, uint64_t number) {
    HistoryRun run;
    run.started = line.started;
    run.ended = line.ended;
    run.has_ended = !line.lost();
    run.serial = line.serial;
    run.station = line.host;
    run.socket = line.socket;
    run.fixture = line.fixture;
    run.operator_name = line.operator_name;
    run.test = line.test ? line.test->name : std::string_view();
    run.outcome =
        line.verdict >= 0 ? vocabulary::VERDICTS[index(line.verdict)] : vocabulary::ENDED_BY[index(line.ended_by)];
    // Set after the outcome above so that it replaces the verdict.
    if (line.fixture_fault()) run.outcome = "not tested";
    // Labels are joined with "; ", with none in front of the first.
    for (const RunFault& f : line.faults) run.faults += (run.faults.empty() ? "" : "; ") + f.label();
    run.file = file;
    run.line = number;
    history.push_back(std::move(run));
}

// merge_counts() handles what the tally holds as a whole, merge_shard() one shard of units. A
// serial's hash picks its shard, so shard k here only ever needs shard k of the other.
void Tally::merge(Tally&& other) {
    merge_counts(other);
    for (size_t k = 0; k < SHARDS; ++k) merge_shard(other, k);
}

// Starts the counts afresh under the same filter, names and sink, and carries the reader and the
// line over for reuse. Assigning a whole new tally also resets the remembered pointers, which
// would otherwise point into the discarded maps.
void Tally::clear() {
    Tally empty(*filter_, names_);
    std::swap(empty.reader_, reader_);
    std::swap(empty.line_, line_);
    empty.sink_ = sink_;
    *this = std::move(empty);
}

unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask can allow fewer processors than the machine has, so it is asked first.
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    // hardware_concurrency() may return 0 when it can't tell, hence the floor of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

void Tally::give_back_units(unsigned threads) {
    std::atomic<size_t> next{0};
    const auto work = [&] {
        // The shared counter hands each shard number to one thread only, and a thread that
        // finishes early takes the next.
        for (size_t k = next++; k < SHARDS; k = next++) shards[k].units.give_back();
    };
    std::vector<std::thread> helpers;
    // Starts at 1 because the calling thread works too: 4 threads mean three helpers, and 0 or 1
    // mean none. More threads than shards would find nothing to do.
    for (unsigned i = 1; i < std::min<unsigned>(threads, SHARDS); ++i) helpers.emplace_back(work);
    work();
    // The helpers use `next` and `work` by reference, so they must end before this function
    // returns.
    for (std::thread& h : helpers) h.join();
}

void Tally::merge_shard(Tally& other, size_t k) {
    UnitTable<Unit>& theirs = other.shards[k].units;
    // With different name stores, the units' station views must be moved to this tally's store
    // before the merge, or they would depend on the other's staying alive. Tallies sharing one
    // store skip this.
    if (other.names_ != names_) {
        for (size_t i = 0; i < theirs.size(); ++i) theirs.entry(i).unit.rename(*names_);
    }
    // The units this one has not seen move over as they are; those it has are added up.
    shards[k].units.merge(std::move(theirs));
}

namespace {

void add_counts(ByName<FaultCount>& mine, const ByName<FaultCount>& theirs) {
    for (const auto& [name, count] : theirs) {
        FaultCount& m = mine[name];
        m.from_faults += count.from_faults;
        m.from_pins += count.from_pins;
    }
}

void add_yields(ByName<Yield>& mine, const ByName<Yield>& theirs) {
    for (const auto& [name, y] : theirs) mine[name].add(y);
}

template <typename T, size_t N>
void add_array(std::array<T, N>& mine, const std::array<T, N>& theirs) {
    for (size_t i = 0; i < N; ++i) mine[i] += theirs[i];
}

} // namespace

// Adds everything but the units and moves parts out of `other`, which is not meant to be read for
// these figures afterwards.
void Tally::merge_counts(Tally& other) {
    lines += other.lines;
    filtered_out += other.filtered_out;
    unreadable += other.unreadable;
    // Goes through keep_unreadable() so that the merged list stays sorted and within its limit;
    // the lost runs below do the same.
    for (Unreadable& u : other.first_unreadable) keep_unreadable(std::move(u));
    test_lines += other.test_lines;
    card_missing += other.card_missing;
    add_array(ended_by, other.ended_by);
    add_array(verdicts, other.verdicts);
    add_array(incomplete_by, other.incomplete_by);
    for (size_t t = 0; t < judged.size(); ++t) add_array(judged[t], other.judged[t]);
    first_time = std::min(first_time, other.first_time);
    last_time = std::max(last_time, other.last_time);
    failed_runs_without_serial += other.failed_runs_without_serial;
    add_array(unnamed_line_fails, other.unnamed_line_fails);
    lost_runs += other.lost_runs;
    for (LostRun& r : other.lost) keep_lost(std::move(r));
    // Simply appended, so history is in no order of time after a merge.
    history.insert(history.end(), std::make_move_iterator(other.history.begin()),
                   std::make_move_iterator(other.history.end()));
    for (auto& [key, day] : other.station_days) {
        StationDay& mine = station_days[key];
        mine.yield.add(day.yield);
        mine.test_lines += day.test_lines;
        mine.card_missing += day.card_missing;
    }
    add_counts(fault_kinds, other.fault_kinds);
    add_counts(fault_wires, other.fault_wires);
    add_yields(operators, other.operators);
    add_yields(fixtures, other.fixtures);
    // A union of sets: a serial that both sides saw failing at this fixture and wire still counts
    // once.
    for (auto& [key, serials] : other.fixture_wires) fixture_wires[key].merge(serials);
}

} // namespace report
