// SPDX-License-Identifier: GPL-2.0-or-later
// The wires: loopback pairs both ways, floating inputs, faults on the wires, levels from outside.
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "card.h"
#include "sim_bench.h"

namespace {

using sim_testing::Bench;

using Access = std::pair<uint16_t, uint8_t>; // register offset, value

// One wiring situation: settings for the card, a control word for either chip, then writes and the
// values expected from the reads. Offsets count from the card's base.
struct WireCase {
    const char* what;
    const char* settings;
    uint8_t cw1, cw2;
    std::vector<Access> writes;
    std::vector<Access> reads; // value expected
};

constexpr uint8_t OUT = MODE_ALL_OUT, IN = MODE_ALL_IN;

TEST(Wiring, LevelsFollowDriversFixtureFaultsAndOutsideLevels) {
    // clang-format off
    const WireCase cases[] = {
        {"loopback: PA1 bit 0 answers on PC2 bit 7", "", OUT, IN, {{PA1, 0x01}}, {{PA2, 0x00}, {PB2, 0x00}, {PC2, 0x80}}},
        {"loopback the other way: PA2 bit 0 answers on PC1 bit 7", "", IN, OUT, {{PA2, 0x01}},
         {{PA1, 0x00}, {PB1, 0x00}, {PC1, 0x80}}},
        {"nothing drives: every input floats high", "", IN, IN, {},
         {{PA1, 0xFF}, {PB1, 0xFF}, {PC1, 0xFF}, {PA2, 0xFF}, {PB2, 0xFF}, {PC2, 0xFF}}},
        {"no fixture: outputs reach no input", "fixture=none", OUT, IN, {{PA1, 0}, {PB1, 0}, {PC1, 0}},
         {{PA2, 0xFF}, {PB2, 0xFF}, {PC2, 0xFF}}},
        {"stuck0 holds its wire low against a high driver", "fault=stuck0:PB2.3", OUT, IN, {{PB1, 0xFF}},
         {{PB2, 0xF7}, {PB1, 0xFF}}},
        {"stuck0 at the driving end is the same wire", "fault=stuck0:PB1.4", OUT, IN, {{PB1, 0xFF}}, {{PB2, 0xF7}}},
        {"stuck1 holds its wire high against a low driver", "fault=stuck1:PB2.3", OUT, IN, {{PB1, 0x00}},
         {{PB2, 0x08}}},
        {"open input pin reads high", "fault=open:PB2.3", OUT, IN, {{PB1, 0x00}}, {{PB2, 0x08}}},
        {"open output pin leaves its wire floating", "fault=open:PB1.4", OUT, IN, {{PB1, 0x00}}, {{PB2, 0x08}}},
        {"open output pin still reads back its latch", "fault=open:PB1.4", OUT, IN, {{PB1, 0x10}},
         {{PB1, 0x10}, {PB2, 0x08}}},
        {"short: one low driver pulls both wires low", "fault=short:PB2.3+PB2.4", OUT, IN, {{PB1, 0x10}},
         {{PB2, 0x00}}},
        {"short: both high read high", "fault=short:PB2.3+PB2.4", OUT, IN, {{PB1, 0x18}}, {{PB2, 0x18}}},
        {"short of two outputs that fight", "fault=short:PA1.0+PA1.1", OUT, IN, {{PA1, 0x01}},
         {{PC2, 0x00}, {PA1, 0x01}}},
        {"short across the chips without the fixture", "fixture=none fault=short:PA1.5+PC2.2", OUT, IN,
         {{PA1, 0x00}}, {{PC2, 0xFB}}},
        {"a stuck wire holds what it is shorted to", "fault=stuck1:PA2.0 fault=short:PA2.0+PA2.1", OUT, IN,
         {{PC1, 0x00}}, {{PA2, 0x03}}},
        {"shorted to both rails reads low", "fault=stuck0:PA2.0 fault=stuck1:PA2.1 fault=short:PA2.0+PA2.1", OUT,
         IN, {{PC1, 0xFF}}, {{PA2, 0xFC}}},
        {"in= drives undriven inputs", "fixture=none in=PA2:0F", IN, IN, {}, {{PA2, 0x0F}, {PB2, 0xFF}, {PA1, 0xFF}}},
        {"in= drives the whole wire, fixture partners too", "in=PC2:0F", IN, IN, {}, {{PC2, 0x0F}, {PA1, 0xF0}}},
        {"a chip output wins over in=", "in=PC2:00", OUT, IN, {{PA1, 0x0F}}, {{PC2, 0xF0}}},
        {"an output port ignores in= on its own lines", "fixture=none in=PB1:00", OUT, IN, {{PB1, 0xC3}},
         {{PB1, 0xC3}}},
        {"in= does not reach an open pin", "fixture=none in=PA2:00 fault=open:PA2.7", IN, IN, {}, {{PA2, 0x80}}},
    };
    // clang-format on
    for (const auto& c : cases) {
        // A new card per case, so latches, directions and faults do not carry over from the case
        // before.
        Bench bench(c.settings);
        // Directions come before the data, so the writes of a case go to ports that already drive
        // or listen as the case describes.
        bench.out(CW1, c.cw1);
        bench.out(CW2, c.cw2);
        for (auto [offset, value] : c.writes) bench.out(offset, value);
        for (auto [offset, want] : c.reads)
            EXPECT_EQ(int(bench.in(offset)), int(want)) << c.what << ", offset " << offset;
    }
}

// Raises each line of one chip alone and reads the other chip.
uint32_t read_chip(Bench& bench, int chip) {
    // The three ports of a chip sit at consecutive offsets, A, B, C. Port A becomes the low byte,
    // so bit n of the result is line n in the numbering of sim::Line.
    const uint16_t base = chip == 0 ? PA1 : PA2;
    return uint32_t{bench.in(base)} | uint32_t{bench.in(static_cast<uint16_t>(base + 1))} << 8 |
           uint32_t{bench.in(static_cast<uint16_t>(base + 2))} << 16;
}

// The counterpart of read_chip, with the same bit order: 1 << 11 is 0x000800 and writes 00, 08, 00
// to ports A, B and C. The ports change one after another, so read only after the third write.
// Bits above 23 are dropped.
void write_chip(Bench& bench, int chip, uint32_t x) {
    const uint16_t base = chip == 0 ? PA1 : PA2;
    bench.out(base, static_cast<uint8_t>(x));
    bench.out(static_cast<uint16_t>(base + 1), static_cast<uint8_t>(x >> 8));
    bench.out(static_cast<uint16_t>(base + 2), static_cast<uint8_t>(x >> 16));
}

// A single high line must come back as a single high line, mirrored: n = 0 gives 0x800000 (PC bit
// 7), n = 11 gives 0x001000 (PB bit 4). The outer loop swaps which chip drives.
TEST(Wiring, LoopbackJoinsLineNToLineTwentyThreeMinusNBothWays) {
    for (int from = 0; from < 2; ++from) {
        Bench bench;
        bench.out(from == 0 ? CW1 : CW2, OUT);
        bench.out(from == 0 ? CW2 : CW1, IN);
        for (int n = 0; n < 24; ++n) {
            write_chip(bench, from, 1u << n);
            EXPECT_EQ(read_chip(bench, 1 - from), 0x800000u >> n) << "from chip " << from << " line " << n;
        }
    }
}

// The pins of a 24-step walk (one output line of the first chip high per step) whose read of the
// second chip differs from the fixture's pattern.
uint32_t failing_pins(const std::string& settings) {
    Bench bench(settings);
    bench.out(CW1, OUT);
    bench.out(CW2, IN);
    uint32_t failing = 0;
    for (int i = 0; i < 24; ++i) {
        write_chip(bench, 0, 1u << i);
        // Compares all 24 bits, so a step fails for an extra 1 as well as for a missing one. That
        // is why a wire held high fails the steps of the other pins.
        if (read_chip(bench, 1) != (0x800000u >> i)) failing |= 1u << i;
    }
    return failing;
}

TEST(Wiring, EachSingleFaultBreaksExactlyThePinsOfItsWires) {
    constexpr uint32_t ALL = 0xFFFFFF;
    for (int id = 0; id < sim::LINE_COUNT; ++id) {
        const sim::Line line = sim::Line::from_id(id);
        const std::string name = sim::line_name(line);
        // The output pin of the first chip on this line's wire.
        const int pin = line.chip == 0 ? line.index : 23 - line.index;
        // A wire held low is noticed only in the step that should raise it, since it is low in the
        // other 23 anyway. For PB2.3 the pin is 23 - 11 = 12 and the result is 0x001000.
        EXPECT_EQ(failing_pins("fault=stuck0:" + name), 1u << pin) << name;
        // A wire held high looks right in its own step and adds a wrong 1 to the other 23. For pin
        // 12 that gives 0xFFEFFF.
        EXPECT_EQ(failing_pins("fault=stuck1:" + name), ALL & ~(1u << pin)) << name;
        // Same result as stuck high, whichever end is cut: a cut input floats high by itself, and
        // a cut output leaves the wire undriven, which also reads high.
        EXPECT_EQ(failing_pins("fault=open:" + name), ALL & ~(1u << pin)) << name;
    }
    for (int chip = 0; chip < 2; ++chip) {
        // Stops at 22 because a case takes a line and its neighbour index + 1, and the last line
        // is 23.
        for (int index = 0; index < 23; ++index) {
            const sim::Line a{static_cast<uint8_t>(chip), static_cast<uint8_t>(index)};
            const sim::Line b{static_cast<uint8_t>(chip), static_cast<uint8_t>(index + 1)};
            // Translates both lines to output pins of the first chip. On the second chip the order
            // is mirrored: PA2.0 and PA2.1 belong to pins 23 and 22.
            const int pa = chip == 0 ? index : 23 - index;
            const int pb = chip == 0 ? index + 1 : 22 - index;
            const std::string fault = "fault=short:" + sim::line_name(a) + "+" + sim::line_name(b);
            // In the step of either pin the other one drives low and pulls both wires down, so the
            // expected 1 is missing. In the remaining steps both wires are low as they should be,
            // so exactly two pins fail.
            EXPECT_EQ(failing_pins(fault), (1u << pa) | (1u << pb)) << fault;
        }
    }
    EXPECT_EQ(failing_pins(""), 0u);
    // Without the fixture the inputs float high and read 0xFFFFFF, which matches no step of the
    // walk.
    EXPECT_EQ(failing_pins("fixture=none"), ALL);
}

} // namespace
