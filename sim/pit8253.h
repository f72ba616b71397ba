// SPDX-License-Identifier: GPL-2.0-or-later
// The 8253 programmable interval timer: its four registers, three counters on one counted input clock.
#pragma once

#include <array>
#include <cstdint>

#include "backend.h"

namespace sim {

// The counters' outputs are worked out from the clock when asked, not stepped: a counter loaded at
// input clock L shows at clock T the state it reaches after T - L clocks. Their GATE inputs are
// taken as tied high, so modes 1 and 5, which wait for a rising GATE edge, never trigger.
class Pit8253 {
public:
    static constexpr int COUNTERS = 3;
    // The registers as the chip's A1 A0 select them: counters 0, 1 and 2, then the control word.
    static constexpr unsigned CONTROL = 3;

    struct Counter {
        bool programmed = false; // a control word has set its mode (undefined after power-up)
        uint8_t rw = 0;          // 1 low byte only, 2 high byte only, 3 low then high
        uint8_t mode = 0;        // 0..5
        bool bcd = false;
        bool low_byte_next = true; // rw 3: which byte of the count the next write is
        uint8_t pending_low = 0;
        uint16_t count = 0;      // the count register as written
        bool loaded = false;     // a whole count has been written since the control word
        uint64_t load_clock = 0; // the input clock edge at which the count entered the counter
    };

    Pit8253(const machine::Clock& clock, uint32_t clock_hz);

    // A write of register `reg` (its low two bits): a count byte for a counter, or a control word.
    void write(unsigned reg, uint8_t value);
    // A read of register `reg`. The card takes nothing of the 8253 back onto the data bus (its
    // registers are write only there), so a read finds the bus pull-ups: 0xFF whatever the counts.
    uint8_t read(unsigned reg) const;

    // The level of OUTn now.
    bool out(int counter) const;
    const Counter& counter(int n) const { return counters_[static_cast<size_t>(n)]; }
    // Input clock edges since the clock's zero.
    uint64_t clocks_now() const;

private:
    const machine::Clock& clock_;
    uint32_t clock_hz_;
    std::array<Counter, COUNTERS> counters_{};

    void write_control(uint8_t word);
    void write_counter(int counter, uint8_t value);
    void load(Counter& c, uint16_t count);
    static uint32_t effective_count(const Counter& c);
};

} // namespace sim
