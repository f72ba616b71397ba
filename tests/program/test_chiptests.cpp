// SPDX-License-Identifier: GPL-2.0-or-later
// The output walk, the input monitor and the counter test on the chip models; every test at base 0.
#include <string>
#include <vector>

#include "rig.h"

namespace program_tests {
namespace {

using V = std::vector<std::string>;

// One pass's writes to port B of the second chip: ten pairs of 2A then 3F. The two values differ
// in bits 0, 2 and 4 (2A ^ 3F = 15), so those lines go low and high ten times while bits 1, 3 and
// 5 stay high.
const V burst = [] {
    V b;
    for (int i = 0; i < 10; ++i) {
        b.push_back("out E005 2A");
        b.push_back("out E005 3F");
    }
    return b;
}();

// Takes the first list by value and returns it extended, so calls can be nested and a shared list
// such as burst stays unchanged.
V cat(V a, const V& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The output test is run without the loopback fixture: with it, both chips driving would fight.
TEST(OutputTest, WalksTheFirstChipThenTheSecondClearingEachBeforeTheOther) {
    Rig rig("fixture=none");
    Watch watch(rig);
    ioport = BASE;
    rig.tp.keys().press(ESC, esc_at_step(49));
    Outcome o = rig.tp.run(test8255output);
    ASSERT_EQ(o.kind, Outcome::Kind::Returned) << kind_name(o.kind) << " " << o.message;

    auto steps = chunks_by_delay(rig.tp.events()); // steps[k - 1] is step k
    // Forty-nine steps each end in a delay; the fiftieth chunk holds what follows the last delay,
    // which is just the read of ESC.
    ASSERT_EQ(steps.size(), 50u);
    EXPECT_EQ(steps[0], (V{"out E003 80", "out E007 80", "out E000 00", "out E001 00", "out E002 00", "out E004 00",
                           "out E005 00", "out E006 00", "out E000 01", "out E001 00", "out E002 00", "delay 64"}));
    EXPECT_EQ(steps[1], (V{"out E000 02", "out E001 00", "out E002 00", "delay 64"}));
    EXPECT_EQ(steps[8], (V{"out E000 00", "out E001 01", "out E002 00", "delay 64"}));
    EXPECT_EQ(steps[23], (V{"out E000 00", "out E001 00", "out E002 80", "delay 64"}));
    // Step 25 is the change of chip: the first chip's three ports go to 0 before the second chip's
    // first line rises, so two lines are never high together. Step 49 does the same the other way
    // round as the walk wraps.
    EXPECT_EQ(steps[24], (V{"out E000 00", "out E001 00", "out E002 00", "out E004 01", "out E005 00", "out E006 00",
                            "delay 64"}));
    EXPECT_EQ(steps[47], (V{"out E004 00", "out E005 00", "out E006 80", "delay 64"}));
    EXPECT_EQ(steps[48], (V{"out E004 00", "out E005 00", "out E006 00", "out E000 01", "out E001 00", "out E002 00",
                            "delay 64"}));
    EXPECT_EQ(steps[49], (V{"getch 1B"})) << "nothing is written after ESC";

    struct Sample {
        int step;
        const char* counter;
        // Columns count from 1 and the bits start at column 20, after "  Loop: ", eight counter
        // places and " : ". Step 1 raises bit 0, the rightmost, at 20 + 47 = 67; step 8 raises bit
        // 7, at 60.
        int one_col; // where the single '1' of the 48 bits stands
    };
    const Sample samples[] = {{1, "       0", 67},  {8, "       7", 60},  {9, "       8", 59}, {24, "      23", 44},
                              {25, "      24", 43}, {48, "      47", 20}, {49, "      48", 67}};
    for (const Sample& s : samples) {
        SCOPED_TRACE("step " + std::to_string(s.step));
        std::string bits(48, '0');
        bits[static_cast<size_t>(s.one_col - 20)] = '1';
        // The line is drawn before the step's delay, so entry step - 1 shows that same step, with
        // a counter one less than the step number. The 13 blanks fill the row: 19 + 48 + 13 = 80.
        EXPECT_EQ(watch.at_delay[static_cast<size_t>(s.step - 1)],
                  "  Loop: " + std::string(s.counter) + " : " + bits + std::string(13, ' '));
    }
    expect_only_rows_written(rig, {STATUS_ROW});
}

TEST(OutputTest, EscOnTheThirtiethStepLeavesPA2Bit5High) {
    Rig rig("fixture=none");
    Watch watch(rig);
    ioport = BASE;
    rig.tp.keys().press(ESC, esc_at_step(30));
    Outcome o = rig.tp.run(test8255output);
    ASSERT_EQ(o.kind, Outcome::Kind::Returned);
    // The read of ESC must be the last event: a write after it would change the levels and latch
    // checked below.
    EXPECT_EQ(testing_support::describe(rig.tp.events().back()), "getch 1B");
    for (int id = 0; id < sim::LINE_COUNT; ++id) {
        sim::Line l = sim::Line::from_id(id);
        // Comparing each level with "is this PA2.5" checks both sides at once: that line is high
        // and every other one is low.
        EXPECT_EQ(rig.card.level(l), l == line("PA2.5")) << sim::line_name(l);
    }
    EXPECT_EQ(rig.card.ppi(1).latch(0), 0x20);
    EXPECT_EQ(rig.card.ppi(0).mode_word(), MODE_ALL_OUT);
    EXPECT_EQ(rig.card.ppi(1).mode_word(), MODE_ALL_OUT);
    // Step 30 shows counter 29 and raises bit 29, which is 24 + 5, so bit 5 of the second chip's
    // port A. That leaves 18 zeros to its left and 29 to its right.
    EXPECT_EQ(rig.row(STATUS_ROW), "  Loop:       29 : " + std::string(18, '0') + "1" + std::string(29, '0'));
}

TEST(InputMonitor, ReadsTheSixPortsInOrderAndShowsTheSecondChipFirst) {
    // The six ports get six different values, so a port read or shown in another's place changes
    // the result.
    Rig rig("fixture=none,in=PC2:C0,in=PB2:30,in=PA2:0C,in=PC1:03,in=PB1:F0,in=PA1:0F");
    Watch watch(rig);
    ioport = BASE;
    script(rig, {{'a'}, {ESC}});
    Outcome o = rig.tp.run(test8255input);
    ASSERT_EQ(o.kind, Outcome::Kind::Returned);
    const V pass = {"in E002 03", "in E001 F0", "in E000 0F", "in E006 C0", "in E005 30", "in E004 0C"};
    // Each pass reads all six ports before its key, so ESC is taken after a second full set of
    // reads, and that pass shows counter 1.
    V want = cat(cat(cat(cat({"out E003 9B", "out E007 9B"}, pass), {"getch 61"}), pass), {"getch 1B"});
    V seen;
    for (const auto& e : rig.tp.events()) seen.push_back(testing_support::describe(e));
    EXPECT_EQ(seen, want);
    EXPECT_EQ(rig.row(STATUS_ROW), "  Loop:        1 : "
                                   "11000000"
                                   "00110000"
                                   "00001100"
                                   "00000011"
                                   "11110000"
                                   "00001111");
    expect_only_rows_written(rig, {STATUS_ROW});
}

TEST(CounterTest, ProgramsTheCountersThenBurstsOnPB2EveryPass) {
    Rig rig;
    Watch watch(rig);
    ioport = BASE;
    script(rig, {{' '}}); // single step: held after the second pass
    Outcome o = rig.tp.run(test8253);
    ASSERT_EQ(o.kind, Outcome::Kind::WaitingForKey);

    auto passes = chunks_by_delay(rig.tp.events());
    ASSERT_EQ(passes.size(), 3u);
    // The control words 36, 76 and B6 select counters 0, 1 and 2, each with low byte then high
    // byte, mode 3, binary. The 0A and 00 after each are the two bytes of count 10, and their
    // order matters.
    V start = {"out E003 9B", "out E007 89", "out E00B 36", "out E008 0A", "out E008 00", "out E00B 76",
               "out E009 0A", "out E009 00", "out E00B B6", "out E00A 0A", "out E00A 00"};
    EXPECT_EQ(passes[0], cat(cat(start, burst), {"delay 4"}));
    // The second pass has no mode words or counts: the counters are programmed once, and later
    // passes only repeat the burst.
    EXPECT_EQ(passes[1], cat(cat({"getch 20"}, burst), {"delay 4"}));
    // The run stops at a key read that finds no key, so nothing is recorded after the second
    // delay.
    EXPECT_TRUE(passes[2].empty());

    // Held between bursts: PB2 rests at 0x3F.
    EXPECT_EQ(rig.card.ppi(1).latch(1), 0x3F);
    for (int bit = 0; bit < 8; ++bit) {
        std::string name = "PB2." + std::to_string(bit);
        EXPECT_EQ(rig.card.level(line(name.c_str())), bit < 6) << name;
    }

    EXPECT_EQ(rig.row(PROBE_ROW), "  Please use probe to check if OUT0, OUT1, and OUT2 are blinking.");
    EXPECT_EQ(rig.screen().row_text(STATUS_ROW), "  Loop:        1 : " + std::string(61, ' '));
    expect_only_rows_written(rig, {STATUS_ROW, PROBE_ROW});

    // Each counter runs in mode 3 on count 10: high for 5 input clocks, low for 5 (1 MHz clock).
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE("counter " + std::to_string(n));
        const auto& c = rig.card.pit().counter(n);
        EXPECT_TRUE(c.programmed && c.loaded);
        EXPECT_EQ(c.rw, 3);
        EXPECT_EQ(c.mode, 3);
        EXPECT_FALSE(c.bcd);
        EXPECT_EQ(c.count, 10);
    }
    std::vector<std::vector<int>> edges(3);
    bool before[3];
    for (int n = 0; n < 3; ++n) before[n] = rig.card.counter_out(n);
    for (int us = 1; us <= 40; ++us) {
        // One step of 1000 ns is one input clock at 1 MHz, so an edge's index in microseconds is
        // also a clock count.
        rig.tp.clock().advance_ns(1000);
        for (int n = 0; n < 3; ++n) {
            bool now = rig.card.counter_out(n);
            if (now != before[n]) edges[static_cast<size_t>(n)].push_back(us);
            before[n] = now;
        }
    }
    for (int n = 0; n < 3; ++n) {
        const auto& e = edges[static_cast<size_t>(n)];
        // With a change every 5 clocks, 40 clocks hold eight; asking for seven leaves one to
        // spare. Only the gaps between edges are compared, since the first edge depends on where
        // in its period the counter stood.
        ASSERT_GE(e.size(), 7u) << "OUT" << n << " toggles";
        for (size_t i = 1; i < e.size(); ++i) EXPECT_EQ(e[i] - e[i - 1], 5) << "OUT" << n;
    }
}

// No port of the card's block is touched at base 0: the tests return before doing anything.
TEST(BaseZero, EveryTestReturnsAtOnceTouchingNoPortAndPrintingNothing) {
    struct Routine {
        const char* name;
        void (*run)();
    };
    // clang-format off
    const Routine routines[] = {
        {"loopback", test8255loopback}, {"output", test8255output}, {"monitor", test8255input},
        {"counter", test8253},
#if VANTROK_FULL
        {"8 relay 8 photo", test8relay8photo}, {"16 relay", test16relay}, {"16 photo", test16photo},
#endif
    };
    // clang-format on
    for (const Routine& r : routines) {
        SCOPED_TRACE(r.name);
        Rig rig;
        ioport = 0;
        // Both keys must still be queued afterwards, which shows that the routine did not read
        // even one.
        script(rig, {{ESC}, {ESC}});
        // Taken just before the run, so that the comparison covers only what the routine itself
        // does to the screen.
        uint64_t screen_before = rig.screen().generation();
        Outcome o = rig.tp.run(r.run);
        ASSERT_EQ(o.kind, Outcome::Kind::Returned) << kind_name(o.kind) << " " << o.message;
        EXPECT_TRUE(rig.tp.events().empty()) << testing_support::describe(rig.tp.events());
        EXPECT_EQ(rig.tp.keys().pending(), 2u) << "no key is read";
        EXPECT_EQ(rig.screen().generation(), screen_before) << "nothing is printed, the cursor not moved";
    }
}

} // namespace
} // namespace program_tests
