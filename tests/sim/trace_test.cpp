// The bus trace: exact lines for a run of the menu and for each kind of event, on every way out.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "conio.h"
#include "dos.h"
#include "sim_bench.h"
#include "test_platform.h"
#include "vantrok.h"

namespace {

using testing_support::Outcome;
using testing_support::TestPlatform;

// A temporary file per test, handed to the card through its trace= setting. The card opens and
// writes the trace itself here, with no separate bus in front of it.
class TraceFile : public ::testing::Test {
protected:
    std::string path_;
    void SetUp() override {
        // Must be a modifiable array: mkstemp replaces the X characters in place and creates the
        // file under the resulting name.
        char name[] = "/tmp/vantrok-trace-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = name;
    }
    void TearDown() override { std::remove(path_.c_str()); }
    // Opens the file anew at each call, so a test can look at the trace while the card still has
    // it open.
    std::string contents() const {
        std::ifstream f(path_);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Puts trace= in front of the settings a test adds. With nothing added, what remains is a
    // trailing space, which the grammar takes as a separator.
    sim::Settings settings(const std::string& more = "") const {
        return sim_testing::settings_from("trace=" + path_ + " " + more);
    }
};

TEST_F(TraceFile, MenuRunGivesTheBiosCallsTheSwitchReadAndTheKeys) {
    // Declared before the card that is given it, so the clock is destroyed after the card.
    testing_support::VirtualClock clock;
    sim::Card card(settings("switch=5A"), clock);
    TestPlatform tp(card, &card);
    tp.press({'x', 0, 0x3B, 27}); // a letter and a function key are swallowed, ESC ends
    const Outcome o = tp.run(vantrok_menu);
    ASSERT_EQ(o.kind, Outcome::Kind::Returned);
    // The key lines show the raw codes in the order they were read. A function key takes two
    // reads, 00 and then 3B, and ESC is 1B. The one port read is the switch, at E00C.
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
    testing_support::VirtualClock clock;
    sim::Card card(settings("card=absent"), clock);
    TestPlatform tp(card, &card);
    const Outcome o = tp.run(vantrok_menu);
    ASSERT_EQ(o.kind, Outcome::Kind::Returned);
    EXPECT_EQ(o.status, 1);
    // Two calls and no port access: the menu gives up after the search returns with the carry set,
    // and its status is 1.
    EXPECT_EQ(contents(),
              "int1a ax=B101 bx=0000 cx=0000 dx=0000 si=0000 di=0000 -> ax=0001 bx=0210 cx=0000 dx=4350 cf=0\n"
              "int1a ax=B102 bx=0000 cx=0101 dx=6666 si=0000 di=0000 -> ax=8602 bx=0000 cx=0101 dx=6666 cf=1\n");
}

TEST_F(TraceFile, PortsDelaysAndKeysAreWrittenAsTheyHappen) {
    testing_support::VirtualClock clock;
    sim::Card card(settings(), clock);
    TestPlatform tp(card, &card);
    tp.press({'A'});
    // The plus sign converts the lambda to a function pointer, which is possible because it
    // captures nothing.
    const Outcome o = tp.run(+[]() {
        outportb(0xE003, 0x80);
        outportb(0xE000, 0x01);
        delay(64);
        (void)inportb(0xE006);
        (void)inportb(0xE00F);
        (void)getch();
    });
    ASSERT_EQ(o.kind, Outcome::Kind::Returned);
    // Read while the card still holds the file open: nothing waits in a buffer.
    EXPECT_EQ(contents(), "out E003 80\nout E000 01\ndelay 64\nin E006 80\nin E00F FF\ngetch 41\n");
}

TEST_F(TraceFile, ARefusedPortEndsTheRunWithTheTraceCompleteAndNoLineForIt) {
    testing_support::VirtualClock clock;
    sim::Card card(settings(), clock);
    TestPlatform tp(card, &card);
    const Outcome o = tp.run(+[]() {
        outportb(0xE007, 0x9B);
        (void)inportb(0xE010);
        outportb(0xE000, 0x00); // never reached
    });
    // E010 is the first port past the sixteen of the card. The run is reported as Failed, with the
    // status and the message checked below, and the write after the refused read is not reached.
    ASSERT_EQ(o.kind, Outcome::Kind::Failed);
    EXPECT_EQ(o.status, platform::EXIT_PLATFORM_ERROR);
    EXPECT_EQ(o.message, "port 0xE010 is outside the card's I/O range E000-E00F: read refused");
    EXPECT_EQ(contents(), "out E007 9B\n");
}

TEST_F(TraceFile, ATraceFileThatCannotBeCreatedIsASettingsError) {
    testing_support::VirtualClock clock;
    // Only path_ itself was created, so the folder with the added suffix is not there and the file
    // cannot be opened.
    const std::string bad = path_ + ".d/no/such/dir/trace";
    try {
        sim::Card card(sim_testing::settings_from("trace=" + bad), clock);
        // Reached only if the constructor did not throw. An exception of another type is not
        // caught here, and GoogleTest reports it as a failure.
        ADD_FAILURE() << "the card was built";
    } catch (const sim::SettingsError& e) {
        // Looks for the setting as it was given, followed by the start of the reason. The rest of
        // the message is left open.
        EXPECT_NE(std::string(e.what()).find("trace=" + bad + ": cannot open"), std::string::npos) << e.what();
    }
}

TEST_F(TraceFile, AnExistingFileIsReplacedNotAppendedTo) {
    {
        std::ofstream f(path_);
        f << "old line\nold line\n";
    }
    testing_support::VirtualClock clock;
    // Building the card opens the trace, so the two old lines have to be gone before the first
    // event is written.
    sim::Card card(settings(), clock);
    card.on_delay(1);
    EXPECT_EQ(contents(), "delay 1\n");
}

} // namespace
