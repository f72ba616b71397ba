// SPDX-License-Identifier: GPL-2.0-or-later
// The PCI BIOS functions of interrupt 0x1A as the card's configuration space answers them.
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "pc.h"
#include "sim_bench.h"

namespace {

struct Regs {
    uint16_t ax, bx, cx, dx, si, di;
};

struct Call {
    const char* settings;
    Regs in;
    uint16_t ax, bx, cx, dx; // as returned; si and di never change
    uint16_t cf;
};

std::string show(const Regs& r) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "ax=%04X bx=%04X cx=%04X dx=%04X si=%04X di=%04X", r.ax, r.bx, r.cx, r.dx, r.si,
                  r.di);
    return buf;
}

TEST(PciBios, FunctionsAnswerWithTheirRegistersAndStatusCodes) {
    // clang-format off
    const Call cases[] = {
        // Installation check: mechanism 1, version 2.10, last bus, "PC" of the signature.
        {"", {0xB101, 0, 0, 0, 0, 0}, 0x0001, 0x0210, 0x0001, 0x4350, 0},
        {"location=07:03.1", {0xB101, 0, 0xAB00, 0, 0, 0}, 0x0001, 0x0210, 0xAB07, 0x4350, 0},
        // No PCI BIOS: nothing answers, only the carry comes back set.
        {"bios=absent", {0xB101, 0, 0, 0, 0, 0}, 0xB101, 0, 0, 0, 1},
        {"bios=absent", {0xB10A, 0x0100, 0, 0, 0, 0x18}, 0xB10A, 0x0100, 0, 0, 1},

        // Find device: the location in BX.
        {"", {0xB102, 0, 0x0101, 0x6666, 0, 0}, 0x0002, 0x0100, 0x0101, 0x6666, 0},
        {"location=00:00.0", {0xB102, 0x1234, 0x0101, 0x6666, 0, 0}, 0x0002, 0x0000, 0x0101, 0x6666, 0},
        {"location=12:1F.7", {0xB102, 0, 0x0101, 0x6666, 0, 0}, 0x0002, 0x12FF, 0x0101, 0x6666, 0},
        {"card=absent", {0xB102, 0, 0x0101, 0x6666, 0, 0}, 0x8602, 0, 0x0101, 0x6666, 1},
        {"", {0xB102, 0, 0x0101, 0xFFFF, 0, 0}, 0x8302, 0, 0x0101, 0xFFFF, 1},
        {"card=absent", {0xB102, 0, 0x0101, 0xFFFF, 0, 0}, 0x8302, 0, 0x0101, 0xFFFF, 1},
        {"", {0xB102, 0, 0x0101, 0x6667, 0, 0}, 0x8602, 0, 0x0101, 0x6667, 1},
        {"", {0xB102, 0, 0x0102, 0x6666, 0, 0}, 0x8602, 0, 0x0102, 0x6666, 1},
        {"", {0xB102, 0, 0x0101, 0x6666, 1, 0}, 0x8602, 0, 0x0101, 0x6666, 1}, // one card only

        // Find class code: the base class byte would need the upper half of ECX, which does not
        // travel, so the card's class 0x118000 is never found.
        {"", {0xB103, 0, 0x8000, 0, 0, 0}, 0x8603, 0, 0x8000, 0, 1},

        // Configuration reads at the card's location; CH survives a byte read.
        {"", {0xB108, 0x0100, 0xAB00, 0, 0, 0x00}, 0x0008, 0x0100, 0xAB66, 0, 0},
        {"", {0xB108, 0x0100, 0, 0, 0, 0x0B}, 0x0008, 0x0100, 0x0011, 0, 0},
        {"", {0xB108, 0x0100, 0, 0, 0, 0x3C}, 0x0008, 0x0100, 0x00FF, 0, 0},
        {"", {0xB108, 0x0100, 0, 0, 0, 0x100}, 0x8708, 0x0100, 0, 0, 1},
        {"", {0xB109, 0x0100, 0, 0, 0, 0x02}, 0x0009, 0x0100, 0x0101, 0, 0},
        {"", {0xB109, 0x0100, 0, 0, 0, 0x0A}, 0x0009, 0x0100, 0x1180, 0, 0},
        {"", {0xB109, 0x0100, 0, 0, 0, 0x04}, 0x0009, 0x0100, 0x0001, 0, 0}, // I/O space enabled
        {"", {0xB109, 0x0100, 0, 0, 0, 0x03}, 0x8709, 0x0100, 0, 0, 1},
        {"", {0xB10A, 0x0100, 0, 0, 0, 0x00}, 0x000A, 0x0100, 0x6666, 0, 0},
        {"", {0xB10A, 0x0100, 0, 0, 0, 0x08}, 0x000A, 0x0100, 0x0001, 0, 0}, // revision, prog-if
        {"", {0xB10A, 0x0100, 0, 0, 0, 0x18}, 0x000A, 0x0100, 0xE001, 0, 0},
        {"", {0xB10A, 0x0100, 0, 0, 0, 0x10}, 0x000A, 0x0100, 0x0000, 0, 0},
        {"bar3=0x12345679", {0xB10A, 0x0100, 0, 0, 0, 0x1C}, 0x000A, 0x0100, 0x5679, 0, 0},
        {"bar5=0xFFFF0002", {0xB10A, 0x0100, 0, 0, 0, 0x24}, 0x000A, 0x0100, 0x0002, 0, 0},
        {"", {0xB10A, 0x0100, 0, 0, 0, 0x1A}, 0x870A, 0x0100, 0, 0, 1},
        {"", {0xB10A, 0x0100, 0, 0, 0, 0x104}, 0x870A, 0x0100, 0, 0, 1},
        // Where no device answers, configuration reads give all ones, successfully.
        {"", {0xB10A, 0x0200, 0, 0, 0, 0x00}, 0x000A, 0x0200, 0xFFFF, 0, 0},
        {"card=absent", {0xB10A, 0x0100, 0, 0, 0, 0x18}, 0x000A, 0x0100, 0xFFFF, 0, 0},

        // Functions the card's BIOS does not offer: writes, other groups, the clock.
        {"", {0xB10B, 0x0100, 0x55, 0, 0, 0x3C}, 0x810B, 0x0100, 0x55, 0, 1},
        {"", {0xB181, 0, 0, 0, 0, 0}, 0x8181, 0, 0, 0, 1},
        {"", {0x0000, 0, 0, 0, 0, 0}, 0x8100, 0, 0, 0, 1},
    };
    // clang-format on
    for (const auto& c : cases) {
        sim_testing::Bench bench(c.settings);
        REGS regs{};
        regs.x.ax = c.in.ax;
        regs.x.bx = c.in.bx;
        regs.x.cx = c.in.cx;
        regs.x.dx = c.in.dx;
        regs.x.si = c.in.si;
        regs.x.di = c.in.di;
        REGS asked = regs;
        bench.card().int1a(regs);
        const Regs got{regs.x.ax, regs.x.bx, regs.x.cx, regs.x.dx, regs.x.si, regs.x.di};
        const Regs want{c.ax, c.bx, c.cx, c.dx, c.in.si, c.in.di};
        EXPECT_EQ(show(got), show(want)) << c.settings << " / " << show(c.in);
        EXPECT_EQ(regs.x.cflag, c.cf) << show(c.in);
        EXPECT_EQ(regs.x.flags & 1, c.cf) << show(c.in); // the carry bit of the flag word too
        // The simulated PC of that one card answers as the card does.
        sim::Pc pc({testing_support::sim_settings(c.settings)}, bench.clock());
        pc.int1a(asked);
        EXPECT_EQ(show(Regs{asked.x.ax, asked.x.bx, asked.x.cx, asked.x.dx, asked.x.si, asked.x.di}), show(want))
            << "the PC of one card: " << c.settings << " / " << show(c.in);
        EXPECT_EQ(asked.x.flags, regs.x.flags);
    }
}

