// SPDX-License-Identifier: GPL-2.0-or-later
// Several cards in a fixture sysfs tree: the kernel's physical slots naming their sockets, and the
// station check listing every card in its socket.
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardfilter.h"
#include "check_report.h"
#include "linux_check.h"
#include "pci.h"
#include "sysfs_bus.h"
#include "sysfs_fixture.h"

namespace linux_tests {
namespace {

using linux_pci::Paths;
using machine::PciLocation;

TEST(SlotsOnSysfs, TheKernelsSlotWhoseAddressIsTheCardsDeviceNamesItsSocket) {
    SysfsTree tree;
    const Paths paths{tree.root(), tree.root() + "/lockdown"};
    EXPECT_EQ(linux_pci::slot_of(paths, {4, 0, 0}), std::nullopt) << "no slots folder: no slot";
    tree.add_slot("3", "0000:04:00");
    tree.add_slot("12", "0000:05:1F");  // the address in capitals, as some kernels may write it
    tree.add_slot("7", "0000:06:00");   // ...
    tree.add_slot("2", "0000:06:00");   // two names for one slot: the first
    tree.add_slot("1 2", "0000:07:00"); // a name a socket cannot carry
    tree.add_slot("8", "0000:08");      // an empty slot says less
    tree.add_slot("9", "0001:09:00");   // another domain
    const struct {
        PciLocation location;
        std::optional<std::string> slot;
    } cases[] = {
        {{4, 0, 0}, "3"},          {{4, 0, 1}, "3"}, // every function of the slot's device
        {{5, 0x1F, 0}, "12"},      {{6, 0, 0}, "2"},          {{7, 0, 0}, std::nullopt},
        {{8, 0, 0}, std::nullopt}, {{9, 0, 0}, std::nullopt}, {{4, 1, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(linux_pci::slot_of(paths, c.location), c.slot) << machine::pcibios::location_text(c.location);
    }
}

// With several cards the check lists each card in its slot, and the tested card and its access
// for each socket; a card named and not there is missing.
TEST(CheckOnSysfs, SeveralCardsAreListedEachInItsSocket) {
    SysfsTree tree;
    linux_pci::CheckPaths paths;
    paths.paths = Paths{tree.root(), tree.root() + "/lockdown"};
    paths.udev_rule_dirs = {tree.root() + "/rules.d"};
    write_file(paths.paths.lockdown_file, "[none] integrity confidentiality\n");
    tree.add(card_at(0, 1, 0, 0, 0xE000));
    tree.add(card_at(0, 2, 0, 0, 0xD000));
    tree.add_slot("3", "0000:01:00");
    linux_pci::SysfsBus sysfs(paths.paths);
    std::deque<station::CardFilterBus> filters;
    std::vector<station::CheckedCard> cards;
    const struct {
        PciLocation location;
        const char* socket;
    } sockets[] = {{{1, 0, 0}, "slot 3"}, {{2, 0, 0}, "0000:02:00.0"}, {{9, 0, 0}, "0000:09:00.0"}};
    for (const auto& s : sockets) {
        filters.emplace_back(sysfs, sysfs.bios(), s.location);
        cards.push_back({filters.back(), s.location, s.socket});
    }
    station::CheckReport report;
    linux_pci::check_station(report, paths, cards, GetPCICardInfo);
    const std::string dev = tree.root() + "/devices";
    EXPECT_EQ(report.text(),
              "pci: OK " + dev +
                  " readable, 2 PCI functions\n"
                  "card: OK 0000:01:00.0 6666:0101 in slot 3, I/O E000-E00F (resource2), no driver\n"
                  "card: OK 0000:02:00.0 6666:0101, I/O D000-D00F (resource2), no driver\n"
                  "tested: OK slot 3: 0000:01:00.0 at E000, one of the cards tested at once\n"
                  "access: OK slot 3: root may read and write " +
                  dev +
                  "/0000:01:00.0/resource2\n"
                  "tested: OK 0000:02:00.0: 0000:02:00.0 at D000, one of the cards tested at once\n"
                  "access: OK 0000:02:00.0: root may read and write " +
                  dev +
                  "/0000:02:00.0/resource2\n"
                  "tested: PROBLEM 0000:09:00.0: no card 6666:0101 at 0000:09:00.0 (--card): give the location of a "
                  "card item, or leave --card out\n"
                  "access: PROBLEM 0000:09:00.0: not checked: there is no card to test\n"
                  "lockdown: OK none\n");
    EXPECT_EQ(report.status(), machine::EXIT_CARD_MISSING);
}

} // namespace
} // namespace linux_tests
