// SPDX-License-Identifier: GPL-2.0-or-later
// The loopback test on the simulated fixture: a whole good run, and the verdicts under single faults.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "rig.h"

namespace program_tests {
namespace {

constexpr int PINS = 24;
constexpr int PASSES = 100;
constexpr int VERDICT_COL = 74; // the seven verdict characters end in column 80

// The status line of a step whose reads gave `input`, as it must stand from column 3.
std::string loopback_line(int pass, int pin, uint32_t input, const char* verdict) {
    uint32_t out = uint32_t{1} << pin;
    uint32_t correct = uint32_t{0x800000} >> pin;
    char buf[96];
    std::snprintf(buf, sizeof buf, "Loop: %3d  Testing Pin:%2d  Output: %06X  Input:%06X  Correct:%06X%s", pass, pin,
                  out, input, correct, verdict);
    return buf;
}

std::string verdict_of(const std::string& row80) { return row80.substr(VERDICT_COL - 1, 7); }

TEST(Loopback, GoodFixturePassesAllStepsThenPromptsAndOneKeyReturnsToTheMenu) {
    Rig rig;
    Watch watch(rig);
    rig.tp.press({'1'});
    // Due long after the 2,400 steps of 64 ms, so that no pending-key check sees it.
    rig.tp.keys().press_at('k', 200'000'000'000ull);
    rig.tp.press({27}); // the menu's, after the redraw
    Outcome o = rig.menu();
    ASSERT_EQ(o.kind, Outcome::Kind::Returned) << kind_name(o.kind) << " " << o.message;
    EXPECT_EQ(o.status, 0);

    // A step's line stays on screen through the next step's delay; the last one through the prompt.
    ASSERT_EQ(watch.at_delay.size(), size_t{PASSES * PINS});
    EXPECT_EQ(watch.at_delay[1], "  Loop:   1  Testing Pin: 0  Output: 000001  Input:800000  Correct:800000  OK   ");
    for (int k = 1; k < PASSES * PINS; ++k) {
        int pass = (k - 1) / PINS + 1, pin = (k - 1) % PINS;
        ASSERT_EQ(watch.at_delay[static_cast<size_t>(k)],
                  "  " + loopback_line(pass, pin, uint32_t{0x800000} >> pin, "  OK   "))
            << "pass " << pass << " pin " << pin;
    }

    // No step held: the only keys read are the menu's '1', the prompt's key and the menu's ESC.
    EXPECT_EQ(waits_and_keys(rig.tp.events()), "k31 d64*2400 k6B k1B");
    ASSERT_EQ(watch.at_key.size(), 3u);
    const machine::Screen& prompt = watch.at_key[1];
    EXPECT_EQ(prompt.row_trimmed(STATUS_ROW),
              "  Loop: 100  Testing Pin:23  Output: 800000  Input:000001  Correct:000001  OK");
    EXPECT_EQ(prompt.row_trimmed(PROMPT_ROW), "  Press any key when ready");
    EXPECT_EQ(testing_support::count_bios_calls(rig.tp.events(), 0xB101), 2u)
        << "the menu is detected and drawn again after the prompt";
}

TEST(Loopback, LastStepAndPromptStandAtTheirRows) {
    Rig rig;
    Watch watch(rig);
    ioport = BASE;
    Outcome o = rig.tp.run(test8255loopback); // no key: it runs all passes and waits at the prompt
    ASSERT_EQ(o.kind, Outcome::Kind::WaitingForKey) << kind_name(o.kind) << " " << o.message;
    EXPECT_EQ(rig.row(STATUS_ROW), "  Loop: 100  Testing Pin:23  Output: 800000  Input:000001  Correct:000001  OK");
    EXPECT_EQ(rig.row(PROMPT_ROW), "  Press any key when ready");
    EXPECT_EQ(rig.screen().cursor_col(), 27);
    EXPECT_EQ(rig.screen().cursor_row(), PROMPT_ROW);
    expect_only_rows_written(rig, {STATUS_ROW, PROMPT_ROW});
}

// The first steps' accesses, and the 9th and 17th, where the raised line moves to port B and C.
TEST(Loopback, PortSequenceOfTheFirstSteps) {
    Rig rig;
    Watch watch(rig);
    ioport = BASE;
    rig.tp.keys().press(27, 16 * 64 + 32); // read at the end of the 17th step
    Outcome o = rig.tp.run(test8255loopback);
    ASSERT_EQ(o.kind, Outcome::Kind::WaitingForKey);
    std::vector<std::string> seen;
    for (const auto& e : rig.tp.events()) seen.push_back(testing_support::describe(e));
    auto step = [&](int k) { // 7 accesses a step after the two mode words; no key is read before
        auto from = seen.begin() + 2 + 7 * (k - 1);
        return std::vector<std::string>(from, from + 7);
    };
    std::vector<std::string> start(seen.begin(), seen.begin() + 2);
    EXPECT_EQ(start, (std::vector<std::string>{"out E003 80", "out E007 9B"}));
    using V = std::vector<std::string>;
    EXPECT_EQ(step(1),
              (V{"out E000 01", "out E001 00", "out E002 00", "delay 64", "in E004 00", "in E005 00", "in E006 80"}));
    EXPECT_EQ(step(2),
              (V{"out E000 02", "out E001 00", "out E002 00", "delay 64", "in E004 00", "in E005 00", "in E006 40"}));
    EXPECT_EQ(step(9),
              (V{"out E000 00", "out E001 01", "out E002 00", "delay 64", "in E004 00", "in E005 80", "in E006 00"}));
    EXPECT_EQ(step(17),
              (V{"out E000 00", "out E001 00", "out E002 01", "delay 64", "in E004 80", "in E005 00", "in E006 00"}));
    ASSERT_EQ(seen.size(), size_t{2 + 7 * 17 + 1});
    EXPECT_EQ(seen.back(), "getch 1B");
}

struct FaultCase {
    std::string fault;    // a fault= item
    std::set<int> broken; // the pins whose step must say Error
};

// Derived from the fixture, not from the program: pin n raises output line n (the first chip's
// PA1.0 ... PC1.7), whose wire goes to input line 23 - n of the second chip.
// - A wire held low (stuck0 at either end) fails only the pin that should raise it.
// - A wire held high, or one whose end is cut open (the driver's pin drives nothing, so the
//   pull-up holds the wire high; the reader's pin reads high), shows high on every other pin.
// - Two neighbouring wires shorted read low when either driver is low: both their pins fail, since
//   on each the other wire's driver holds the raised line down.
std::vector<FaultCase> single_faults() {
    std::vector<FaultCase> cases;
    std::set<int> all;
    for (int p = 0; p < PINS; ++p) all.insert(p);
    auto name = [](int chip, int index) { return sim::line_name(sim::Line{uint8_t(chip), uint8_t(index)}); };
    for (int n = 0; n < PINS; ++n) {
        std::set<int> others = all;
        others.erase(n);
        for (int chip = 0; chip < 2; ++chip) {
            std::string l = name(chip, chip == 0 ? n : PINS - 1 - n);
            cases.push_back({"stuck0:" + l, {n}});
            cases.push_back({"stuck1:" + l, others});
            cases.push_back({"open:" + l, others});
        }
    }
    for (int n = 0; n + 1 < PINS; ++n) {
        cases.push_back({"short:" + name(0, n) + "+" + name(0, n + 1), {n, n + 1}});
        // Input lines m and m + 1 are the wires of pins 23 - m and 22 - m.
        cases.push_back({"short:" + name(1, n) + "+" + name(1, n + 1), {PINS - 1 - n, PINS - 2 - n}});
    }
    return cases;
}

// One pass per fault: a key for each expected Error hold, then an ESC that the first hold of the
// second pass takes. The keys are due an hour apart, so that none is ever seen by the check for a
// pending key and each is read by a hold.
TEST(Loopback, EachSingleFaultFailsExactlyThePinsItBreaks) {
    constexpr uint64_t APART_MS = 3'600'000;
    for (const FaultCase& fc : single_faults()) {
        SCOPED_TRACE(fc.fault);
        Rig rig("fault=" + fc.fault);
        Watch watch(rig);
        ioport = BASE;
        for (size_t h = 0; h < fc.broken.size(); ++h) rig.tp.keys().press('x', APART_MS);
        rig.tp.keys().press(27, APART_MS);
        Outcome o = rig.tp.run(test8255loopback);
        ASSERT_EQ(o.kind, Outcome::Kind::WaitingForKey) << kind_name(o.kind) << " " << o.message;

        // at_delay[k] shows step k - 1: the first pass is at_delay[1..24].
        ASSERT_GE(watch.at_delay.size(), size_t{PINS + 1});
        for (int pin = 0; pin < PINS; ++pin) {
            const std::string& row = watch.at_delay[static_cast<size_t>(pin + 1)];
            char head[32];
            std::snprintf(head, sizeof head, "  Loop:   1  Testing Pin:%2d", pin);
            ASSERT_EQ(row.substr(0, 27), head);
            EXPECT_EQ(verdict_of(row), fc.broken.count(pin) ? " Error " : "  OK   ") << "pin " << pin;
        }
        // The ESC ended the test at the second pass's first failing pin, and the prompt followed.
        char head[32];
        std::snprintf(head, sizeof head, "  Loop:   2  Testing Pin:%2d", *fc.broken.begin());
        EXPECT_EQ(rig.row(STATUS_ROW).substr(0, 27), head);
        EXPECT_EQ(verdict_of(rig.screen().row_text(STATUS_ROW)), " Error ");
        EXPECT_EQ(rig.row(PROMPT_ROW), "  Press any key when ready");
        EXPECT_EQ(rig.tp.keys().pending(), 0u);
    }
}

// A stuck-low line shows on screen as the missing bit in the Input field, and the test waits there.
TEST(Loopback, StuckLowLineHoldsAtItsPinShowingWhatWasRead) {
    Rig rig("fault=stuck0:PB2.3"); // input line 11, the wire of pin 12
    Watch watch(rig);
    ioport = BASE;
    Outcome o = rig.tp.run(test8255loopback);
    ASSERT_EQ(o.kind, Outcome::Kind::WaitingForKey);
    EXPECT_EQ(rig.row(STATUS_ROW), "  " + loopback_line(1, 12, 0, " Error"));
    EXPECT_EQ(rig.row(PROMPT_ROW), "");
}

} // namespace
} // namespace program_tests
