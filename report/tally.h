// SPDX-License-Identifier: GPL-2.0-or-later
// The count of a set of record lines: per station-day, per unit and per fault, never per line
// (but the few lists a QC lead reads line by line: lost runs, one unit's history).
// Each reading thread keeps its own Tally; merged, they give the same figures in any order.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "line.h"
#include "units.h"
#include "vocabulary.h"

namespace report {

// What is counted: lines whose time is in [since, until] (milliseconds, inclusive), of these
// stations and serials.
struct Filter {
    int64_t since = INT64_MIN;
    int64_t until = INT64_MAX;
    std::vector<std::string> stations; // empty: every station
    std::vector<std::string> serials;  // empty: every line, with a serial or not
    bool keeps_history() const { return !serials.empty(); }
};

// A line that could not be used, or a file-level problem, with where and why.
struct Unreadable {
    uint32_t file = 0; // index into the inputs
    uint64_t line = 0; // from 1; 0 for a problem of the file as a whole
    int64_t byte = -1; // for a file-level problem at a place: its byte offset in the file; else -1
    std::string why;
};

// Something each test line is given to as it is counted (the CSV and JUnit exports).
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void add(const Line& line, uint32_t file, uint64_t number) = 0;
};

// Loopback runs of one station on one day, or of any set of them.
struct Yield {
    uint64_t runs = 0;       // verdict pass or fail, the card's
    uint64_t passed = 0;     // verdict pass
    uint64_t incomplete = 0; // no verdict: incomplete, or lost
    uint64_t runs_without_serial = 0;
    uint64_t fixture_faults = 0; // failed with the one fault no_fixture: the station's, not in runs
    void add(const Yield& other);
};

// What a station-day holds besides its loopback yield.
struct StationDay {
    Yield yield;
    uint64_t test_lines = 0;
    uint64_t card_missing = 0;
};

// One unit's loopback runs (with a verdict): the first and the last by `started`, how many.
struct UnitRuns {
    int64_t first = INT64_MAX, first_end = 0; // started, ended of the first run
    int64_t last = INT64_MIN, last_end = 0;
    bool first_pass = false;
    bool last_pass = false;
    int32_t first_day = 0; // the local day of the first run
    uint64_t attempts = 0;
    void add(int64_t started, int64_t ended, bool pass, int32_t day);
    void add(const UnitRuns& other);
};

// Looks a std::string key up by a string_view, without making a string of it.
struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// The station names a count has met, each held once for as long as the count and the counts
// that share it (the reading threads'): the units name their stations by views of these.
class StationNames {
public:
    std::string_view intern(std::string_view name);

private:
    std::mutex lock_;
    std::unordered_set<std::string, StringHash, std::equal_to<>> names_; // never moved once made
};

// A unit's last test line of any test, by started (ties: by station, then test, then outcome).
struct LastLine {
    int64_t started = INT64_MIN;
    std::string_view station; // in the count's StationNames
    int8_t test = -1;         // index in vocabulary::TESTS of the test's first key; -1 none (a lost run)
    int8_t outcome = -1;      // the verdict's index, or for a run without one VERDICTS.size() + ended_by
    bool before(const LastLine& other) const;
};

// A unit's loopback runs (with a verdict) at one station.
struct StationRuns {
    std::string_view station;
    UnitRuns runs;
};

// A unit's distinct faults ("stuck_low PB1.4-PB2.3"): the first MAX by name, so that they do not
// depend on the order the lines were read in; `more` when there are others.
struct UnitFaults {
    static constexpr size_t MAX = 6;
    std::vector<std::string> names;
    bool more = false;
    void add(const std::string& label);
};

