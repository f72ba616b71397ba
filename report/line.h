// SPDX-License-Identifier: GPL-2.0-or-later
// One record line read and checked: every field the record's schema types is checked where it is
// present, a key given twice is refused, and what a line of each kind must hold is there. The one
// place that says whether a line can be used, for every reader of lines (a file's blocks on any
// thread); what the count does with a line is tally.cpp's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vocabulary.h"

namespace report {

// A failing run's fault, as the record names it or as its failing pins show it.
struct RunFault {
    std::string kind;
    std::vector<std::string> wires; // "PB1.4-PB2.3"
    uint64_t lines = 0;             // bit i: connector line i is involved
    bool from_pins = false;
    std::string label() const; // "stuck_low PB1.4-PB2.3"
};

// The fields of a usable line. The views point into the line's text or the parser's document and
// hold until the next line is read.
struct Line {
    bool is_test = false;  // else a card_missing line
    int64_t started = 0;   // a test line's started, a card_missing line's time
    int64_t ended = 0;     // a test line's ended; a lost run has none
    std::string_view host; // the station
    std::string_view serial, operator_name, fixture, socket, run_id, program, version, message;
    bool has_serial = false, has_operator = false, has_fixture = false, has_socket = false, has_run_id = false;
    const vocabulary::Test* test = nullptr; // nullptr: a card_missing line, or a lost run of no test yet
    int ended_by = -1;                      // index in vocabulary::ENDED_BY
    int verdict = -1;                       // index in vocabulary::VERDICTS; -1: none (a lost run)
    int64_t steps = -1, duration = -1;      // -1: absent or null
    std::vector<RunFault> faults;           // a failing loopback's, by name or from the pins

    bool loopback() const { return test && test->name == vocabulary::LOOPBACK; }
    bool lost() const { return ended_by == static_cast<int>(vocabulary::EndedBy::Lost); }
    bool has_verdict(vocabulary::Verdict v) const { return verdict == static_cast<int>(v); }
    // A loopback whose one fault is no_fixture: the station's problem, not the card's.
    bool fixture_fault() const;
    // The index of a judged test in vocabulary::JUDGED_TESTS, or -1.
    int judged_index() const;
};

class LineReader {
public:
    LineReader();
    ~LineReader();
    LineReader(LineReader&&) noexcept;
    LineReader& operator=(LineReader&&) noexcept;

    // Reads `text` (one line without its newline) into `out`; false, with why, when the line
    // cannot be used. The `capacity` bytes from text.data() must be readable (the parser reads
    // ahead): with capacity < text.size() + PADDING the line is copied first.
    bool read(std::string_view text, size_t capacity, Line& out, std::string& why);

    static constexpr size_t PADDING = 64;

private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
};

// Why a line (without its newline) cannot be used, as the count says it ("not JSON: ...", "no
// \"host\""); empty when it can. vantrok-ship takes the lines the report takes: it asks this.
std::string why_unusable(std::string_view line);

} // namespace report
