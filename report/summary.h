// SPDX-License-Identifier: GPL-2.0-or-later
// The report's figures, made from a Tally, and the two plain forms of them: the text summary and
// the JSON object. What each figure means is in vantrok-report(1), FIGURES.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "control.h"
#include "tally.h"

namespace report {

// The loopback's figures of a set of lines: all of them, or one station's.
struct Figures {
    Yield yield;
    uint64_t units = 0;
    uint64_t units_first_pass = 0;
    uint64_t units_final_pass = 0;
    uint64_t units_retested = 0;
    uint64_t test_lines = 0;
    uint64_t card_missing = 0;
    std::optional<double> report_yield() const;
    std::optional<double> first_pass_yield() const;
    std::optional<double> final_yield() const;
    std::optional<double> retest_rate() const;
    void add_unit(const UnitRuns& runs);
    void add_units(const Figures& other); // the unit figures alone
};

struct Ranked {
    std::string name;
    FaultCount count;
};

struct FailedUnit {
    std::string serial;
    const Unit* unit = nullptr;
    uint64_t attempts = 0; // the unit's, held here to be sorted by
};

// A unit that left the bench without a PASS, and why.
struct UnitWithoutPass {
    std::string serial;
    const Unit* unit = nullptr;
    std::string why;
};

// A fixture at a station and its loopback runs.
struct FixtureYield {
    std::string station, fixture; // fixture "": lines that name none
    Yield yield;
};

// A wire that failed on so many distinct serials at one fixture that the fixture is suspect.
struct FixtureSuspect {
    std::string station, fixture, wire;
    size_t serials = 0;
};

struct Summary {
    std::vector<std::string> inputs; // as named on the command line, folders expanded
    size_t files = 0;                // of them, the files read
    const Tally* tally = nullptr;
    Figures all;
    std::map<std::string, Figures> stations;
    std::map<int32_t, Yield> days;
    struct Row {
        std::string station;
        int32_t day = 0;
        StationDay counts;
    };
    std::vector<Row> station_days;   // by station, then day
    std::vector<Ranked> fault_kinds; // most frequent first
    std::vector<Ranked> fault_wires;
    std::vector<FailedUnit> failed_units;                          // units with a failing run, most attempts first
    std::vector<UnitWithoutPass> units_without_pass;               // by serial
    std::array<uint64_t, vocabulary::CONNECTOR_LINES> connector{}; // failing units (and unnamed failing runs) per line
    std::map<std::string, Yield> operators;                        // "" for lines that name none
    std::vector<FixtureYield> fixtures;                            // by station, then fixture
    std::vector<FixtureSuspect> fixture_suspects;                  // by station, fixture, wire
    std::vector<const HistoryRun*> history;                        // by started (HistoryRun::key)

    FirstDays first_days; // the units' first days, fleet's and each station's
    Control control;      // made apart from summarise(), by make_control()

    static constexpr size_t SUSPECT_SERIALS = 3; // a wire failing on so many serials at one fixture
};

// `files`: how many of the inputs were read (all of them when not given).
Summary summarise(const Tally& tally, std::vector<std::string> inputs, std::optional<size_t> files = {});

// `key: value` lines, one figure a line.
std::string summary_text(const Summary& s);
// One JSON object with the figures; a newline at its end. `target`: the yield the page colours
// stations against.
std::string summary_json(const Summary& s, double target = 0.95);

// Where an unreadable line or a file's problem is, as the summary says it: "FILE:LINE", "FILE:
// byte N", or "FILE".
std::string unreadable_place(const Summary& s, const Unreadable& u);
// What a unit's last test line was: "loopback pass", "output fail", "loopback lost".
std::string last_line_text(const LastLine& last);

} // namespace report