// A unit over every station: its runs, and what its failing runs showed.
struct Unit {
    UnitRuns runs;
    // Where its runs were: while all at one station, that station (`station`, and `runs` are its
    // runs there); once at several, each station's runs (`stations`). Views of StationNames.
    std::string_view station;
    uint64_t lines = 0; // bit i: connector line i was involved in a failing run
    // The small fields after it take the room its alignment leaves at its end (8 bytes a unit).
    [[no_unique_address]] LastLine last;
    int8_t incomplete_by = -1; // how the last of the runs without a verdict ended (index in vocabulary::ENDED_BY)
    uint32_t fails = 0;
    uint32_t incomplete = 0;           // loopback runs without a verdict (lost ones too)
    int64_t incomplete_at = INT64_MIN; // the last loopback run without a verdict, by started
    // The operator's last answer on each judged test (by started): bit t of `failed`, fail.
    struct Judged {
        std::array<int64_t, vocabulary::JUDGED_TESTS.size()> at{};
        uint8_t answered = 0, failed = 0;
    };
    // What few units have, each part made at its first use: the runs at each station once at
    // several, the faults, the operator's answers. One pointer for the three keeps the unit that
    // has none (most of a million) small.
    struct Rare {
        std::unique_ptr<std::vector<StationRuns>> stations;
        std::unique_ptr<UnitFaults> faults;
        std::unique_ptr<Judged> judged;
    };
    std::unique_ptr<Rare> rare;
    const std::vector<StationRuns>* stations() const { return rare ? rare->stations.get() : nullptr; }
    const UnitFaults* faults() const { return rare ? rare->faults.get() : nullptr; }
    const Judged* judged() const { return rare ? rare->judged.get() : nullptr; }
    Rare& rare_part() {
        if (!rare) rare = std::make_unique<Rare>();
        return *rare;
    }

    void add_run(std::string_view at, int64_t started, int64_t ended, bool pass, int32_t day);
    // `f(station, runs)` for each station the unit's runs were at.
    template <typename F>
    void for_each_station(F&& f) const {
        if (!stations()) {
            if (runs.attempts) f(station, runs);
            return;
        }
        for (const StationRuns& s : *stations()) f(s.station, s.runs);
    }
    void add_incomplete(int64_t started, int ended_by);
    void add_answer(int64_t started, size_t test, bool fail);
    // `other`'s runs, faults and lines into this unit's; its views must be of the same StationNames.
    void add(Unit&& other);
    // Its views made views of `names`.
    void rename(StationNames& names);
};

// A fault's kind or wire and how many faults of failing runs showed it, by where it was told.
struct FaultCount {
    uint64_t from_faults = 0; // named by the record's faults
    uint64_t from_pins = 0;   // told from failing_pins (a line that names no faults)
    uint64_t count() const { return from_faults + from_pins; }
};

// A run that never ended (ended_by lost).
struct LostRun {
    int64_t started = 0;
    std::string station, serial, test, run_id; // empty: not given
    bool has_serial = false;
    auto key() const { return std::tie(started, station, serial, test, run_id); }
};

// A test line of a unit asked for by --serial, as its history shows it.
struct HistoryRun {
    int64_t started = 0, ended = 0;
    bool has_ended = false;
    std::string serial, station, socket, fixture, operator_name, test, outcome, faults;
    uint32_t file = 0;
    uint64_t line = 0;
    auto key() const { return std::tie(started, station, serial, file, line); }
};

struct StationDayHash {
    size_t operator()(const std::pair<std::string, int32_t>& p) const noexcept;
};
template <typename T>
using ByName = std::unordered_map<std::string, T, StringHash, std::equal_to<>>;

// The processors this process may run on (its affinity, as taskset sets it): the threads a
// count is read and summed up on.
unsigned usable_processors();

class Tally {
public:
    explicit Tally(const Filter& filter);
    // A count that names its stations in `names` too (a reading thread's, to be merged).
    Tally(const Filter& filter, std::shared_ptr<StationNames> names);
    const std::shared_ptr<StationNames>& station_names() const { return names_; }
    Tally(Tally&&) noexcept;
    Tally& operator=(Tally&&) noexcept;
    ~Tally();

    // Counts the lines of `text` (each ended by a newline, the last one perhaps not), the first of
    // which is line `first_line` of input `file`. The bytes after `text` up to `capacity` must be
    // readable (the parser reads ahead): capacity >= text.size() + PADDING, else each line is
    // copied first. Returns the number of the line after the last.
    uint64_t add_lines(std::string_view text, size_t capacity, uint32_t file, uint64_t first_line);
    // The same for text without that room: copied first. For tests and small inputs.
    void add_text(std::string_view text, uint32_t file);
    // A line that is counted as unreadable without being parsed (too long to hold).
    void add_unreadable(uint32_t file, uint64_t line, std::string why);
    // A problem of a file rather than of a line (a file cut short, bytes after its gzip data, a
    // file named like a record that is not one): reported as an unreadable line is, counted
    // among them, but not among the lines.
    void add_file_problem(Unreadable problem);
    // Test lines that are counted go to `sink` too (nullptr: to nothing).
    void set_sink(LineSink* sink) { sink_ = sink; }
    void merge(Tally&& other);
    // merge() in parts, for threads that share one Tally: everything but the units, and then the
    // units of one shard. `other` gives them up.
    void merge_counts(Tally& other);
    void merge_shard(Tally& other, size_t shard);
    // Empty again, as made (the parser and its buffers, and the sink, kept).
    void clear();
    // The units gone and their memory given back on as many threads (UnitTable::give_back): at
    // the process's end, for a count nothing reads again.
    void give_back_units(unsigned threads);

