// SPDX-License-Identifier: GPL-2.0-or-later
// The unattended loopback over the hardware back end: the range file served by a simulated card.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuse_range.h"
#include "sim_text.h"
#include "simcard.h"
#include "sysfs_bus.h"
#include "sysfs_fixture.h"
#include "unattended.h"
#include "vantrok.h"
#include "virtual_clock.h"

namespace linux_tests {
namespace {

using linux_pci::Paths;
using linux_pci::SysfsBus;

struct Rig {
    SysfsTree tree;
    // The simulated card's defaults: 01:00.0, 16 ports at E000 through the third register.
    std::string folder = tree.add(FixtureDevice{});
    testing_support::VirtualClock clock;
    sim::Card card;
    FuseRange range;
    // Declared last: its open range file must be closed before the file system is unmounted.
    SysfsBus bus{Paths{tree.root(), tree.root() + "/lockdown"}};
    explicit Rig(const std::string& settings)
        : card(testing_support::sim_settings(settings), clock), range(card, 0xE000, 16, folder + "/resource2") {}
};

TEST(UnattendedOnFuse, TheVerdictAndTheStatusOfTheCardBehindTheResourceFile) {
    struct Case {
        const char* settings;
        std::string out;
        int status;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"", "loopback: PASS 2400 steps\n", 0},
        // The diagnostic pass runs through the resource file as the test does.
        {"fault=stuck0:PB2.3", "loopback: FAIL 100 of 2400 steps, pin 12 (PB1.4 -> PB2.3, the 1 missing)\n"
                               "fault: stuck_low PB1.4->PB2.3 (reads low whatever is driven)\n", 3},
        {"fault=short:PA1.0+PA1.1", "loopback: FAIL 200 of 2400 steps, pins 0 (PA1.0 -> PC2.7, the 1 missing), 1 "
                                    "(PA1.1 -> PC2.6, the 1 missing)\n"
                                    "fault: short PA1.0->PC2.7 with PA1.1->PC2.6 (low wins)\n", 3},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        Rig rig(c.settings);
        if (!rig.range.mounted()) GTEST_SKIP() << "FUSE is not usable here: " << rig.range.why_not();
        testing::internal::CaptureStdout();
        const int status = station::run_loopback(rig.bus, nullptr, 1, vantrok_menu, &rig.clock);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(status, c.status);
    }
}

} // namespace
} // namespace linux_tests
