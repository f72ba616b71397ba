// SPDX-License-Identifier: GPL-2.0-or-later
// The full edition's menu cycle over the hardware back end, against fixture sysfs trees.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "card.h"
#include "sysfs_bus.h"
#include "sysfs_fixture.h"
#include "test_platform.h"
#include "vantrok.h"

namespace linux_tests {
namespace {

using linux_pci::Paths;
using linux_pci::SysfsBus;
using testing_support::Event;
using testing_support::Outcome;

const std::string MARGIN = MENU_MARGIN;

struct HardwareRig {
    SysfsTree tree;
    SysfsBus bus{Paths{tree.root(), tree.root() + "/no-lockdown"}};
    testing_support::TestPlatform tp{bus};

    std::string row(int r) { return tp.screen().row_trimmed(r); }
    Outcome menu() { return tp.run(vantrok_menu); }
};

TEST(MenuOnSysfs, ShowsTheBaseAndTheSwitchByteFromTheResourceFile) {
    HardwareRig rig;
    FixtureDevice card = card_at(0, 1, 0, 0, 0xE000);
    rig.tree.add(card);
    rig.tree.set_range_byte(card, 2, IOSW, 0x5A);
    rig.tp.press({27});
    Outcome o = rig.menu();
    ASSERT_EQ(o.kind, Outcome::Kind::Returned) << o.message;
    EXPECT_EQ(o.status, machine::EXIT_MENU_ESC);
    EXPECT_EQ(rig.row(1), MARGIN + "TALVERON I/O CARD Q.C. Program V1.2");
    EXPECT_EQ(rig.row(4), MARGIN + "I/O Address: E000");
    EXPECT_EQ(rig.row(5), MARGIN + "I/O Switch: 005A");
}

// A test's mode words reach the card's registers; the next cycle locates the card afresh, so a
// card that moved meanwhile is used at its new range and read from its new file.
TEST(MenuOnSysfs, TestsWriteThroughTheFileAndTheNextCycleFollowsTheCard) {
    HardwareRig rig;
    FixtureDevice card = card_at(0, 1, 0, 0, 0xE000);
    FixtureDevice moved = card_at(0, 4, 2, 0, 0xD000);
    rig.tree.add(card);
    rig.tree.set_range_byte(card, 2, IOSW, 0x5A);
    rig.tp.press({'2'}); // the output test walks one line until ESC
    rig.tp.keys().press_then(27, [&] {
        rig.tree.remove(card);
        rig.tree.add(moved);
        rig.tree.set_range_byte(moved, 2, IOSW, 0xC3);
    });
    rig.tp.keys().press(27, 1000); // later than the test's closing, which swallows a pending key
    Outcome o = rig.menu();
    ASSERT_EQ(o.kind, Outcome::Kind::Returned) << o.message;
    EXPECT_EQ(rig.row(4), MARGIN + "I/O Address: D000");
    EXPECT_EQ(rig.row(5), MARGIN + "I/O Switch: 00C3");
    // The output test ran on the first card's range (its folder is gone, its events remain).
    bool cw1 = false, cw2 = false;
    for (const auto& e : rig.tp.events()) {
        cw1 |= e == testing_support::out(0xE000 + CW1, MODE_ALL_OUT);
        cw2 |= e == testing_support::out(0xE000 + CW2, MODE_ALL_OUT);
    }
    EXPECT_TRUE(cw1 && cw2) << testing_support::describe(rig.tp.events());
}

TEST(MenuOnSysfs, WritesLandInTheRangeFile) {
    HardwareRig rig;
    FixtureDevice card = card_at(0, 1, 0, 0, 0xE000);
    rig.tree.add(card);
    rig.tp.press({'4', 27}); // the counter test programs both 8255s and the three counters
    rig.tp.keys().press(27, 1000);
    Outcome o = rig.menu();
    ASSERT_EQ(o.kind, Outcome::Kind::Returned) << o.message;
    auto bytes = rig.tree.range_bytes(card, 2);
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(bytes[CW1], MODE_ALL_IN);
    EXPECT_EQ(bytes[CW2], MODE_AB_OUT);
    EXPECT_EQ(bytes[CNTCW], CTL_CNT2_SQUARE); // the last control word written
    EXPECT_EQ(bytes[CNT2], 0x00);             // the count's high byte, after its low byte 0x0A
}

// Which card the menu shows, given the tree: the first match in bus, device, function order, in
// domain 0 only. Bases tell the cards apart.
TEST(MenuOnSysfs, UsesTheFirstCardOfDomainZeroOrNone) {
    struct Case {
        const char* what;
        std::vector<FixtureDevice> devices; // laid out in this order
        bool tree_exists;
        int status;
        std::string row4;
    };
    FixtureDevice other;
    other.bus = 0;
    other.vendor_id = 0x8086;
    other.device_id = 0x1237;
    other.class_code = 0x060000;
    other.bars = {};
    other.sizes = {};
    // clang-format off
    const std::vector<Case> cases = {
        {"the first of several, by bus, device and function",
         {card_at(0, 2, 0, 0, 0xD000), card_at(0, 1, 5, 0, 0xC000), card_at(0, 1, 2, 3, 0xB000),
          card_at(0, 1, 2, 1, 0xE000), other},
         true, 0, MARGIN + "I/O Address: E000"},
        {"a card in domain 1 is not seen", {card_at(1, 0, 0, 0, 0xC000), card_at(0, 4, 0, 0, 0xE000)}, true, 0,
         MARGIN + "I/O Address: E000"},
        {"only a card in domain 1", {card_at(1, 1, 0, 0, 0xC000), other}, true, 1,
         "Can not find PCI 8255/8253 card."},
        {"no card", {other}, true, 1, "Can not find PCI 8255/8253 card."},
        {"no PCI tree at all", {}, false, 1, "Can not find PCI 8255/8253 card."},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SysfsTree tree;
        for (const auto& d : c.devices) tree.add(d);
        SysfsBus bus(Paths{c.tree_exists ? tree.root() : tree.root() + "/missing", ""});
        testing_support::TestPlatform tp(bus);
        tp.press({27});
        Outcome o = tp.run(vantrok_menu);
        ASSERT_EQ(o.kind, Outcome::Kind::Returned) << o.message;
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(tp.screen().row_trimmed(c.status == 0 ? 4 : 1), c.row4);
    }
}

// The lookup takes a memory register's low half as the base; the first port access there is
// refused, and no range file of the card is touched.
TEST(MenuOnSysfs, AMemoryRegisterTakenAsTheBaseIsRefusedAtTheFirstPort) {
    HardwareRig rig;
    FixtureDevice card;
    card.bars = {0, 0, 0xFEBF1000, 0x0000E001, 0, 0};
    card.sizes = {0, 0, 0x1000, 16, 0, 0};
    rig.tree.add(card);
    rig.tp.press({27});
    Outcome o = rig.menu();
    ASSERT_EQ(o.kind, Outcome::Kind::Failed);
    EXPECT_EQ(o.status, machine::EXIT_PLATFORM_ERROR);
    EXPECT_EQ(o.message, "port 100C refused (read): it is outside the card's I/O range E000-E00F at 0000:01:00.0");
    EXPECT_EQ(rig.tree.range_bytes(card, 2), std::vector<uint8_t>(0x1000, 0));
    EXPECT_EQ(rig.tree.range_bytes(card, 3), std::vector<uint8_t>(16, 0));
}

// A tree that is not what the kernel makes ends the run with the platform's status and a message
// naming the file and what is wrong with it, before any port is written. `{card}` in a message
// stands for the card's folder.
TEST(MenuOnSysfs, AHostileTreeIsRefusedBeforeAnyPortIsWritten) {
    struct Case {
        const char* what;
        std::function<void(const std::string& folder)> damage;
        std::string message;
        std::string untouched = "{card}/resource2"; // a file that must keep its 16 zero bytes
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"configuration space missing", [](const std::string& f) { ::unlink((f + "/config").c_str()); },
         "cannot read the configuration space {card}/config: No such file or directory"},
        {"configuration space empty", [](const std::string& f) { write_file(f + "/config", ""); },
         "cannot read the configuration space {card}/config: it is 0 bytes long, which no configuration "
         "space is (64, 128, 256 or 4096)"},
        {"configuration space cut to 16 bytes",
         [](const std::string& f) { std::filesystem::resize_file(f + "/config", 16); },
         "cannot read the configuration space {card}/config: it is 16 bytes long, which no configuration "
         "space is (64, 128, 256 or 4096)"},
        {"configuration space a link to a copy",
         [](const std::string& f) {
             std::filesystem::rename(f + "/config", f + "/copy");
             std::filesystem::create_symlink(f + "/copy", f + "/config");
         },
         "cannot read the configuration space {card}/config: it is a symbolic link, which the kernel's file "
         "never is"},
        {"configuration space a folder",
         [](const std::string& f) {
             ::unlink((f + "/config").c_str());
             std::filesystem::create_directory(f + "/config");
         },
         "cannot read the configuration space {card}/config: it is not a regular file"},
        {"range file a link elsewhere",
         [](const std::string& f) {
             write_file(f + "/elsewhere", std::string(16, '\0'));
             ::unlink((f + "/resource2").c_str());
             std::filesystem::create_symlink(f + "/elsewhere", f + "/resource2");
         },
         "refusing the card's I/O range {card}/resource2 for port E00C: it is a symbolic link, which the "
         "kernel's file never is",
         "{card}/elsewhere"},
        {"range file a FIFO",
         [](const std::string& f) {
             ::unlink((f + "/resource2").c_str());
             ::mkfifo((f + "/resource2").c_str(), 0600);
         },
         "refusing the card's I/O range {card}/resource2 for port E00C: it is not a regular file", ""},
        {"range file shorter than the range",
         [](const std::string& f) { std::filesystem::resize_file(f + "/resource2", 8); },
         "refusing the card's I/O range {card}/resource2 for port E00C: it is 8 bytes long, not the 16 of "
         "the range E000-E00F",
         ""},
        {"range file longer than the range",
         [](const std::string& f) { std::filesystem::resize_file(f + "/resource2", 32); },
         "refusing the card's I/O range {card}/resource2 for port E00C: it is 32 bytes long, not the 16 of "
         "the range E000-E00F",
         ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HardwareRig rig;
        FixtureDevice card = card_at(0, 1, 0, 0, 0xE000);
        const std::string folder = rig.tree.add(card);
        c.damage(folder);
        rig.tp.press({'2', 27}); // the output test, should the menu get that far
        rig.tp.keys().press(27, 1000);
        Outcome o = rig.menu();
        ASSERT_EQ(o.kind, Outcome::Kind::Failed);
        EXPECT_EQ(o.status, machine::EXIT_PLATFORM_ERROR);
        const auto in_card = [&folder](std::string text) {
            if (auto at = text.find("{card}"); at != std::string::npos) text.replace(at, 6, folder);
            return text;
        };
        EXPECT_EQ(o.message, in_card(c.message));
        for (const auto& e : rig.tp.events()) EXPECT_NE(e.kind, Event::Kind::Out) << testing_support::describe(e);
        if (!c.untouched.empty()) {
            std::ifstream file(in_card(c.untouched), std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), std::string(16, '\0'));
        }
    }
}

// A port is the card's only where the kernel's resource table and the card's base address register
// agree on its range and the range lies inside the I/O space: a base near FFFF makes the program's
// 16-bit ports come out near 0. Each is refused at the first port, naming both values, and nothing
// is written.
TEST(MenuOnSysfs, ARangeTheProgramCannotMeanIsRefusedAtTheFirstPort) {
    struct Case {
        const char* what;
        uint32_t bar;                        // the third register
        uint64_t size;                       // the range's length in the table
        std::optional<uint64_t> table_start; // where the table puts it, if not where the register says
        std::string message;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"a base near FFFF in a table that starts at 0", 0xFFF9, 0x10000, 0,
         "port 0004 refused (read): the card's I/O range 0000-FFFF in the kernel's resource table disagrees "
         "with its base address register 2, which holds 0000FFF9"},
        {"the register and the table name other ranges", 0xD001, 16, 0xE000,
         "port D00C refused (read): the card's I/O range E000-E00F in the kernel's resource table disagrees "
         "with its base address register 2, which holds 0000D001"},
        {"a range that runs past FFFF", 0xFFF9, 16, std::nullopt,
         "port 0004 refused (read): the card's I/O range FFF8-10007 in the kernel's resource table reaches "
         "past port FFFF"},
        {"a range of 4 GiB", 0xE001, uint64_t{1} << 32, std::nullopt,
         "port E00C refused (read): the card's I/O range E000-10000DFFF in the kernel's resource table "
         "reaches past port FFFF"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HardwareRig rig;
        FixtureDevice card = card_at(0, 1, 0, 0, 0);
        card.bars[2] = c.bar;
        card.sizes[2] = c.size;
        card.table_starts[2] = c.table_start;
        const std::string folder = rig.tree.add(card);
        rig.tp.press({'2', 27}); // the output test, should the menu get that far
        rig.tp.keys().press(27, 1000);
        Outcome o = rig.menu();
        ASSERT_EQ(o.kind, Outcome::Kind::Failed);
        EXPECT_EQ(o.status, machine::EXIT_PLATFORM_ERROR);
        EXPECT_EQ(o.message, c.message);
        for (const auto& e : rig.tp.events()) EXPECT_NE(e.kind, Event::Kind::Out) << testing_support::describe(e);
        // The range file is sparse; its first 64 KiB are every offset a 16-bit port could reach.
        std::ifstream file(folder + "/resource2", std::ios::binary);
        std::string head(0x10000, '\x55');
        file.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<size_t>(file.gcount()));
        EXPECT_EQ(head, std::string(std::min<uint64_t>(c.size, 0x10000), '\0'));
    }
}

} // namespace
} // namespace linux_tests
