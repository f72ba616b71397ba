// SPDX-License-Identifier: GPL-2.0-or-later
// The bus trace in front of the simulated card: exact lines for a run of the menu and for each kind
// of event, on every way out.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "conio.h"
#include "dos.h"
#include "sim_bench.h"
#include "test_platform.h"
#include "trace.h"
#include "vantrok.h"

namespace {

using testing_support::Outcome;
using testing_support::TestPlatform;

// Runs code against a simulated card with a TracingBus in front of it and compares the whole trace
// file with the lines expected. The fixture owns a temporary path; open() makes the output file,
// which moves into the bus, and contents() reads the path again while the bus still holds it.
// TracedCard wires bus, card and platform together for the tests that run a program. The last test
// needs no file and checks the line formatter alone.
class TraceFile : public ::testing::Test {
protected:
    std::string path_;
    void SetUp() override {
        // mkstemp writes the name it chose over the X's, so this has to be a writable array. It
        // also creates the file, which is why a test's path exists from the start.
        char name[] = "/tmp/vantrok-trace-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = name;
    }
    void TearDown() override { std::remove(path_.c_str()); }
    std::string contents() const {
        std::ifstream f(path_);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    host::OutputFile open() const {
        std::string error;
        auto file = station::open_trace_file(path_, error);
        // A fatal ASSERT cannot be used in a function that returns a value; googletest reports the
        // exception as the test's failure.
        if (!file) throw std::runtime_error(error);
        return std::move(*file);
    }
};

// A card with the trace in front of it, on the test platform.
struct TracedCard {
    TracedCard(const std::string& settings, host::OutputFile file)
        : card(testing_support::sim_settings(settings), tp.clock()), traced(card, std::move(file)) {
        tp.attach(traced, &traced);
    }
    // The order of these members matters: card is built with the clock of tp, and traced with
    // card, so each must exist before the next.
    TestPlatform tp;
    sim::Card card;
    station::TracingBus traced;
};

TEST_F(TraceFile, MenuRunGivesTheBiosCallsTheSwitchReadAndTheKeys) {
    TracedCard rig("switch=5A", open());
    TestPlatform& tp = rig.tp;
    tp.press({'x', 0, 0x3B, 27}); // a letter and a function key are swallowed, ESC ends
    const Outcome o = tp.run(vantrok_menu);
    ASSERT_EQ(o.kind, Outcome::Kind::Returned);
    // The function key gives two getch lines, 00 and then 3B. CX=E001 from the B10A call is the
    // I/O base with its low bit marking I/O space, so the base is E000 and the switch is read at
    // E00C.
    EXPECT_EQ(contents(),
              "int1a ax=B101 bx=0000 cx=0000 dx=0000 si=0000 di=0000 -> ax=0001 bx=0210 cx=0001 dx=4350 cf=0\n"
              "int1a ax=B102 bx=0000 cx=0101 dx=6666 si=0000 di=0000 -> ax=0002 bx=0100 cx=0101 dx=6666 cf=0\n"
              "int1a ax=B10A bx=0100 cx=0000 dx=0000 si=0000 di=0018 -> ax=000A bx=0100 cx=E001 dx=0000 cf=0\n"
              "in E00C 5A\n"
              "getch 78\n"
              "getch 00\n"
              "getch 3B\n"
              "getch 1B\n");
}

TEST_F(TraceFile, MissingCardShowsTheFailedSearch) {
    TracedCard rig("card=absent", open());
    TestPlatform& tp = rig.tp;
    const Outcome o = tp.run(vantrok_menu);
    ASSERT_EQ(o.kind, Outcome::Kind::Returned);
    EXPECT_EQ(o.status, 1);
    // AH=86 with the carry set is the BIOS's "device not found". The run stops there: no B10A
    // call, no port and no key follows.
    EXPECT_EQ(contents(),
              "int1a ax=B101 bx=0000 cx=0000 dx=0000 si=0000 di=0000 -> ax=0001 bx=0210 cx=0000 dx=4350 cf=0\n"
              "int1a ax=B102 bx=0000 cx=0101 dx=6666 si=0000 di=0000 -> ax=8602 bx=0000 cx=0101 dx=6666 cf=1\n");
}

TEST_F(TraceFile, PortsDelaysAndKeysAreWrittenAsTheyHappen) {
    TracedCard rig("", open());
    TestPlatform& tp = rig.tp;
    tp.press({'A'});
    // The plus turns the lambda, which captures nothing, into a plain function pointer like
    // vantrok_menu.
    const Outcome o = tp.run(+[]() {
        outportb(0xE003, 0x80);
        outportb(0xE000, 0x01);
        delay(64);
        (void)inportb(0xE006);
        (void)inportb(0xE00F);
        (void)getch();
    });
    ASSERT_EQ(o.kind, Outcome::Kind::Returned);
    // Read while the trace still holds the file open: nothing waits in a buffer.
    EXPECT_EQ(contents(), "out E003 80\nout E000 01\ndelay 64\nin E006 80\nin E00F FF\ngetch 41\n");
}

TEST_F(TraceFile, ARefusedPortEndsTheRunWithTheTraceCompleteAndNoLineForIt) {
    TracedCard rig("", open());
    TestPlatform& tp = rig.tp;
    const Outcome o = tp.run(+[]() {
        outportb(0xE007, 0x9B);
        (void)inportb(0xE010);
        outportb(0xE000, 0x00); // never reached
    });
    ASSERT_EQ(o.kind, Outcome::Kind::Failed);
    EXPECT_EQ(o.status, machine::EXIT_PLATFORM_ERROR);
    EXPECT_EQ(o.message, "port 0xE010 is outside the card's I/O range E000-E00F: read refused");
    EXPECT_EQ(contents(), "out E007 9B\n");
}

TEST_F(TraceFile, APathThatCannotBeCreatedIsNamedBeforeAnythingIsCreated) {
    const std::string folder = path_ + ".d";
    // The message names the directory that is missing, not the trace file itself.
    EXPECT_EQ(station::check_trace_file(folder + "/no/such/dir/trace"),
              "cannot create it in " + folder + "/no/such/dir: No such file or directory");
    EXPECT_EQ(access(folder.c_str(), F_OK), -1) << "nothing was created";
    EXPECT_EQ(station::check_trace_file(path_), std::nullopt);
}

TEST_F(TraceFile, AnExistingFileIsReplacedNotAppendedTo) {
    {
        std::ofstream f(path_);
        // These 18 bytes are longer than the 8 of the new line, so a file overwritten without
        // being cut short would show a remainder.
        f << "old line\nold line\n";
    }
    sim_testing::Bench bench;
    station::TracingBus traced(bench.card(), open());
    traced.on_delay(1);
    EXPECT_EQ(contents(), "delay 1\n");
}

// One formatter for the trace and for every test that lists events: each kind in its documented
// form, the widest values whole (the int1a line is the longest at 94 characters).
TEST(TraceLine, EachKindInItsDocumentedForm) {
    REGS before{};
    before.x = {0xB10A, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0};
    REGS after{};
    // SI and DI differ from the other registers here because the result side of the line leaves
    // them out; the last two values are the carry, shown as cf=1, and the flags, which are not
    // shown.
    after.x = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x1234, 0x5678, 1, 0};
    using E = station::TraceEvent;
    const struct {
        E event;
        std::string line;
    } cases[] = {
        {E::in(0xE004, 0x0F), "in E004 0F"},
        {E::out(0x0000, 0xFF), "out 0000 FF"},
        {E::delay(65535), "delay 65535"},
        {E::delay(0), "delay 0"},
        {E::getch(0x1B), "getch 1B"},
        {E::int1a(before, after),
         "int1a ax=B10A bx=FFFF cx=FFFF dx=FFFF si=FFFF di=FFFF -> ax=FFFF bx=FFFF cx=FFFF dx=FFFF cf=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(station::trace_line(c.event), c.line);
}

} // namespace
