// SPDX-License-Identifier: GPL-2.0-or-later
// What the program tells the station about its tests: which test began with which key, its steps,
// the loopback's verdicts with the values of its status line, and its end.
#include <string>
#include <vector>

#include "rig.h"

namespace program_tests {
namespace {

// Keeps the account as text, e.g. "begin 31 E000 005A", "steps 3 at 64", "fail 1/12 001000 000000 000800", "end".
struct Account final : machine::ServiceListener {
    std::vector<std::string> lines;
    // Steps are counted, not listed as they come, so a run of thousands stays one line of the
    // account.
    uint64_t steps = 0;
    // Holds the latest step's delay only: a run whose speed changes midway is reported with the
    // last one.
    uint16_t duration = 0;
    uint64_t verdicts = 0;

    // A test without steps gets no "steps" line, so at base 0 the account is just "begin" and
    // "end". Zeroing the count keeps one test's steps out of the next one's line.
    void settle() {
        if (steps) lines.push_back("steps " + std::to_string(steps) + " at " + std::to_string(duration));
        steps = 0;
    }
    void on_test_begin(int key, uint16_t base, uint16_t sw) override {
        char text[48];
        // The key prints as its character code in hex: '1' gives 31, and '5' and '6' stay distinct
        // as 35 and 36.
        std::snprintf(text, sizeof text, "begin %02X %04X %04X", key, base, sw);
        lines.push_back(text);
    }
    void on_test_step(uint16_t ms) override {
        ++steps;
        duration = ms;
    }
    void on_loop_step(const machine::LoopStep& s) override {
        // Counted before the early return, so matching steps count too.
        ++verdicts;
        if (s.input == s.correct) return;
        char text[64];
        // Pin 12 drives bit 12, output 001000; with 000800 expected back and 000000 read, the line
        // is "fail 1/12 001000 000000 000800".
        std::snprintf(text, sizeof text, "fail %d/%d %06X %06X %06X", s.pass, s.pin, s.output, s.input, s.correct);
        lines.push_back(text);
    }
    void on_test_end() override {
        settle();
        lines.push_back("end");
    }
};

struct Case {
    const char* what;
    const char* settings;
    std::vector<Key> keys;
    std::vector<std::string> account;
    bool timed = false; // the step count follows the time the run took: that it counts is enough
};

// The step counts can be worked out by hand. In the first case ESC ends the run at pass 2, pin 12:
// 24 steps of pass 1 plus pins 0 to 12 make 37, and two '+' bring 64 ms down to 16. In the output
// test 64 * 3 - 1 = 191 falls inside the third step.
TEST(Station, EachTestTellsItsBeginningKeyStepsVerdictsAndEnd) {
    // clang-format off
    const std::vector<Case> cases = {
        {"the loopback: its failing steps with their status line's values, the speed keys in the steps",
         "fault=stuck0:PB2.3 switch=5A",
         {{'1'}, {'+'}, {'+'}, {'x', 100'000}, {ESC, 100'000}, {'k', 100'000}, {ESC, 100}},
         {"begin 31 E000 005A", "fail 1/12 001000 000000 000800", "fail 2/12 001000 000000 000800",
          "steps 37 at 16", "end"}},
        {"ESC at the first Error hold ends the loopback after that step", "fault=stuck1:PB2.3",
         {{'1'}, {ESC, 100}, {'x', 100}, {ESC, 100}},
         {"begin 31 E000 0000", "fail 1/0 000001 800800 800000", "steps 1 at 64", "end"}},
        {"the output test counts the step that ESC ends", "", {{'2'}, {ESC, 64 * 3 - 1}, {ESC, 100}},
         {"begin 32 E000 0000", "steps 3 at 64", "end"}},
        {"the input monitor has no delay", "", {{'3'}, {ESC, 5}, {ESC, 100}},
         {"begin 33 E000 0000", "steps * at 0", "end"}, true},
        {"the counter test, at 4 ms and one '-'", "", {{'4'}, {'-'}, {ESC, 50}, {ESC, 100}},
         {"begin 34 E000 0000", "steps * at 8", "end"}, true},
        {"at base 0 a test returns at once, with no steps", "bar2=0", {{'1'}, {ESC, 100}}, {"begin 31 0000 0000", "end"}},
#if VANTROK_FULL
        {"keys 5 and 6 start one test and are told apart", "", {{'5'}, {ESC, 64}, {'6', 100}, {ESC, 64}, {ESC, 100}},
         {"begin 35 E000 0000", "steps 1 at 64", "end", "begin 36 E000 0000", "steps 1 at 64", "end"}},
#endif
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.settings);
        Account account;
        // Attached before the menu runs, or the account would miss the beginning.
        rig.tp.attach(rig.card, &account);
        script(rig, c.keys);
        const Outcome o = rig.menu();
        EXPECT_EQ(o.kind, Outcome::Kind::Returned) << o.message;
        std::vector<std::string> got = account.lines;
        for (std::string& line : got) {
            // "steps 812 at 8" becomes "steps * at 8": the delay is still compared, and a run that
            // counted nothing has no such line and fails.
            if (c.timed && line.starts_with("steps ")) line = "steps *" + line.substr(line.find(" at "));
        }
        EXPECT_EQ(got, c.account);
    }
}

TEST(Station, TheLoopbackOfAGoodCardEndsWithPassHundredPinTwentyThree) {
    Rig rig;
    Account account;
    rig.tp.attach(rig.card, &account);
    // The wait outlasts the whole test: 2400 steps of 64 ms take 153,600 ms.
    script(rig, {{'1'}, {'k', 200'000}, {ESC, 100}});
    EXPECT_EQ(rig.menu().kind, Outcome::Kind::Returned);
    // 100 passes of 24 pins, 0 to 23, each with its verdict.
    EXPECT_EQ(account.verdicts, 2400u);
    EXPECT_EQ(account.lines, (std::vector<std::string>{"begin 31 E000 0000", "steps 2400 at 64", "end"}));
}

} // namespace
} // namespace program_tests
