// SPDX-License-Identifier: GPL-2.0-or-later
// The whole chain on a simulated card: program, hardware back end, resource file (FUSE), card model.
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "card.h"
#include "fuse_range.h"
#include "sim_text.h"
#include "simcard.h"
#include "sysfs_bus.h"
#include "sysfs_fixture.h"
#include "test_platform.h"
#include "vantrok.h"

namespace linux_tests {
namespace {

using linux_pci::Paths;
using linux_pci::SysfsBus;
using testing_support::Outcome;

constexpr uint16_t BASE = 0xE000; // the simulated card's default I/O range
constexpr uint32_t RANGE_PORTS = 16;

// Keeps the status row as it was when the first ESC was read, before the menu clears the screen.
struct StatusAtEsc final : machine::ServiceListener {
    std::string line;
    bool seen = false;
    void on_getch(int code) override {
        if (code != 27 || seen) return;
        seen = true;
        line = machine::screen().row_trimmed(STATUS_ROW);
    }
};

// The card's folder in a fixture tree, its range file served by the simulated card.
struct FuseRig {
    SysfsTree tree;
    // The simulated card's defaults: 01:00.0, its range in the third register.
    std::string folder = tree.add(FixtureDevice{});
    testing_support::TestPlatform tp;
    sim::Card card;
    FuseRange range;
    StatusAtEsc status;
    // Declared last: its open range file must be closed before the file system is unmounted.
    SysfsBus bus{Paths{tree.root(), tree.root() + "/lockdown"}};

    explicit FuseRig(const std::string& settings)
        : card(testing_support::sim_settings(settings), tp.clock()),
          range(card, BASE, RANGE_PORTS, folder + "/resource2") {
        tp.attach(bus, &status);
    }
    std::string row(int r) { return tp.screen().row_trimmed(r); }
};

#define SKIP_WITHOUT_FUSE(rig)                                                                                         \
    if (!(rig).range.mounted()) GTEST_SKIP() << "FUSE is not usable here: " << (rig).range.why_not()

// The loopback test's 2,400 steps through the resource file; a stuck line shows as the Error
// verdict of the pin wired to it.
TEST(LoopbackOnFuse, RunsEndToEndThroughTheResourceFile) {
    struct Case {
        const char* settings;
        std::string status_line;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"", "  Loop: 100  Testing Pin:23  Output: 800000  Input:000001  Correct:000001  OK"},
        {"fault=stuck0:PA2.0", "  Loop:   1  Testing Pin:23  Output: 800000  Input:000000  Correct:000001 Error"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        FuseRig rig(c.settings);
        SKIP_WITHOUT_FUSE(rig);
        rig.tp.press({'1'});
        // Due after the 100 passes: it ends the test at an Error or answers the closing prompt.
        rig.tp.keys().press(27, 1'000'000);
        rig.tp.keys().press('x', 1000); // swallowed by the menu, or the closing prompt's key
        rig.tp.keys().press(27, 1000);
        Outcome o = rig.tp.run(vantrok_menu);
        ASSERT_EQ(o.kind, Outcome::Kind::Returned) << o.message;
        EXPECT_EQ(o.status, machine::EXIT_MENU_ESC);
        EXPECT_EQ(rig.status.line, c.status_line);
        EXPECT_EQ(rig.row(4), std::string(MENU_MARGIN) + "I/O Address: E000");
    }
}

// Under lockdown reads still pass (the menu shows the switch) and the first write is refused.
TEST(LoopbackOnFuse, ARefusedWriteIsExplainedByTheLockdownState) {
    struct Case {
        const char* lockdown;
        std::string message_start;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"none [integrity] confidentiality\n", "kernel lockdown (integrity) refused the write to port E003 through "},
        {"none integrity [confidentiality]\n",
         "kernel lockdown (confidentiality) refused the write to port E003 through "},
        {"[none] integrity confidentiality\n", "the kernel refused the write to port E003 through "},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lockdown);
        FuseRig rig("switch=5A");
        SKIP_WITHOUT_FUSE(rig);
        write_file(rig.tree.root() + "/lockdown", c.lockdown);
        rig.range.refuse_writes(EPERM);
        rig.tp.press({'1'});
        Outcome o = rig.tp.run(vantrok_menu);
        ASSERT_EQ(o.kind, Outcome::Kind::Failed);
        EXPECT_EQ(o.status, machine::EXIT_PLATFORM_ERROR);
        EXPECT_EQ(o.message.rfind(c.message_start, 0), 0u) << o.message;
        EXPECT_NE(o.message.find("/devices/0000:01:00.0/resource2"), std::string::npos) << o.message;
        EXPECT_EQ(rig.row(5), std::string(MENU_MARGIN) + "I/O Switch: 005A");
    }
}

} // namespace
} // namespace linux_tests
