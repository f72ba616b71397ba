// SPDX-License-Identifier: GPL-2.0-or-later
// The 8253 model: register decoding, control words, count loading and each mode's OUT level as a function of clocks.
#include "pit8253.h"

namespace sim {

namespace {
constexpr uint64_t NS_PER_S = 1'000'000'000u;
constexpr uint8_t RW_LATCH = 0; // counter latch command: the mode stays as it was
constexpr uint8_t RW_LOW = 1;
constexpr uint8_t RW_HIGH = 2;
constexpr uint8_t RW_LOW_HIGH = 3;
constexpr unsigned REGISTER_MASK = 0x03;         // A1 A0
constexpr uint8_t NOTHING_DRIVES_THE_BUS = 0xFF; // the data bus pull-ups

// Whether OUT is high between the control word and the counter's first clock of counting.
bool initial_out(uint8_t mode) { return mode != 0; }
} // namespace

Pit8253::Pit8253(const machine::Clock& clock, uint32_t clock_hz) : clock_(clock), clock_hz_(clock_hz) {}

uint64_t Pit8253::clocks_now() const {
    // Split so that the product stays inside 64 bits for any run length at up to 10 MHz.
    const uint64_t ns = clock_.now_ns();
    return ns / NS_PER_S * clock_hz_ + ns % NS_PER_S * clock_hz_ / NS_PER_S;
}

void Pit8253::write(unsigned reg, uint8_t value) {
    const unsigned r = reg & REGISTER_MASK;
    if (r == CONTROL) write_control(value);
    else write_counter(static_cast<int>(r), value);
}

uint8_t Pit8253::read(unsigned) const { return NOTHING_DRIVES_THE_BUS; }

void Pit8253::write_control(uint8_t word) {
    const int select = word >> 6;
    if (select == 3) return; // not a command on the 8253 (the 8254 reads back here)
    Counter& c = counters_[static_cast<size_t>(select)];
    const uint8_t rw = (word >> 4) & 0x03;
    // Latched counts could only be read back through the write-only counter ports.
    if (rw == RW_LATCH) return;
    uint8_t mode = (word >> 1) & 0x07;
    if (mode > 5) mode -= 4; // 110 and 111 are modes 2 and 3
    c = Counter{};
    c.programmed = true;
    c.rw = rw;
    c.mode = mode;
    c.bcd = word & 0x01;
}

void Pit8253::write_counter(int counter, uint8_t value) {
    Counter& c = counters_[static_cast<size_t>(counter)];
    if (!c.programmed) return; // no read/load format yet: the byte has no defined meaning
    switch (c.rw) {
    case RW_LOW: load(c, value); break;
    case RW_HIGH: load(c, static_cast<uint16_t>(value << 8)); break;
    case RW_LOW_HIGH:
        if (c.low_byte_next) {
            c.pending_low = value;
            c.low_byte_next = false;
            // In mode 0 the first byte of a new count stops the counter until the second arrives.
            if (c.mode == 0) c.loaded = false;
        } else {
            c.low_byte_next = true;
            load(c, static_cast<uint16_t>(value << 8 | c.pending_low));
        }
        break;
    default: break;
    }
}

void Pit8253::load(Counter& c, uint16_t count) {
    // A new count enters the counter on the next clock edge. In modes 2 and 3 a real chip waits for
    // the end of the current period; restarting at once differs only for a count rewritten while
    // running, which the program never does.
    c.count = count;
    c.loaded = true;
    c.load_clock = clocks_now() + 1;
}

uint32_t Pit8253::effective_count(const Counter& c) {
    if (c.bcd) {
        // Four decimal digits; 0 stands for 10000. Nibbles above 9 have no defined meaning and are
        // taken at face value.
        const uint32_t n =
            (c.count >> 12 & 0xF) * 1000u + (c.count >> 8 & 0xF) * 100u + (c.count >> 4 & 0xF) * 10u + (c.count & 0xF);
        return n == 0 ? 10000u : n;
    }
    return c.count == 0 ? 65536u : c.count;
}

bool Pit8253::out(int counter) const {
    const Counter& c = counters_[static_cast<size_t>(counter)];
    if (!c.programmed) return true; // undefined after power-up; the model shows high
    const uint64_t now = clocks_now();
    if (!c.loaded || now < c.load_clock) return initial_out(c.mode);
    const uint64_t elapsed = now - c.load_clock; // clocks counted since the count entered
    const uint64_t n = effective_count(c);
    switch (c.mode) {
    case 0: return elapsed >= n;              // interrupt on terminal count: high from zero on
    case 2: return elapsed % n != n - 1;      // rate generator: low for the clock at count 1
    case 3: return elapsed % n < (n + 1) / 2; // square wave: high for ceil(N/2), low for floor(N/2)
    case 4: return elapsed != n;              // software strobe: low for the clock at count 0
    default: return true;                     // modes 1 and 5 wait for a GATE edge that never comes
    }
}

} // namespace sim
