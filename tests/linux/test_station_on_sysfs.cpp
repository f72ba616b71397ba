// SPDX-License-Identifier: GPL-2.0-or-later
// The station check and the chosen card over the hardware back end, against fixture sysfs trees.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "card.h"
#include "cardfilter.h"
#include "linux_check.h"
#include "pci.h"
#include "sysfs_bus.h"
#include "sysfs_fixture.h"
#include "test_platform.h"
#include "vantrok.h"

namespace linux_tests {
namespace {

using linux_pci::CheckPaths;
using linux_pci::Paths;
using linux_pci::SysfsBus;
using machine::PciLocation;
using station::CheckReport;
using testing_support::Outcome;

// Serves as both the user and the group id when root's rights are dropped.
constexpr uid_t NOBODY = 65534;

// A fixture tree with the paths the check reads, healthy until a test breaks something. The rules
// folder and the lockdown file lie inside the tree too, so the state of the host running the tests
// does not colour the report.
struct Station {
    SysfsTree tree;
    CheckPaths paths;
    Station() {
        paths.paths = Paths{tree.root(), tree.root() + "/lockdown"};
        paths.udev_rule_dirs = {tree.root() + "/rules.d"};
        // The bracketed word is the mode in force, here none; the lockdown case below moves the
        // brackets to integrity.
        write_file(paths.paths.lockdown_file, "[none] integrity confidentiality\n");
    }
    std::string folder(const FixtureDevice& d) const { return tree.folder(d); }

