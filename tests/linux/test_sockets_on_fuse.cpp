// SPDX-License-Identifier: GPL-2.0-or-later
// Several cards at once over the hardware back end: each card's range file served by a simulated
// card of its own, each socket tested in a process of its own that opens its card's file alone.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fuse_range.h"
#include "record_check.h"
#include "sim_text.h"
#include "simcard.h"
#include "sockets.h"
#include "sysfs_bus.h"
#include "sysfs_fixture.h"
#include "vantrok.h"
#include "virtual_clock.h"

namespace linux_tests {
namespace {

using linux_pci::Paths;
using linux_pci::SysfsBus;

// Three cards at 01:00.0 (slot 3, ports E000), 02:00.0 (slot 4, D000) and 03:00.0 (in no slot,
// C000), the second with an input line stuck low.
struct Station {
    // Declared first because `paths` and the range files are built from its root. Members are
    // destroyed in reverse order, so the ranges in `cards` go before the clock and the tree they
    // rest on.
    SysfsTree tree;
    testing_support::VirtualClock clock;
    struct Card {
        // Held by pointer so that the simulated card keeps its address when `Card` moves into the
        // vector, since `range` is built on `*card`. Being declared after it, `range` is destroyed
        // first.
        std::unique_ptr<sim::Card> card;
        std::unique_ptr<FuseRange> range;
    };
    std::vector<Card> cards;
    Paths paths{tree.root(), tree.root() + "/lockdown"};
    Station() {
        // Bit 0 of a PCI base address register marks I/O space, so base D000 is given as D001 and
        // C000 as C001. These must agree with the bases worked out in the loop for k = 2 and k =
        // 3.
        const char* settings[] = {"", "bar2=0x0000D001 fault=stuck0:PB2.3", "bar2=0x0000C001"};
        for (uint8_t k = 1; k <= 3; ++k) {
            // k = 1 gives E000, k = 2 gives D000 and k = 3 gives C000; k is also the bus number.
            const uint16_t base = static_cast<uint16_t>(0xE000 - 0x1000 * (k - 1));
            const std::string folder = tree.add(card_at(0, k, 0, 0, base));
            Card c;
            c.card = std::make_unique<sim::Card>(testing_support::sim_settings(settings[k - 1]), clock);
            c.range = std::make_unique<FuseRange>(*c.card, base, 16, folder + "/resource2");
            cards.push_back(std::move(c));
        }
        // The third card gets no slot on purpose: its socket must then be named by its location,
        // 0000:03:00.0.
        tree.add_slot("3", "0000:01:00");
        tree.add_slot("4", "0000:02:00");
    }
};

TEST(SocketsOnFuse, EachSocketsProcessTestsItsOwnCardThroughItsOwnRangeFile) {
    Station s;
    for (auto& c : s.cards) {
        if (!c.range->mounted()) GTEST_SKIP() << "FUSE is not usable here: " << c.range->why_not();
    }
    const std::string record = s.tree.root() + "/record.jsonl";
    SysfsBus sysfs(s.paths);
    station::BackEnd back_end{sysfs, sysfs.bios(), {}, {}, {}, {}, {}};
    back_end.slot_of = [&](machine::PciLocation l) { return linux_pci::slot_of(s.paths, l); };
    station::Options options;
    options.record = record;
    options.station.loopback = true;
    options.station.cards = station::CardSet{true, {}};
    // One serial per way of naming a socket: slot with its prefix, bare slot number, and location
    // without the domain. The record read at the end shows that each reached its card.
    options.unit.socket_serials = {{"slot3", "SN-3"}, {"4", "SN-4"}, {"03:00.0", "SN-C"}};
    const auto program = station::ProgramIdentity::of_this_build("vantrok", true, false);

    testing::internal::CaptureStdout();
    const int status = station::run_sockets(program, options, back_end, vantrok_menu);
    const std::string out = testing::internal::GetCapturedStdout();
    // One failing card is enough to fail the run, though the other two pass.
    EXPECT_EQ(status, machine::EXIT_LOOPBACK_FAILED);
    EXPECT_EQ(out, "slot 3: loopback: PASS 2400 steps\n"
                   "slot 4: loopback: FAIL 100 of 2400 steps, pin 12 (PB1.4 -> PB2.3, the 1 missing)\n"
                   "slot 4: fault: stuck_low PB1.4->PB2.3 (reads low whatever is driven)\n"
                   "0000:03:00.0: loopback: PASS 2400 steps\n"
                   "cards: 3 tested, 2 PASS, 1 FAIL (slot 4)\n");

    // Each range file opened by one process, each by another, none by the parent.
    std::set<pid_t> all;
    // One opener per file alone would also hold if one process tested all the cards. The union
    // must therefore have three members, which proves the processes distinct.
    for (auto& c : s.cards) {
        const std::set<pid_t> openers = c.range->openers();
        EXPECT_EQ(openers.size(), 1u);
        all.insert(openers.begin(), openers.end());
    }
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(all.count(getpid()), 0u);

    EXPECT_TRUE(testing_support::record_validates(record));
    std::ifstream in(record);
    // A multiset leaves the order of the record's lines open but still counts them: a line written
    // twice would make four entries and fail the comparison.
    std::multiset<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        const auto j = nlohmann::json::parse(line);
        lines.insert(j["socket"].get<std::string>() + " " + j["serial"].get<std::string>() + " " +
                     j["location"].get<std::string>() + " " + j["base"].get<std::string>() + " " +
                     j["verdict"].get<std::string>() + " " + std::to_string(j["faults"].size()));
    }
    EXPECT_EQ(lines, (std::multiset<std::string>{"slot 3 SN-3 0000:01:00.0 E000 pass 0",
                                                 "slot 4 SN-4 0000:02:00.0 D000 fail 1",
                                                 "0000:03:00.0 SN-C 0000:03:00.0 C000 pass 0"}));
}

} // namespace
} // namespace linux_tests
