// SPDX-License-Identifier: GPL-2.0-or-later
// The count of a set of record lines: per station-day, per unit and per fault, never per line.
// Each reading thread keeps its own Tally; merged, they give the same figures in any order.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vocabulary.h"

namespace report {

// What is counted: lines in [since, until] (milliseconds, inclusive), of these stations and serials.
struct Filter {
    int64_t since = INT64_MIN;
    int64_t until = INT64_MAX;
    std::vector<std::string> stations; // empty: every station
    std::vector<std::string> serials;  // empty: every line, with a serial or not
};

// A line that could not be used, with where and why.
struct Unreadable {
    uint32_t file = 0; // index into the inputs
    uint64_t line = 0; // from 1
    std::string why;
};

// Loopback runs of one station on one day, or of any set of them.
struct Yield {
    uint64_t runs = 0;       // verdict pass or fail
    uint64_t passed = 0;     // verdict pass
    uint64_t incomplete = 0; // verdict incomplete
    uint64_t runs_without_serial = 0;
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
    uint64_t attempts = 0;
    void add(int64_t started, int64_t ended, bool pass);
    void add(const UnitRuns& other);
};

// A unit over every station: its runs, and what its failing runs showed.
struct Unit {
    UnitRuns runs;
    uint64_t fails = 0;
    uint64_t lines = 0;              // bit i: connector line i was involved in a failing run
    std::vector<std::string> faults; // distinct faults ("stuck_low PB1.4-PB2.3"), at most MAX_UNIT_FAULTS
    bool more_faults = false;
    static constexpr size_t MAX_UNIT_FAULTS = 6;
    void add_fault(const std::string& label);
};

// A fault's kind or wire and how many failing runs showed it.
struct FaultCount {
    uint64_t count = 0;
    bool from_pins = false; // told from failing_pins (a record without faults)
};

// Looks a std::string key up by a string_view, without making a string of it.
struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
struct StationDayHash {
    size_t operator()(const std::pair<std::string, int32_t>& p) const noexcept;
};

class Tally;

// Why a line cannot be used, as the count says it ("not JSON: ...", "no \"host\""); empty when it
// can. vantrok-ship takes the same lines as the report.
std::string why_unusable(std::string_view line);

class Tally {
public:
    explicit Tally(const Filter& filter);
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
    void merge(Tally&& other);
    // merge() in parts, for threads that share one Tally: everything but the units, and then the
    // units of one shard. `other` gives them up.
    void merge_counts(Tally& other);
    void merge_shard(Tally& other, size_t shard);
    // Empty again, as made (the parser and its buffers kept).
    void clear();

    static constexpr size_t PADDING = 64;
    static constexpr size_t KEPT_UNREADABLE = 10; // the first so many, by file and line, with why

    uint64_t lines = 0;        // every line read
    uint64_t filtered_out = 0; // readable, but outside the filter
    uint64_t unreadable = 0;
    std::vector<Unreadable> first_unreadable; // sorted by file and line
    uint64_t test_lines = 0;
    uint64_t card_missing = 0;
    std::array<uint64_t, vocabulary::ENDED_BY.size()> ended_by{};
    std::array<uint64_t, vocabulary::VERDICTS.size()> verdicts{};
    std::array<uint64_t, vocabulary::ENDED_BY.size()> incomplete_by{}; // loopback runs without a verdict, by ended_by
    // The judged tests' verdicts: pass, fail, none ("operator").
    std::array<std::array<uint64_t, 3>, vocabulary::JUDGED_TESTS.size()> judged{};
    int64_t first_time = INT64_MAX, last_time = INT64_MIN;
    // Loopback runs that failed and had no serial: counted by the lines they involve, as units.
    uint64_t failed_runs_without_serial = 0;
    std::array<uint64_t, vocabulary::CONNECTOR_LINES> unnamed_line_fails{};

    std::unordered_map<std::pair<std::string, int32_t>, StationDay, StationDayHash> station_days;
    // The units, in shards by their serial, so that the threads merge into a shard each at a time.
    static constexpr size_t SHARDS = 32;
    static size_t shard_of(std::string_view serial) { return StringHash{}(serial) % SHARDS; }
    struct Shard {
        std::unordered_map<std::string, Unit, StringHash, std::equal_to<>> units;
        // Each unit's runs at each station, by station_unit_key().
        std::unordered_map<std::string, UnitRuns, StringHash, std::equal_to<>> station_units;
    };
    std::array<Shard, SHARDS> shards;
    // The key of a unit at a station: the station's length (4 bytes), the station, the serial.
    static void station_unit_key(std::string& key, std::string_view station, std::string_view serial);
    static std::string_view station_of_key(const std::string& key);
    std::unordered_map<std::string, FaultCount> fault_kinds;
    std::unordered_map<std::string, FaultCount> fault_wires;

private:
    struct Parser;
    void add_line(std::string_view line, size_t capacity, uint32_t file, uint64_t number);
    void keep_unreadable(Unreadable u);

    const Filter* filter_;
    std::unique_ptr<Parser> parser_;
    // The station-day of the line before: a file's lines are mostly one station's, day by day.
    std::string last_station_;
    int32_t last_day_ = 0;
    StationDay* last_station_day_ = nullptr;
    std::string key_; // station_unit_key's room
};

} // namespace report
