// SPDX-License-Identifier: GPL-2.0-or-later
// Port decoding: the card's 16-port range at its first I/O base register, and refusals outside it.
#include <gtest/gtest.h>

#include "sim_bench.h"

namespace {

using sim_testing::Bench;
using testing_support::PlatformFailure;

TEST(Bus, TheRangeIsTheFirstIoBaseRegisterWithItsLowTwoBitsCleared) {
    struct Case {
        const char* settings;
        uint16_t base;
    };
    // clang-format off
    const Case cases[] = {
        {"", 0xE000},
        {"bar0=0xFEB00000 bar1=0xD001", 0xD000}, // a memory register is passed over
        {"bar0=0xC001 bar2=0xE001", 0xC000},     // bar0 counts, though the program never reads it
        {"bar2=0xE003", 0xE000},                 // bit 1 is not part of the address
        {"bar2=0 bar4=0xABCD1231", 0x1230},      // only 16 bits of I/O address
    };
    // clang-format on
    for (const auto& c : cases) {
        Bench bench(std::string(c.settings) + " switch=A5");
        EXPECT_EQ(bench.card().io_base(), c.base) << c.settings;
        EXPECT_EQ(bench.card().in(static_cast<uint16_t>(c.base + 12)), 0xA5) << c.settings;
        EXPECT_EQ(bench.card().in(static_cast<uint16_t>(c.base + 15)), 0xFF) << c.settings;
    }
}

TEST(Bus, WriteOnlyRegistersAndUnusedPortsReadHighAndUnusedPortsDropWrites) {
    Bench bench("switch=3C");
    bench.out(3, 0x80); // first 8255 all outputs
    bench.out(0, 0x12);
    bench.out(11, 0x36); // counter 0 square wave
    bench.out(8, 0x0A);
    bench.out(8, 0x00);
    for (uint16_t offset : {3, 7, 8, 9, 10, 11, 13, 14, 15}) EXPECT_EQ(bench.in(offset), 0xFF) << offset;
    for (uint16_t offset : {12, 13, 14, 15}) bench.out(offset, 0x00);
    EXPECT_EQ(bench.in(12), 0x3C); // the switch register cannot be written
    EXPECT_EQ(bench.in(13), 0xFF);
    EXPECT_EQ(bench.in(0), 0x12); // nothing else moved
    EXPECT_EQ(bench.card().ppi(0).mode_word(), 0x80);
    EXPECT_EQ(bench.card().pit().counter(0).count, 10);
}

TEST(Bus, PortsOutsideTheRangeAreRefusedWithPortRangeAndReason) {
    struct Case {
        const char* settings;
        uint16_t port;
        bool write;
        const char* message;
    };
    // clang-format off
    const Case cases[] = {
        {"", 0xE010, false, "port 0xE010 is outside the card's I/O range E000-E00F: read refused"},
        {"", 0xDFFF, true, "port 0xDFFF is outside the card's I/O range E000-E00F: write refused"},
        {"", 0x000C, false, "port 0x000C is outside the card's I/O range E000-E00F: read refused"},
        {"bar2=0xFFF1", 0x0000, false, "port 0x0000 is outside the card's I/O range FFF0-FFFF: read refused"},
        {"bar2=0xFEB00000", 0xE00C, false,
         "read of port 0xE00C refused: the card decodes no I/O range (no base address register has the I/O bit set)"},
        {"card=absent", 0xE000, true, "write of port 0xE000 refused: the card decodes no I/O range (card=absent)"},
    };
    // clang-format on
    for (const auto& c : cases) {
        Bench bench(c.settings);
        try {
            if (c.write) bench.card().out(c.port, 0x80);
            else bench.card().in(c.port);
            ADD_FAILURE() << "port " << c.port << " was not refused";
        } catch (const PlatformFailure& r) {
            EXPECT_EQ(r.status, machine::EXIT_PLATFORM_ERROR);
            EXPECT_EQ(r.message, c.message);
        }
    }
    // The last port of a range at the top of the I/O space decodes.
    Bench top("bar2=0xFFF1");
    EXPECT_EQ(top.card().in(0xFFFF), 0xFF);
}

} // namespace

namespace {

TEST(Bus, BenchChangesTakeEffectAtTheNextAccess) {
    Bench bench("fixture=none");
    bench.out(7, 0x9B); // second 8255 all inputs
    EXPECT_EQ(bench.in(4), 0xFF);
    bench.card().set_in(sim::PortRef{1, 0}, 0x42);
    EXPECT_EQ(bench.in(4), 0x42);
    bench.card().set_in(sim::PortRef{1, 0}, std::nullopt);
    EXPECT_EQ(bench.in(4), 0xFF);

    bench.card().set_switch(0xC3);
    EXPECT_EQ(bench.in(12), 0xC3);

    bench.card().set_present(false);
    REGS regs{};
    regs.x.ax = 0xB102;
    regs.x.cx = 0x0101;
    regs.x.dx = 0x6666;
    bench.card().int1a(regs);
    EXPECT_EQ(regs.h.ah, 0x86);
    EXPECT_THROW(bench.card().in(0xE00C), PlatformFailure);
}

} // namespace
