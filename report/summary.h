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
    uint64_t count = 0;
    bool from_pins = false;
};

struct FailedUnit {
    std::string serial;
    const Unit* unit = nullptr;
};

struct Summary {
    std::vector<std::string> inputs; // as named on the command line, folders expanded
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
    std::array<uint64_t, vocabulary::CONNECTOR_LINES> connector{}; // failing units (and unnamed failing runs) per line
    FirstDays first_days;                                          // the units' first days, for the control charts
    Control control;                                               // made apart from summarise(), by make_control()
};

Summary summarise(const Tally& tally, std::vector<std::string> inputs);

// `key: value` lines, one figure a line.
std::string summary_text(const Summary& s);
// One JSON object with the figures; a newline at its end.
std::string summary_json(const Summary& s);

} // namespace report