    // The report as the binary makes it (the terminal item aside), with the card chosen or not.
    CheckReport check(std::optional<PciLocation> chosen = std::nullopt) const {
        // Built anew at each call, so the report reflects what a test has changed in the tree
        // since the last one.
        SysfsBus sysfs(paths.paths);
        std::optional<station::CardFilterBus> filter;
        machine::Bus* bus = &sysfs;
        // The filter lives in an optional outside this branch because `bus` points to it until the
        // check is done. With no card chosen the check works on the sysfs bus itself.
        if (chosen) bus = &filter.emplace(sysfs, sysfs.bios(), *chosen);
        CheckReport report;
        linux_pci::check_station(report, paths, *bus, chosen, GetPCICardInfo);
        return report;
    }
};

// The report's line of an item, or the lines of an item that occurs more often, joined.
std::string item(const CheckReport& r, const std::string& name) {
    // Stays empty when the report has no such item, so an expected part is then not found and the
    // test fails. Two cards give two lines with one line end between them and none after the last.
    std::string lines;
    for (const auto& i : r.items())
        if (i.name == name) lines += (lines.empty() ? "" : "\n") + name + (i.ok ? ": OK " : ": PROBLEM ") + i.text;
    return lines;
}

// On failure this prints the whole text, evaluating `text` a second time, so pass only expressions
// without side effects.
#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << (text)

TEST(CheckOnSysfs, AReadyStationIsOneOkLinePerItem) {
    Station s;
    FixtureDevice other; // something else on the bus
    other.bus = 0;
    other.device = 2;
    other.vendor_id = 0x8086;
    other.device_id = 0x1234;
    s.tree.add(other);
    const FixtureDevice card = card_at(0, 1, 0, 0, 0xE000);
    s.tree.add(card);
    const CheckReport r = s.check();
    const std::string dev = s.tree.root() + "/devices";
    // The other device counts among the 2 functions but gets no card line, as its IDs differ. The
    // range's end is the base plus 15: E000 with 16 ports ends at E00F.
    EXPECT_EQ(r.text(), "pci: OK " + dev +
                            " readable, 2 PCI functions\n"
                            "card: OK 0000:01:00.0 6666:0101, I/O E000-E00F (resource2), no driver\n"
                            "tested: OK 0000:01:00.0 at E000, the first card; --card picks another\n"
                            "access: OK root may read and write " +
                            dev +
                            "/0000:01:00.0/resource2\n"
                            "lockdown: OK none\n");
    EXPECT_EQ(r.status(), 0);
}

// Each block builds a station of its own, so one problem cannot leak into the next block's report
// or status.
TEST(CheckOnSysfs, EachProblemShowsInItsItemWithWhatToDo) {
    {
        SCOPED_TRACE("no card");
        Station s;
        const CheckReport r = s.check();
        EXPECT_EQ(item(r, "card"), "card: PROBLEM none with the IDs 6666:0101 in the PCI view");
        EXPECT_HAS(item(r, "tested"), "tested: PROBLEM no card 6666:0101 in PCI domain 0000: seat the card");
        EXPECT_EQ(r.status(), machine::EXIT_CARD_MISSING);
    }
    {
        SCOPED_TRACE("no PCI view");
        Station s;
        std::filesystem::remove_all(s.tree.root() + "/devices");
        const CheckReport r = s.check();
        EXPECT_HAS(item(r, "pci"), "pci: PROBLEM cannot read " + s.tree.root() + "/devices (No such file");
        // With no view there is no card to find either, yet the status expected is the platform's
        // and not the missing card's.
        EXPECT_EQ(r.status(), machine::EXIT_PLATFORM_ERROR);
    }
    {
        SCOPED_TRACE("two cards, one bound to a driver, one in another domain");
        Station s;
        const FixtureDevice first = card_at(0, 1, 0, 0, 0xE000);
        const FixtureDevice second = card_at(0, 2, 0, 0, 0xD000);
        s.tree.add(first);
        s.tree.add(second);
        // The first argument is the domain: this card is listed as 0001:03:00.0 and stays OK, but
        // cannot be tested.
        s.tree.add(card_at(1, 3, 0, 0, 0xC000));
        // The report takes the driver's name from the last part of the link's target; nothing here
        // creates that target.
        std::filesystem::create_directory_symlink("../../../bus/pci/drivers/uio_pci_generic",
                                                  s.folder(second) + "/driver");
        const CheckReport r = s.check();
        EXPECT_EQ(item(r, "card"),
                  "card: OK 0000:01:00.0 6666:0101, I/O E000-E00F (resource2), no driver\n"
                  "card: PROBLEM 0000:02:00.0 6666:0101, I/O D000-D00F (resource2), driver uio_pci_generic: a kernel "
                  "driver using the card conflicts with the tests; unbind it (echo 0000:02:00.0 > "
                  "/sys/bus/pci/drivers/uio_pci_generic/unbind, as root)\n"
                  "card: OK 0001:03:00.0 6666:0101, I/O C000-C00F (resource2), not testable: the program reaches "
                  "domain 0000 only");
        EXPECT_HAS(item(r, "tested"), "tested: OK 0000:01:00.0 at E000");
        // The tested card is in order, but the driver on the second card is still a problem of the
        // station and decides the status.
        EXPECT_EQ(r.status(), machine::EXIT_PLATFORM_ERROR);
    }
    {
        SCOPED_TRACE("lockdown");
        Station s;
        s.tree.add(card_at(0, 1, 0, 0, 0xE000));
        write_file(s.paths.paths.lockdown_file, "none [integrity] confidentiality\n");
        const CheckReport r = s.check();
        EXPECT_HAS(item(r, "lockdown"), "lockdown: PROBLEM integrity: a locked-down kernel lets no program write to "
                                        "I/O ports; start the station without lockdown");
        EXPECT_EQ(r.status(), machine::EXIT_PLATFORM_ERROR);
    }
}

// Run as an operator without rights on the range file (as nobody when the tests run as root): the
// item names the file, the user and each way in. The check runs in a child, which may drop rights.
// Names from sysfs are outside text: a driver's name with ESC and BEL, a device folder whose name holds
// a line end and a forged item. Each item stays one line, with no byte that acts on a terminal.
TEST(CheckOnSysfs, HostileNamesStayInsideTheirItemAndActOnNoTerminal) {
    Station s;
    const FixtureDevice card = card_at(0, 1, 0, 0, 0xE000);
    s.tree.add(card);
    // ESC and BEL go into the link's target as raw bytes. The report must spell them out as the
    // visible characters \x1b and \x07.
    std::filesystem::create_directory_symlink("../../../bus/pci/drivers/ev\x1b[2Jil\a", s.folder(card) + "/driver");
    const FixtureDevice forged = card_at(0, 2, 0, 0, 0xD000);
    s.tree.add(forged);
    // A Linux file name may hold any byte but a slash and NUL. Printed as it is, this one would
    // begin a new line reading like a good card.
    std::filesystem::rename(s.folder(forged), s.folder(forged) + "\ncard: OK fake");
    const CheckReport r = s.check();
    const std::string text = r.text();
    EXPECT_HAS(text, "driver ev\\x1b[2Jil\\x07: a kernel driver");
    size_t lines = 0;
    // Cuts the text at each line end and counts the pieces. The count must equal the number of
    // items, so a single raw line end from a name would make it one too many, whatever the text
    // after it.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
        const std::string line = text.substr(start, end - start);
        EXPECT_EQ(line.find_first_of("\x1b\x07\r"), std::string::npos) << line;
        EXPECT_NE(line.rfind("card: OK fake", 0), 0u) << "a forged item: " << line;
    }
    EXPECT_EQ(lines, r.items().size()) << text;
}

TEST(CheckOnSysfs, AnUnreadableRangeFileNamesTheWaysIn) {
    Station s;
    const FixtureDevice card = card_at(0, 1, 0, 0, 0xE000);
    s.tree.add(card);
    const std::string range = s.folder(card) + "/resource2";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    // The child only sends its text back through the pipe; the expectations run in the parent,
    // because a failure recorded in the child would be lost when it exits.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(out[0]);
        bool dropped = true;
        // The user id must go last: once it is given up, the process may no longer change its
        // groups. Without root, clearing the file's mode is enough, since even the owner is then
        // refused.
        if (::geteuid() == 0) dropped = ::setgroups(0, nullptr) == 0 && ::setgid(NOBODY) == 0 && ::setuid(NOBODY) == 0;
        else ::chmod(range.c_str(), 0);
        // If the drop fails, this text travels instead of the item, so the parent's expectations
        // fail and print the reason.
        const std::string text = dropped ? item(s.check(), "access") : "could not drop root's rights";
        const ssize_t ignored = ::write(out[1], text.data(), text.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buf[512];
    // Reads until end of file, which comes only when no write end is open; the parent must
    // therefore have closed its own copy first.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int wstatus = 0;
    ::waitpid(child, &wstatus, 0);
    EXPECT_HAS(text, "access: PROBLEM " + range + " is not readable and writable by ");
    EXPECT_HAS(text, "(Permission denied)");
    EXPECT_HAS(text, "; not running as root");
    EXPECT_HAS(text, "the group 'vantrok'");
    EXPECT_HAS(text, "; the udev rule 60-vantrok.rules is not installed (install the package)");
}

// Two cards told apart by base and by switch byte. `sysfs` is made before the constructor body
// adds the cards, which works because the tree is not read until the bus is used.
struct TwoCards {
    SysfsTree tree;
    FixtureDevice first = card_at(0, 1, 0, 0, 0xE000);
    FixtureDevice second = card_at(0, 2, 0, 0, 0xD000);
    SysfsBus sysfs{Paths{tree.root(), tree.root() + "/lockdown"}};
    TwoCards() {
        tree.add(first);
        tree.add(second);
        // The range file must exist before a byte can be set in it, so the cards are added first.
        // The differing values show on the screen which card's file was read.
        tree.set_range_byte(first, 2, IOSW, 0x11);
        tree.set_range_byte(second, 2, IOSW, 0x22);
    }
};

// The program's own search, index 0, finds the chosen card; its ports are the chosen card's file.
TEST(CardOnSysfs, PicksTheSecondOfTwoCardsAndRefusesAnEmptyLocation) {
    TwoCards rig;
    {
        station::CardFilterBus filter(rig.sysfs, rig.sysfs.bios(), PciLocation{2, 0, 0});
        testing_support::TestPlatform tp(filter);
        tp.press({'2', 27});
        tp.keys().press(27, 1000); // later than the test's closing, which swallows a pending key
        const Outcome o = tp.run(vantrok_menu);
        ASSERT_EQ(o.kind, Outcome::Kind::Returned) << o.message;
        EXPECT_EQ(tp.screen().row_trimmed(4), std::string(21, ' ') + "I/O Address: D000");
        // 0022 is the second card's switch byte; 0011 here would mean that the ports had gone to
        // the first card.
        EXPECT_EQ(tp.screen().row_trimmed(5), std::string(21, ' ') + "I/O Switch: 0022");
        EXPECT_TRUE(filter.found());
        EXPECT_EQ(rig.tree.range_bytes(rig.second, 2)[CW1], MODE_ALL_OUT); // the output test's mode word
        // The mode word must not have reached the card that was not chosen.
        EXPECT_EQ(rig.tree.range_bytes(rig.first, 2)[CW1], 0);
    }
    {
        // No card sits at 03:00.0. The two that are present must not be taken in its place.
        station::CardFilterBus filter(rig.sysfs, rig.sysfs.bios(), PciLocation{3, 0, 0});
        testing_support::TestPlatform tp(filter);
        const Outcome o = tp.run(vantrok_menu);
        ASSERT_EQ(o.kind, Outcome::Kind::Returned) << o.message;
        EXPECT_EQ(o.status, machine::EXIT_CARD_MISSING);
        EXPECT_EQ(tp.screen().row_trimmed(1), "Can not find PCI 8255/8253 card.");
        // Together with the next line this separates a search that found nothing from a program
        // that ended without searching.
        EXPECT_TRUE(filter.searched());
        EXPECT_FALSE(filter.found());
    }
    {
        SCOPED_TRACE("the check names the chosen card, or its absence");
        // A tree of its own, holding the same two cards, because the check also needs the rules
        // folder and the lockdown file that `TwoCards` lacks.
        Station s;
        s.tree.add(rig.first);
        s.tree.add(rig.second);
        EXPECT_EQ(item(s.check(PciLocation{2, 0, 0}), "tested"),
                  "tested: OK 0000:02:00.0 at D000, the card chosen with --card");
        const CheckReport r = s.check(PciLocation{3, 0, 0});
        EXPECT_HAS(item(r, "tested"), "tested: PROBLEM no card 6666:0101 at 0000:03:00.0 (--card)");
        EXPECT_EQ(r.status(), machine::EXIT_CARD_MISSING);
    }
}

} // namespace
} // namespace linux_tests
