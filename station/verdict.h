// SPDX-License-Identifier: GPL-2.0-or-later
// The one verdict of the loopback's steps: what each step's read showed, summed up per pin for the
// summary line and the record, and per wire for the diagnosis.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "backend.h"
#include "cardlines.h"
#include "testplan.h"

namespace station {

// A wire of the loopback fixture, by its pin: output line `pin` of the first chip joined to input
// line 23 - pin of the second.
constexpr machine::Line output_line(int pin) { return machine::Line{0, static_cast<uint8_t>(pin)}; }
constexpr machine::Line input_line(int pin) { return machine::Line{1, static_cast<uint8_t>(LOOPBACK_PINS - 1 - pin)}; }
// The bit of the 24 lines a step writes (LoopStep::output) that drives the pin's wire, and of the
// 24 it reads (LoopStep::input) on which the wire comes back.
constexpr uint32_t output_bit(int pin) { return uint32_t{1} << pin; }
constexpr uint32_t input_bit(int pin) { return uint32_t{1} << (LOOPBACK_PINS - 1 - pin); }
constexpr uint32_t ALL_LINES = (uint32_t{1} << LOOPBACK_PINS) - 1;
// "PB1.4 -> PB2.3", or with another arrow ("PB1.4->PB2.3").
std::string wire_name(int pin, const char* arrow = " -> ");

// What one step's read shows against what it expected.
struct StepReading {
    bool one_missing = false; // an expected 1 read 0
    uint32_t extra_ones = 0;  // input lines that read 1 where 0 was expected
    bool ok() const { return !one_missing && extra_ones == 0; }
};
StepReading read_step(uint32_t input, uint32_t correct);

// The loopback's steps summed up.
class LoopbackVerdict {
public:
    // The failing steps of one pin.
    struct Pin {
        uint64_t fails = 0;
        bool one_missing = false;
        uint32_t extra_ones = 0; // input lines, other than the expected one, that read 1
    };
    // What one wire's input line read, over the loopback and any step of the diagnosis after it.
    struct Wire {
        uint64_t reads = 0;
        uint64_t low_when_driven_high = 0; // its 1 missing
        uint64_t high_when_driven_low = 0; // an extra 1 on it
        uint32_t extra_at = 0;             // the pins at whose loopback steps it read an extra 1
        bool read_high_since_wrong = false;
        bool read_low_since_wrong = false;
        // At some pin's loopback steps it read wrong, then right again at a later one: the same
        // step does not give the same read every pass.
        bool recovered = false;
        uint32_t wrong_at = 0; // the pins at whose loopback steps it has read wrong
        uint64_t wrong() const { return low_when_driven_high + high_when_driven_low; }
    };

    void step(const machine::LoopStep& s);
    // A read of the diagnosis: `output` driven on the first chip, `input` read on the second.
    void diagnostic_read(uint32_t output, uint32_t input);

    uint64_t steps() const { return steps_; }
    uint64_t failed() const { return failed_; }
    // The loopback's last pin of its last pass was done.
    bool complete() const { return complete_; }
    const Pin& pin(int p) const { return pins_[static_cast<size_t>(p)]; }
    const Wire& wire(int p) const { return wires_[static_cast<size_t>(p)]; }
    // "PASS 2400 steps", "FAIL 100 of 2400 steps, pin 12 (PB1.4 -> PB2.3, the 1 missing)", or, for a
    // run that ended early with no Error, "INCOMPLETE 37 of 2400 steps".
    std::string summary() const;
    // The failing pins and steps counted, for a screen read from a step away: "23 of 24 pins wrong
    // in 2300 of 2400 steps" (the summary names them all).
    std::string pins_summary() const;

private:
    void read_wires(uint32_t output, uint32_t input, int loop_pin);

    std::array<Pin, LOOPBACK_PINS> pins_{};
    std::array<Wire, LOOPBACK_PINS> wires_{};
    uint64_t steps_ = 0;
    uint64_t failed_ = 0;
    bool complete_ = false;
};

} // namespace station
