// SPDX-License-Identifier: GPL-2.0-or-later
// --safe-exit's reset from a signal handler over the hardware back end: the writes made ready on the
// card's range file reach the card from a crash and from a second ending signal, though every lookup
// of the card closes the range's own descriptor.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "card.h"
#include "fuse_range.h"
#include "pcibios.h"
#include "safe_exit.h"
#include "signals.h"
#include "sim_text.h"
#include "simcard.h"
#include "sysfs_bus.h"
#include "sysfs_fixture.h"
#include "virtual_clock.h"

namespace linux_tests {
namespace {

using linux_pci::Paths;
using linux_pci::SysfsBus;

constexpr uint16_t BASE = 0xE000;

struct Rig {
    SysfsTree tree;
    std::string folder = tree.add(FixtureDevice{});
    testing_support::VirtualClock clock;
    sim::Card card{testing_support::sim_settings(""), clock};
    FuseRange range{card, BASE, 16, folder + "/resource2"};
    // Declared last: its open range file must be closed before the file system is unmounted.
    SysfsBus bus{Paths{tree.root(), tree.root() + "/lockdown"}};

    // The program's lookup of the card, as every menu cycle makes it: the range's descriptor closes.
    void look_up() {
        REGS r{};
        r.x.ax = machine::pcibios::FIND_DEVICE;
        r.x.cx = CARD_DEVICE_ID;
        r.x.dx = CARD_VENDOR_ID;
        bus.int1a(r);
    }
    // A test under way: both chips' outputs driven high, the counters running.
    void drive() {
        bus.out(BASE + CW1, MODE_ALL_OUT);
        bus.out(BASE + CW2, MODE_ALL_OUT);
        for (uint16_t port : {PA1, PB1, PC1, PA2, PB2, PC2}) bus.out(BASE + port, 0xFF);
        bus.out(BASE + CNTCW, CTL_CNT0_SQUARE);
        bus.out(BASE + CNT0, 10);
        bus.out(BASE + CNT0, 0);
    }
    bool released() const {
        return card.ppi(0).drive().outputs == 0 && card.ppi(1).drive().outputs == 0 && !card.pit().counter(0).loaded;
    }
};

// In a child, as the process would die: the handlers on, then the way out a handler alone sees.
int die_in_a_child(void (*way)()) {
    const pid_t child = fork();
    if (child == 0) {
        host::signals::catch_signals();
        way();
        _exit(99); // not reached
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

TEST(SafeExitOnFuse, AHandlersResetReachesTheCardFromACrashAndASecondSignal) {
    Rig rig;
    if (!rig.range.mounted()) GTEST_SKIP() << "FUSE is not usable here: " << rig.range.why_not();
    rig.look_up();
    station::SafeExit safe(rig.bus);
    const struct {
        const char* way;
        void (*die)();
        bool signalled;
        int status; // the signal, or the exit status
    } ways[] = {
        {"a crash", [] { raise(SIGSEGV); }, true, SIGSEGV},
        {"a second SIGTERM", [] { raise(SIGTERM), raise(SIGTERM); }, false, 128 + SIGTERM},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        rig.drive();
        safe.on_test_begin('2', BASE, 0); // the writes made ready as the test begins
        ASSERT_FALSE(rig.released());
        rig.look_up(); // the next menu cycle's lookup: the handler keeps its own descriptor
        const int status = die_in_a_child(w.die);
        if (w.signalled) {
            // The crash goes on to the action before ours: the default's death by the signal, or a
            // sanitizer's report and its own exit status.
            EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == w.status) ||
                        (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 99))
                << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == w.status) << status;
        }
        EXPECT_TRUE(rig.released()) << "outputs " << rig.card.ppi(0).drive().outputs << " "
                                    << rig.card.ppi(1).drive().outputs;
        EXPECT_EQ(rig.card.ppi(0).mode_word(), MODE_ALL_IN);
        EXPECT_EQ(rig.card.ppi(1).mode_word(), MODE_ALL_IN);
    }
    // The run's own end: the reset through the bus, the handlers' writes taken back.
    rig.drive();
    safe.on_run_end(machine::RunEnding{});
    EXPECT_TRUE(rig.released());
    rig.drive();
    EXPECT_EQ(die_in_a_child([] { raise(SIGTERM), raise(SIGTERM); }), (128 + SIGTERM) << 8);
    EXPECT_FALSE(rig.released()) << "no writes left for a handler once the run has ended";
}

} // namespace
} // namespace linux_tests
