// SPDX-License-Identifier: GPL-2.0-or-later
// The 8253: control words, low-then-high count load and each mode's OUT level on counted clocks.
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "card.h"
#include "sim_bench.h"

namespace {

using sim_testing::Bench;

constexpr uint64_t NS_PER_S = 1'000'000'000u;

// The first virtual time at which `clocks` input clocks have gone by.
uint64_t time_of_clock(uint64_t clocks, uint32_t hz) { return (clocks * NS_PER_S + hz - 1) / hz; }

// OUT0..OUT2 over `length` clocks from input clock `first` on, as H and L. Virtual time only goes
// forward, so all three are sampled in one sweep.
std::array<std::string, 3> waves(Bench& bench, uint64_t first, int length, uint32_t hz) {
    std::array<std::string, 3> s;
    for (int k = 0; k < length; ++k) {
        bench.clock().set_ns(time_of_clock(first + static_cast<uint64_t>(k), hz));
        for (int n = 0; n < 3; ++n) s[static_cast<size_t>(n)] += bench.card().counter_out(n) ? 'H' : 'L';
    }
    return s;
}

std::string wave(Bench& bench, uint64_t first, int length, uint32_t hz = 1'000'000) {
    return waves(bench, first, length, hz)[0];
}

TEST(Pit, SquareWaveOfCountTenIsFiveClocksHighFiveLowAtTheConfiguredClock) {
    struct Case {
        const char* settings;
        uint32_t hz;
    };
    const Case cases[] = {
        {"", 1'000'000}, {"clock=2000000", 2'000'000}, {"clock=1000", 1000}, {"clock=10000000", 10'000'000}};
    for (const auto& c : cases) {
        Bench bench(c.settings);
        const uint8_t words[] = {CTL_CNT0_SQUARE, CTL_CNT1_SQUARE, CTL_CNT2_SQUARE};
        for (int n = 0; n < 3; ++n) {
            bench.out(CNTCW, words[n]);
            bench.out(static_cast<uint16_t>(CNT0 + n), 0x0A);
            bench.out(static_cast<uint16_t>(CNT0 + n), 0x00);
        }
        // Loaded at time 0; the count enters on the next clock, and then the wave runs.
        const auto first = waves(bench, 0, 31, c.hz);
        for (int n = 0; n < 3; ++n) {
            EXPECT_EQ(first[static_cast<size_t>(n)], "HHHHHHLLLLLHHHHHLLLLLHHHHHLLLLL") << c.settings << " OUT" << n;
        }
        // A second later it is still a 10-clock period, in step.
        EXPECT_EQ(wave(bench, c.hz + 1, 20, c.hz), "HHHHHLLLLLHHHHHLLLLL") << c.settings;
    }
}

TEST(Pit, DefaultClockTogglesAtOneHundredKilohertz) {
    Bench bench;
    bench.out(CNTCW, CTL_CNT0_SQUARE);
    bench.out(CNT0, 0x0A);
    bench.out(CNT0, 0x00);
    // The second millisecond after the load, in half-microsecond steps.
    bench.clock().set_ns(1'000'000);
    int edges = 0;
    bool last = bench.card().counter_out(0);
    for (uint64_t ns = 1'000'500; ns <= 2'000'000; ns += 500) {
        bench.clock().set_ns(ns);
        const bool now = bench.card().counter_out(0);
        edges += now != last;
        last = now;
    }
    EXPECT_EQ(edges, 200); // 100 periods, two edges each
}

struct ModeCase {
    const char* what;
    uint8_t control;
    std::vector<uint8_t> count_bytes;
    std::string wave; // OUT0 from the clock of the writes on, one character per clock
};

TEST(Pit, EachModeShapesOutFromItsCount) {
    // clang-format off
    const ModeCase cases[] = {
        {"mode 3, odd count: one clock longer high", 0x36, {0x05, 0x00}, "HHHHLLHHHLLHHHLL"},
        {"mode 3 through the 11x mode code", 0x3E, {0x04, 0x00}, "HHHLLHHLLHHLL"},
        {"mode 3, low byte only", 0x16, {0x06}, "HHHHLLLHHHLLL"},
        {"mode 3, BCD count 10", 0x37, {0x10, 0x00}, "HHHHHHLLLLLHHHHHLLLLL"},
        {"mode 3, control word and half a count: waiting", 0x36, {0x0A}, "HHHHHHHHHHHH"},
        {"mode 3, control word alone: waiting", 0x36, {}, "HHHHHHHHHHHH"},
        {"mode 0: low until the count runs out, then high", 0x30, {0x03, 0x00}, "LLLLHHHHHHHH"},
        {"mode 0, first byte only: stopped low", 0x30, {0x03}, "LLLLLLLLLLLL"},
        {"mode 2: low for one clock per period", 0x34, {0x04, 0x00}, "HHHHLHHHLHHHL"},
        {"mode 4: one low strobe at the end of the count", 0x38, {0x03, 0x00}, "HHHHLHHHHHHH"},
        {"mode 1 waits for a gate edge that never comes", 0x32, {0x03, 0x00}, "HHHHHHHHHHHH"},
        {"mode 5 likewise", 0x3A, {0x03, 0x00}, "HHHHHHHHHHHH"},
    };
    // clang-format on
    for (const auto& c : cases) {
        Bench bench;
        bench.out(CNTCW, c.control);
        for (uint8_t b : c.count_bytes) bench.out(CNT0, b);
        // The writes took no virtual time here: the count, if whole, enters at clock 1.
        EXPECT_EQ(wave(bench, 0, static_cast<int>(c.wave.size())), c.wave) << c.what;
    }
}

TEST(Pit, ControlWordStopsTheCounterAndCountZeroIsTheLongestCount) {
    Bench bench;
    bench.out(CNTCW, CTL_CNT0_SQUARE);
    bench.out(CNT0, 0x00);
    bench.out(CNT0, 0x00); // 65536
    EXPECT_EQ(wave(bench, 32768, 2), "HL");
    EXPECT_EQ(wave(bench, 65536, 2), "LH");
    bench.out(CNTCW, CTL_CNT0_SQUARE); // a new control word: OUT high, no counting until a count
    EXPECT_EQ(wave(bench, 65540, 40000), std::string(40000, 'H'));
    // The latch command (read/load bits 00) leaves the mode and the count alone.
    bench.out(CNT0, 0x0A);
    bench.out(CNT0, 0x00);
    bench.out(CNTCW, 0x00);
    EXPECT_EQ(bench.card().pit().counter(0).mode, 3);
    EXPECT_EQ(bench.card().pit().counter(0).count, 10);
    EXPECT_TRUE(bench.card().pit().counter(0).loaded);
    // Counters are independent: counter 1 never programmed, counter 2 in its own mode.
    bench.out(CNTCW, 0xB0); // counter 2, mode 0
    EXPECT_EQ(bench.card().pit().counter(0).mode, 3);
    EXPECT_EQ(bench.card().pit().counter(2).mode, 0);
    EXPECT_FALSE(bench.card().pit().counter(1).programmed);
}

} // namespace