    static constexpr size_t PADDING = LineReader::PADDING;
    static constexpr size_t KEPT_UNREADABLE = 10; // the first so many, by file and line, with why
    static constexpr size_t KEPT_LOST = 1000;     // the first so many lost runs, by started

    uint64_t lines = 0;                       // every line read
    uint64_t filtered_out = 0;                // readable, but outside the filter
    uint64_t unreadable = 0;                  // lines that could not be used, and problems of whole files
    std::vector<Unreadable> first_unreadable; // sorted by file, line and byte
    uint64_t test_lines = 0;
    uint64_t card_missing = 0;
    std::array<uint64_t, vocabulary::ENDED_BY.size()> ended_by{};
    std::array<uint64_t, vocabulary::VERDICTS.size()> verdicts{};
    std::array<uint64_t, vocabulary::ENDED_BY.size()> incomplete_by{}; // loopback runs without a verdict, by ended_by
    // The judged tests' verdicts: pass, fail, none ("operator", or a lost run).
    std::array<std::array<uint64_t, 3>, vocabulary::JUDGED_TESTS.size()> judged{};
    int64_t first_time = INT64_MAX, last_time = INT64_MIN; // of the lines counted, by their started
    // Loopback runs that failed and had no serial: counted by the lines they involve, as units.
    uint64_t failed_runs_without_serial = 0;
    std::array<uint64_t, vocabulary::CONNECTOR_LINES> unnamed_line_fails{};
    uint64_t lost_runs = 0;
    std::vector<LostRun> lost;       // the first KEPT_LOST by LostRun::key
    std::vector<HistoryRun> history; // with --serial: every test line counted

    std::unordered_map<std::pair<std::string, int32_t>, StationDay, StationDayHash> station_days;
    // The units, in shards by their serial, so that the threads merge into a shard each at a time.
    static constexpr size_t SHARDS = 32;
    static size_t shard_of(uint64_t serial_hash) { return serial_hash % SHARDS; }
    struct Shard {
        UnitTable<Unit> units;
    };
    std::array<Shard, SHARDS> shards;
    // The key of a pair of names (a unit at a station, a fixture at a station): the first's
    // length (4 bytes), the first, the second.
    static void station_unit_key(std::string& key, std::string_view station, std::string_view serial);
    static std::string_view station_of_key(const std::string& key);
    static std::string_view second_of_key(const std::string& key);
    ByName<FaultCount> fault_kinds;
    ByName<FaultCount> fault_wires;
    ByName<Yield> operators; // by operator; "" for lines that name none
    ByName<Yield> fixtures;  // by station_unit_key(station, fixture); fixture "" for none
    // The serials whose failing runs showed each wire, per fixture: (station, fixture, wire).
    std::map<std::tuple<std::string, std::string, std::string>, std::set<std::string>> fixture_wires;

private:
    void add_line(std::string_view text, size_t capacity, uint32_t file, uint64_t number);
    bool counted(const Line& line);
    StationDay& station_day(const Line& line, int32_t day);
    Unit* unit_of(const Line& line);
    void count_test(const Line& line, StationDay& day, uint32_t file, uint64_t number);
    void count_loopback(const Line& line, StationDay& day, Unit* unit);
    void count_faults(const Line& line, Unit* unit);
    void keep_history(const Line& line, uint32_t file, uint64_t number);
    void keep_lost(LostRun run);
    void keep_unreadable(Unreadable u);
    Yield& cached(ByName<Yield>& map, std::string& last_key, Yield*& last, std::string_view key);

    std::string_view station_name(std::string_view host);

    const Filter* filter_;
    std::shared_ptr<StationNames> names_;
    std::string_view last_name_; // the station name of the line before
    std::unique_ptr<LineReader> reader_;
    Line line_; // the line being counted, its room kept
    LineSink* sink_ = nullptr;
    // The station-day of the line before: a file's lines are mostly one station's, day by day;
    // the same for its operator and fixture.
    std::string last_station_;
    int32_t last_day_ = 0;
    StationDay* last_station_day_ = nullptr;
    std::string last_operator_, last_fixture_;
    Yield* last_operator_yield_ = nullptr;
    Yield* last_fixture_yield_ = nullptr;
    std::string key_;    // station_unit_key's room
    std::string padded_; // add_text's copy
};

} // namespace report
