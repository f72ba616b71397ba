// SPDX-License-Identifier: GPL-2.0-or-later
// The hardware back end on fixture trees: the BIOS answers, which card is seen, and every refusal.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend.h"
#include "failure.h"
#include "sysfs_bus.h"
#include "sysfs_fixture.h"

namespace linux_tests {
namespace {

using linux_pci::Paths;
using linux_pci::SysfsBus;

using testing_support::PlatformFailure;

// How `action` ended the run, if it did.
std::optional<PlatformFailure> failure_of(const std::function<void()>& action) {
    testing_support::FailuresThrow failures;
    try {
        action();
    } catch (const PlatformFailure& f) {
        return f;
    }
    return std::nullopt;
}

REGS call(SysfsBus& bus, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0, uint16_t si = 0,
          uint16_t di = 0) {
    REGS r{};
    r.x.ax = ax;
    r.x.bx = bx;
    r.x.cx = cx;
    r.x.dx = dx;
    r.x.si = si;
    r.x.di = di;
    bus.int1a(r);
    return r;
}

SysfsBus bus_on(const SysfsTree& tree) { return SysfsBus(Paths{tree.root(), tree.root() + "/no-lockdown"}); }

uint16_t locate_card(SysfsBus& bus) {
    call(bus, 0xB101);
    return call(bus, 0xB102, 0, 0x0101, 0x6666).x.bx;
}

TEST(SysfsBus, AnswersTheBiosFunctionsFromTheTree) {
    SysfsTree tree;
    FixtureDevice bridge;
    bridge.bus = 0;
    bridge.vendor_id = 0x8086;
    bridge.device_id = 0x1237;
    bridge.class_code = 0x060000;
    bridge.sizes = {};
    bridge.bars = {};
    FixtureDevice old_vga = bridge; // a class code with base class 0, the only kind CX can carry
    old_vga.device = 1;
    old_vga.device_id = 0x0001;
    old_vga.class_code = 0x000100;
    tree.add(bridge);
    tree.add(old_vga);
    tree.add(card_at(0, 3, 2, 1, 0xE000));
    SysfsBus bus = bus_on(tree);

    REGS check = call(bus, 0xB101);
    EXPECT_EQ(check.h.ah, 0);
    EXPECT_EQ(check.x.cflag, 0);
    EXPECT_EQ(check.x.dx, 0x4350); // "PC", the low half of the signature
    EXPECT_EQ(check.h.cl, 3);      // the last bus

    enum Result { BX, CX, CL, NONE };
    struct Case {
        const char* what;
        uint16_t ax, bx, cx, dx, si, di;
        uint8_t ah;
        Result reg;
        uint16_t value;
    };
    const uint16_t CARD = 0x0311; // 03:02.1
    // clang-format off
    const std::vector<Case> cases = {
        {"the card at its location", 0xB102, 0, 0x0101, 0x6666, 0, 0, 0x00, BX, CARD},
        {"no second card", 0xB102, 0, 0x0101, 0x6666, 1, 0, 0x86, NONE, 0},
        {"no such device", 0xB102, 0, 0x0102, 0x6666, 0, 0, 0x86, NONE, 0},
        {"vendor FFFF is no vendor", 0xB102, 0, 0x0101, 0xFFFF, 0, 0, 0x83, NONE, 0},
        {"class code with base class 0", 0xB103, 0, 0x0100, 0, 0, 0, 0x00, BX, 0x0008},
        {"the card's class cannot travel in CX", 0xB103, 0, 0x8000, 0, 0, 0, 0x86, NONE, 0},
        {"configuration byte", 0xB108, CARD, 0, 0, 0, 0x00, 0x00, CL, 0x66},
        {"configuration word", 0xB109, CARD, 0, 0, 0, 0x02, 0x00, CX, 0x0101},
        {"word at an odd register", 0xB109, CARD, 0, 0, 0, 0x03, 0x87, NONE, 0},
        {"double word: its low half", 0xB10A, CARD, 0, 0, 0, 0x18, 0x00, CX, 0xE001},
        {"double word with its high half set", 0xB10A, 0x0000, 0, 0, 0, 0x08, 0x00, CX, 0x0000},
        {"double word not aligned", 0xB10A, CARD, 0, 0, 0, 0x1A, 0x87, NONE, 0},
        {"register past configuration space", 0xB10A, CARD, 0, 0, 0, 0x100, 0x87, NONE, 0},
        {"register this reader may not see", 0xB10A, CARD, 0, 0, 0, 0x40, 0x87, NONE, 0},
        {"no device answers: all ones", 0xB10A, 0x0500, 0, 0, 0, 0x00, 0x00, CX, 0xFFFF},
        {"write functions are not offered", 0xB10B, CARD, 0, 0, 0, 0x3C, 0x81, NONE, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        REGS r = call(bus, c.ax, c.bx, c.cx, c.dx, c.si, c.di);
        EXPECT_EQ(r.h.ah, c.ah);
        EXPECT_EQ(r.x.cflag, c.ah != 0 ? 1 : 0);
        if (c.reg == BX) {
            EXPECT_EQ(r.x.bx, c.value);
        } else if (c.reg == CX) {
            EXPECT_EQ(r.x.cx, c.value);
        } else if (c.reg == CL) {
            EXPECT_EQ(r.h.cl, c.value);
        }
    }
}

TEST(SysfsBus, NoTreeIsNoPciBios) {
    SysfsTree tree;
    SysfsBus bus(Paths{tree.root() + "/missing", ""});
    REGS r = call(bus, 0xB101);
    EXPECT_NE(r.h.ah, 0);
    EXPECT_EQ(r.x.cflag, 1);
}

TEST(SysfsBus, PortsGoToTheResourceFileAtTheirOffset) {
    SysfsTree tree;
    FixtureDevice card = card_at(0, 1, 0, 0, 0xE000);
    tree.add(card);
    tree.set_range_byte(card, 2, 12, 0x5A);
    tree.set_range_byte(card, 2, 15, 0xFF);
    SysfsBus bus = bus_on(tree);
    ASSERT_EQ(locate_card(bus), 0x0100);

    auto failure = failure_of([&] {
        bus.out(0xE003, 0x80);
        bus.out(0xE000, 0x01);
        EXPECT_EQ(bus.in(0xE00C), 0x5A);
        EXPECT_EQ(bus.in(0xE00F), 0xFF); // the range's last port
    });
    ASSERT_FALSE(failure) << failure->message;
    auto bytes = tree.range_bytes(card, 2);
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(bytes[0], 0x01);
    EXPECT_EQ(bytes[3], 0x80);
}

TEST(SysfsBus, RefusesEveryPortThatIsNotTheLocatedCards) {
    SysfsTree tree;
    FixtureDevice card = card_at(0, 1, 0, 0, 0xE000);
    FixtureDevice other = card_at(0, 2, 0, 0, 0xD000); // a second card, never located
    tree.add(card);
    tree.add(other);

    struct Case {
        const char* what;
        bool locate;
        std::function<void(SysfsBus&)> access;
        std::string message;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"nothing located yet", false, [](SysfsBus& b) { b.in(0xE00C); },
         "port E00C refused (read): no card has been located on the PCI bus, so no port belongs to it"},
        {"just past the range", true, [](SysfsBus& b) { b.out(0xE010, 0x80); },
         "port E010 refused (write): it is outside the card's I/O range E000-E00F at 0000:01:00.0"},
        {"just before the range", true, [](SysfsBus& b) { b.in(0xDFFF); },
         "port DFFF refused (read): it is outside the card's I/O range E000-E00F at 0000:01:00.0"},
        {"the other card's range", true, [](SysfsBus& b) { b.out(0xD003, 0x80); },
         "port D003 refused (write): it is outside the card's I/O range E000-E00F at 0000:01:00.0"},
        {"a search that found nothing forgets the card", true,
         [](SysfsBus& b) {
             call(b, 0xB102, 0, 0x0101, 0x6666, 2);
             b.in(0xE00C);
         },
         "port E00C refused (read): no card has been located on the PCI bus, so no port belongs to it"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SysfsBus bus = bus_on(tree);
        if (c.locate) locate_card(bus);
        auto failure = failure_of([&] { c.access(bus); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->status, machine::EXIT_PLATFORM_ERROR);
        EXPECT_EQ(failure->message, c.message);
    }
    EXPECT_EQ(tree.range_bytes(other, 2), std::vector<uint8_t>(16, 0));
}

constexpr uid_t NOBODY = 65534;

bool drop_root() { return setgroups(0, nullptr) == 0 && setgid(NOBODY) == 0 && setuid(NOBODY) == 0; }

// Whether a child of this process can give up root, tried in a child of its own.
bool can_drop_root() {
    pid_t pid = fork();
    if (pid == 0) std::_Exit(drop_root() ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SysfsBusDeathTest, NoAccessToTheRangeFileSaysHowToGetIt) {
    if (geteuid() == 0 && !can_drop_root())
        GTEST_SKIP() << "running as root and unable to become nobody: a permission failure cannot be shown";
    SysfsTree tree;
    FixtureDevice card = card_at(0, 1, 0, 0, 0xE000);
    tree.add(card);
    const std::string file = tree.folder(card) + "/resource2";
    // chmod does not stop root; without root it does, and the range file is the kernel's 0600.
    if (geteuid() != 0) ::chmod(file.c_str(), 0000);
    const std::string expected = "vantrok: no access to the card's I/O range " + file +
                                 " \\(Permission denied\\): run the program as root, or install the "
                                 "packaged udev rule 60-vantrok.rules and add the operator to the group "
                                 "'vantrok'";
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && !drop_root()) std::_Exit(99);
            SysfsBus bus = bus_on(tree);
            locate_card(bus);
            bus.in(0xE00C);
            std::_Exit(0);
        },
        testing::ExitedWithCode(machine::EXIT_PLATFORM_ERROR), expected);
}

// An operator who is not root reads the header of every configuration space (the kernel's files
// are 0644 and give such a reader its first 64 bytes), so the base is found without root. One this
// reader may not open at all ends the run, rather than showing a card without a base.
TEST(SysfsBusDeathTest, ConfigurationSpaceForAnOperatorWithoutRoot) {
    if (geteuid() == 0 && !can_drop_root())
        GTEST_SKIP() << "running as root and unable to become nobody: a permission failure cannot be shown";
    SysfsTree tree;
    FixtureDevice card = card_at(0, 1, 0, 0, 0xE000);
    const std::string file = tree.add(card) + "/config";
    const auto read_base = [&tree] {
        if (geteuid() == 0 && !drop_root()) std::_Exit(99);
        SysfsBus bus = bus_on(tree);
        const uint16_t location = locate_card(bus);
        const REGS r = call(bus, 0xB10A, location, 0, 0, 0, 0x18);
        std::_Exit(r.h.ah == 0 && r.x.cx == 0xE001 ? 0 : 1);
    };
    EXPECT_EXIT(read_base(), testing::ExitedWithCode(0), "");
    ::chmod(file.c_str(), geteuid() == 0 ? 0600 : 0000);
    EXPECT_EXIT(read_base(), testing::ExitedWithCode(machine::EXIT_PLATFORM_ERROR),
                "vantrok: cannot read the configuration space " + file + ": Permission denied");
}

// libpci ends the process on a damaged tree; here the run ends through the platform instead, so
// the terminal is restored and the status is the platform's. Nothing is left allocated (the
// sanitizer build checks), and the card is found again once the tree is mended.
TEST(SysfsBus, ADamagedTreeEndsTheRunWithLibpcisReason) {
    SysfsTree tree;
    FixtureDevice card = card_at(0, 1, 0, 0, 0xE000);
    const std::string folder = tree.add(card);
    const std::string devices = tree.root() + "/devices";
    struct Case {
        const char* what;
        std::string removed; // a file of the card's taken out
        std::string added;   // a folder put beside the devices
        std::function<void(SysfsBus&)> access;
        std::string message; // how the message begins
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"while reading the tree", folder + "/vendor", "", [](SysfsBus& b) { call(b, 0xB101); },
         "cannot read Linux's PCI view: Cannot open " + folder + "/vendor"},
        {"while reading the card's ranges", folder + "/resource", "", [](SysfsBus& b) { locate_card(b); },
         "cannot read Linux's PCI view: Cannot open " + folder + "/resource"},
        {"a folder that names no device", "", devices + "/garbage", [](SysfsBus& b) { call(b, 0xB101); },
         "cannot read Linux's PCI view: " + devices + "/garbage names no PCI device"},
        {"a device number past 1F", "", devices + "/0000:01:20.0", [](SysfsBus& b) { call(b, 0xB101); },
         "cannot read Linux's PCI view: " + devices + "/0000:01:20.0 names no PCI device"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tree.add(card);
        if (!c.removed.empty()) ::unlink(c.removed.c_str());
        if (!c.added.empty()) ::mkdir(c.added.c_str(), 0755);
        SysfsBus bus = bus_on(tree);
        auto failure = failure_of([&] { c.access(bus); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->status, machine::EXIT_PLATFORM_ERROR);
        EXPECT_EQ(failure->message.rfind(c.message, 0), 0u) << failure->message;
        if (!c.added.empty()) ::rmdir(c.added.c_str());
        tree.add(card);
        EXPECT_EQ(locate_card(bus), 0x0100);
    }
}

} // namespace
} // namespace linux_tests