std::vector<sim::Settings> cards(const std::string& text) {
    std::string error;
    auto c = sim::parse_cards(text, error);
    if (!c) throw std::invalid_argument(error);
    return *c;
}

REGS call(sim::Pc& pc, uint16_t ax, uint16_t bx = 0, uint16_t si = 0, uint16_t di = 0) {
    REGS r{};
    r.x.ax = ax;
    r.x.bx = bx;
    r.x.cx = 0x0101;
    r.x.dx = 0x6666;
    r.x.si = si;
    r.x.di = di;
    if (ax != 0xB102) r.x.cx = r.x.dx = 0;
    pc.int1a(r);
    return r;
}

// Several cards: the device search finds each in location order, the card pulled out not at all;
// each answers its own configuration reads; the ports are the chosen card's.
TEST(PciBios, ThePcOfSeveralCardsFindsEachAndDrivesTheChosenOne) {
    testing_support::VirtualClock clock;
    sim::Pc pc(cards("cards=4 card1.location=05:00.0 card3.card=absent"), clock);
    std::vector<uint16_t> found;
    for (uint16_t i = 0; i < 4; ++i) {
        const REGS r = call(pc, 0xB102, 0, i);
        if (r.h.ah != 0) {
            EXPECT_EQ(r.h.ah, PCI_DEVICE_NOT_FOUND);
            break;
        }
        found.push_back(r.x.bx);
    }
    EXPECT_EQ(found, (std::vector<uint16_t>{0x0200, 0x0400, 0x0500}));
    EXPECT_EQ(call(pc, 0xB101).h.cl, 0x05) << "the last bus is the highest card's";
    // The third base address register of each: card 2's ports at D000, card 4's at B000.
    EXPECT_EQ(call(pc, 0xB10A, 0x0200, 0, 0x18).x.cx, 0xD001);
    EXPECT_EQ(call(pc, 0xB10A, 0x0400, 0, 0x18).x.cx, 0xB001);
    EXPECT_EQ(call(pc, 0xB10A, 0x0300, 0, 0x18).x.cx, 0xFFFF) << "the card pulled out answers nothing";
    EXPECT_EQ(pc.slot_of({2, 0, 0}), "4");
    EXPECT_EQ(pc.slot_of({9, 0, 0}), std::nullopt);

    testing_support::FailuresThrow failures;
    EXPECT_THROW(pc.out(0xD003, 0x80), testing_support::PlatformFailure) << "card 1, at 05:00.0, has E000";
    pc.choose({2, 0, 0});
    pc.out(0xD003, 0x80); // the first 8255 of card 2: all outputs
    pc.out(0xD000, 0x5A);
    EXPECT_EQ(pc.card(1).ppi(0).drive().high & 0xFF, 0x5A);
    EXPECT_EQ(pc.card(0).ppi(0).drive().outputs, 0u) << "the other cards are not touched";
    EXPECT_EQ(pc.chosen_settings().number, 2u);
}

} // namespace
