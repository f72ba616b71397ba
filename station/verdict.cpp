// SPDX-License-Identifier: GPL-2.0-or-later
// The loopback's verdict: each step's read against its pattern, per pin and per wire.
#include "verdict.h"

namespace station {

// Compares each loopback read with what was expected and keeps two tallies: failures by the pin
// being stepped, and right or wrong reads by wire. step() feeds both, while diagnostic_read()
// feeds only the wires. The summaries are built from the step counters and the pin tallies, so
// diagnostic reads never change them.
std::string wire_name(int pin, const char* arrow) {
    return machine::line_name(output_line(pin)) + arrow + machine::line_name(input_line(pin));
}

// With correct 0100 and input 0011, the expected 1 is missing and extra_ones is 0011; both faults
// can hold at once.
StepReading read_step(uint32_t input, uint32_t correct) {
    StepReading r;
    r.one_missing = (input & correct) != correct;
    r.extra_ones = input & ~correct;
    return r;
}

void LoopbackVerdict::step(const machine::LoopStep& s) {
    ++steps_;
    if (s.pass == LOOPBACK_PASSES && s.pin == LOOPBACK_PINS - 1) complete_ = true;
    const bool on_a_pin = s.pin >= 0 && s.pin < LOOPBACK_PINS;
    // Runs before the early return for good steps, because a wire's recovery shows only in reads
    // that come out right.
    read_wires(s.output, s.input, on_a_pin ? s.pin : -1);
    const StepReading r = read_step(s.input, s.correct);
    if (r.ok()) return;
    ++failed_;
    // A failure outside the pin range still counts as a failed step but has no pin to be charged
    // to.
    if (!on_a_pin) return;
    Pin& p = pins_[static_cast<size_t>(s.pin)];
    ++p.fails;
    p.one_missing = p.one_missing || r.one_missing;
    p.extra_ones |= r.extra_ones;
}

void LoopbackVerdict::diagnostic_read(uint32_t output, uint32_t input) { read_wires(output, input, -1); }

void LoopbackVerdict::read_wires(uint32_t output, uint32_t input, int loop_pin) {
    for (int q = 0; q < LOOPBACK_PINS; ++q) {
        Wire& w = wires_[static_cast<size_t>(q)];
        const bool driven = output & output_bit(q);
        const bool high = input & input_bit(q);
        ++w.reads;
        const bool wrong = driven != high;
        if (wrong) {
            if (driven) ++w.low_when_driven_high;
            else ++w.high_when_driven_low;
        }
        // Tested after the counters, so the first wrong read itself sets one flag; the other needs
        // a later read of the opposite level.
        if (w.wrong() > 0) {
            if (high) w.read_high_since_wrong = true;
            else w.read_low_since_wrong = true;
        }
        if (loop_pin < 0) continue;
        const uint32_t at = uint32_t{1} << loop_pin;
        if (wrong) {
            w.wrong_at |= at;
            if (!driven) w.extra_at |= at;
        } else if (w.wrong_at & at) {
            // Wrong at pin 5 in one pass and right at pin 5 in a later one is a recovery; right at
            // pin 6 is not.
            w.recovered = true;
        }
    }
}

std::string LoopbackVerdict::pins_summary() const {
    int pins = 0;
    for (const Pin& p : pins_) pins += p.fails > 0 ? 1 : 0;
    return std::to_string(pins) + " of " + std::to_string(LOOPBACK_PINS) + " pins wrong in " + std::to_string(failed_) +
           " of " + std::to_string(steps_) + " steps";
}

std::string LoopbackVerdict::summary() const {
    const std::string total = std::to_string(LOOPBACK_STEPS);
    // Failures are looked at before completeness, so a run that ended early with a failed step
    // says FAIL, not INCOMPLETE.
    if (failed_ == 0) {
        if (complete()) return "PASS " + std::to_string(steps_) + " steps";
        return "INCOMPLETE " + std::to_string(steps_) + " of " + total + " steps";
    }
    std::string pins;
    int count = 0;
    for (int pin = 0; pin < LOOPBACK_PINS; ++pin) {
        const Pin& p = pins_[static_cast<size_t>(pin)];
        if (p.fails == 0) continue;
        std::string what;
        if (p.one_missing) what = "the 1 missing";
        if (p.extra_ones) {
            std::string lines;
            int extras = 0;
            for (int line = 0; line < LOOPBACK_PINS; ++line) {
                // These bits are input line numbers, not pins, so they are named directly without
                // input_line()'s reversal.
                if (!(p.extra_ones >> line & 1)) continue;
                lines += (extras++ ? " " : "") + machine::line_name(machine::Line{1, static_cast<uint8_t>(line)});
            }
            what += std::string(what.empty() ? "" : ", ") + (extras > 1 ? "extra 1s on " : "extra 1 on ") + lines;
        }
        pins += (count++ ? ", " : "") + std::to_string(pin) + " (" + wire_name(pin) + ", " + what + ")";
    }
    return "FAIL " + std::to_string(failed_) + " of " + std::to_string(steps_) + " steps, " +
           (count > 1 ? "pins " : "pin ") + pins;
}

} // namespace station
