// SPDX-License-Identifier: GPL-2.0-or-later
// The 8255 chips: mode-set words, latches, port C halves and bit set/reset, read-back against lines.
#include <gtest/gtest.h>

#include "card.h"
#include "ppi8255.h"
#include "sim_bench.h"

namespace {

using sim_testing::Bench;
using sim_testing::line;

TEST(Ppi, ModeSetClearsEveryOutputLatch) {
    Bench bench;
    bench.out(CW1, MODE_ALL_OUT);
    bench.out(PA1, 0x5A);
    bench.out(PB1, 0xA5);
    bench.out(PC1, 0xFF);
    EXPECT_TRUE(bench.card().level(line("PA1.1")));
    bench.out(CW1, MODE_ALL_OUT); // the same word again still clears
    for (uint16_t p : {PA1, PB1, PC1}) EXPECT_EQ(bench.in(p), 0x00) << p;
    EXPECT_FALSE(bench.card().level(line("PA1.1")));
    EXPECT_FALSE(bench.card().level(line("PC1.7")));
    // The other chip is untouched by this chip's mode word.
    EXPECT_EQ(bench.card().ppi(1).mode_word(), 0x9B);
}

TEST(Ppi, OutputsReadTheirLatchAndInputsReadTheirLines) {
    // No fixture: input lines float high unless driven from outside.
    Bench bench("fixture=none in=PB1:3C fault=stuck0:PA1.0");
    bench.out(CW1, 0x8A); // A out, C upper in, B in, C lower out
    bench.out(PA1, 0x01);
    bench.out(PC1, 0x5A);
    // The stuck line holds the wire low, but the chip reads back what it latched.
    EXPECT_EQ(bench.in(PA1), 0x01);
    EXPECT_FALSE(bench.card().level(line("PA1.0")));
    EXPECT_EQ(bench.in(PB1), 0x3C);        // from outside
    EXPECT_EQ(bench.in(PC1), 0xF0 | 0x0A); // upper half the floating lines, lower half the latch
    EXPECT_TRUE(bench.card().level(line("PC1.1")));
    EXPECT_FALSE(bench.card().level(line("PC1.0")));
}

TEST(Ppi, BitSetResetChangesOnePortCLatchBit) {
    Bench bench("fixture=none");
    bench.out(CW2, MODE_ALL_OUT);
    bench.out(PC2, 0x10);
    bench.out(CW2, 0x07); // set bit 3
    bench.out(CW2, 0x0F); // set bit 7
    bench.out(CW2, 0x08); // reset bit 4
    bench.out(CW2, 0x01); // set bit 0
    bench.out(CW2, 0x00); // reset bit 0
    EXPECT_EQ(bench.in(PC2), 0x88);
    EXPECT_EQ(bench.card().ppi(1).latch(2), 0x88);
    EXPECT_EQ(bench.card().ppi(1).mode_word(), MODE_ALL_OUT); // BSR is not a mode word
    EXPECT_TRUE(bench.card().level(line("PC2.7")));
    EXPECT_FALSE(bench.card().level(line("PC2.4")));
    EXPECT_EQ(bench.in(PA2), 0x00); // ports A and B keep their latches
}

TEST(Ppi, ModeOneAndTwoWordsSetDirectionsAsModeZero) {
    struct Case {
        uint8_t word;
        uint8_t pa, pb, pc; // read after writing 0x11, 0x22, 0x33 with nothing on the lines
    };
    // clang-format off
    const Case cases[] = {
        {0xA0, 0x11, 0x22, 0x33}, // group A mode 1, everything out
        {0xC4, 0x11, 0x22, 0x33}, // group A mode 2, group B mode 1
        {0xB6, 0xFF, 0xFF, 0x33}, // A and B in, C out
        {0x93, 0xFF, 0xFF, 0x3F}, // A in, C upper out, B in, C lower in
    };
    // clang-format on
    for (const auto& c : cases) {
        Bench bench("fixture=none");
        bench.out(CW1, c.word);
        bench.out(PA1, 0x11);
        bench.out(PB1, 0x22);
        bench.out(PC1, 0x33);
        EXPECT_EQ(bench.in(PA1), c.pa) << int(c.word);
        EXPECT_EQ(bench.in(PB1), c.pb) << int(c.word);
        EXPECT_EQ(bench.in(PC1), c.pc) << int(c.word);
    }
}

// The chip alone, as the card uses it: what it drives follows the mode word and the latches, and
// a port read takes the given pin levels on its inputs only.
TEST(Ppi, ChipDrivesItsOutputsAndReadsTheGivenLevelsOnItsInputs) {
    sim::Ppi8255 ppi;
    EXPECT_EQ(ppi.drive().outputs, 0u) << "everything is an input after reset";
    ppi.write(sim::Ppi8255::CONTROL, 0x8A); // A out, C upper in, B in, C lower out
    ppi.write(sim::Ppi8255::PORT_A, 0x81);
    ppi.write(sim::Ppi8255::PORT_B, 0xFF); // latched, not driven
    ppi.write(sim::Ppi8255::PORT_C, 0x5A);
    const sim::Ppi8255::Drive d = ppi.drive();
    EXPECT_EQ(d.outputs, 0x0F00FFu);
    EXPECT_EQ(d.high, 0x0A0081u);
    EXPECT_EQ(ppi.drive(7), true);
    EXPECT_EQ(ppi.drive(1), false);
    EXPECT_EQ(ppi.drive(8), std::nullopt);
    const sim::Ppi8255::Pins sensed = 0xC3A500; // what the wires give: B A5, C upper C
    EXPECT_EQ(ppi.read(sim::Ppi8255::PORT_A, sensed), 0x81);
    EXPECT_EQ(ppi.read(sim::Ppi8255::PORT_B, sensed), 0xA5);
    EXPECT_EQ(ppi.read(sim::Ppi8255::PORT_C, sensed), 0xCA);
    EXPECT_EQ(ppi.read(sim::Ppi8255::CONTROL, sensed), 0xFF);
}

} // namespace
