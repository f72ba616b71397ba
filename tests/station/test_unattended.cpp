// SPDX-License-Identifier: GPL-2.0-or-later
// The unattended loopback on the simulated card and virtual time: the operator's keys against the
// program itself, the verdict line and the exit status of each way a run ends.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim_text.h"
#include "simcard.h"
#include "unattended.h"
#include "vantrok.h"
#include "virtual_clock.h"

namespace {

// Keeps the settle times and the keys the program read, in order.
struct Heard final : machine::ServiceListener {
    std::vector<uint16_t> delays;
    std::string keys;
    void on_delay(uint16_t ms) override { delays.push_back(ms); }
    void on_getch(int code) override { keys += static_cast<char>(code); }
};

struct LoopbackRun {
    int status = -1;
    std::string out;
    Heard heard;
};

LoopbackRun run(const std::string& settings, uint16_t duration_ms = 1) {
    testing_support::VirtualClock clock;
    sim::Card card(testing_support::sim_settings(settings), clock);
    LoopbackRun r;
    testing::internal::CaptureStdout();
    r.status = station::run_loopback(card, &r.heard, duration_ms, vantrok_menu, &clock);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

TEST(Unattended, EachWayARunEndsHasItsLineAndStatus) {
    struct Case {
        const char* settings;
        std::string out;
        int status;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"", "loopback: PASS 2400 steps\n", 0},
        {"fault=stuck0:PB2.3", "loopback: FAIL 100 of 2400 steps, pin 12 (PB1.4 -> PB2.3, the 1 missing)\n"
                               "fault: stuck_low PB1.4->PB2.3 (reads low whatever is driven)\n", 3},
        // A pin cut off from its wire floats high: every other pin reads an extra 1 there.
        {"fault=open:PC1.7",
         "loopback: FAIL 2300 of 2400 steps, pins 0 (PA1.0 -> PC2.7, extra 1 on PA2.0), 1 (PA1.1 -> PC2.6, extra 1 "
         "on PA2.0), ",
         3}, // checked up to there
        {"card=absent", "loopback: NO CARD, the card was not found\n", 1},
        {"bar2=0", "loopback: NOT RUN, the card has no I/O base\n", 2},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        const LoopbackRun r = run(c.settings);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
        // The verdict line, and after a failing one a line per fault.
        const std::string rest = r.out.substr(r.out.find('\n') + 1);
        if (c.status == 3) EXPECT_EQ(rest.rfind("fault: ", 0), 0u) << "a fault line follows the verdict";
        else EXPECT_EQ(rest, "") << "one line";
    }
}

// An operator would type the speed keys ahead and take the test from 64 ms; every Error hold and
// the closing prompt get Enter, and the menu ESC.
TEST(Unattended, TheOperatorsKeysReachTheSettleTimeAndAnswerEveryHold) {
    {
        const LoopbackRun r = run("", 1);
        ASSERT_EQ(r.heard.delays.size(), 2400u);
        EXPECT_EQ(std::vector<uint16_t>(r.heard.delays.begin(), r.heard.delays.begin() + 7),
                  (std::vector<uint16_t>{64, 32, 16, 8, 4, 2, 1}));
        EXPECT_EQ(r.heard.keys, "1++++++\r\x1b");
    }
    {
        const LoopbackRun r = run("", 512);
        EXPECT_EQ(std::vector<uint16_t>(r.heard.delays.begin(), r.heard.delays.begin() + 5),
                  (std::vector<uint16_t>{64, 128, 256, 512, 512}));
        EXPECT_EQ(r.heard.keys, "1---\r\x1b");
    }
    {
        // Pin 0 fails on every pass: its hold comes before the step takes its waiting key.
        const LoopbackRun r = run("fault=stuck0:PC2.7", 1);
        EXPECT_EQ(r.heard.keys, "1\r++++++" + std::string(99, '\r') + "\r\x1b");
        EXPECT_EQ(std::vector<uint16_t>(r.heard.delays.begin(), r.heard.delays.begin() + 7),
                  (std::vector<uint16_t>{64, 32, 16, 8, 4, 2, 1}));
    }
}

} // namespace
