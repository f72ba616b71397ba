// SPDX-License-Identifier: GPL-2.0-or-later
// The console writer's rules on the screen model, and the services that write through it.
#include <string>

#include <gtest/gtest.h>

#include "conio.h"
#include "dos.h"
#include "screen.h"
#include "test_platform.h"

namespace {

using machine::Screen;

struct WriterCase {
    const char* what;
    int start_col, start_row;
    std::string text;
    int col, row; // cursor afterwards
    int check_col, check_row;
    char check; // the character expected there
};

TEST(ConsoleWriter, CursorFollowsTheRules) {
    // clang-format off
    const WriterCase cases[] = {
        {"line feed keeps the column", 10, 5, "\n", 10, 6, 10, 5, ' '},
        {"carriage return to column 1", 10, 5, "\r", 1, 5, 10, 5, ' '},
        {"three rows down then column 1", 7, 2, "\n\n\n\r", 1, 5, 7, 2, ' '},
        {"a character moves one right", 1, 1, "A", 2, 1, 1, 1, 'A'},
        {"columns 3 to 80 leave the cursor at column 1 of the next row", 3, 20, std::string(78, 'x'), 1, 21,
         80, 20, 'x'},
        {"column 80 then one more wraps to the next row", 80, 4, "yz", 2, 5, 1, 5, 'z'},
        {"\\n\\r ends a line", 30, 9, "ab\n\r", 1, 10, 31, 9, 'b'},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Screen s;
        s.move_to(c.start_col, c.start_row);
        s.write(c.text);
        EXPECT_EQ(s.cursor_col(), c.col);
        EXPECT_EQ(s.cursor_row(), c.row);
        EXPECT_EQ(s.at(c.check_col, c.check_row), c.check);
    }
}

TEST(ConsoleWriter, PassingTheLastRowScrolls) {
    Screen s;
    s.write("top\n\r");
    s.move_to(1, 25);
    s.write("bottom\n\r");
    EXPECT_EQ(s.row_trimmed(1), ""); // "top" moved off the screen
    EXPECT_EQ(s.row_trimmed(24), "bottom");
    EXPECT_EQ(s.row_trimmed(25), "");
    EXPECT_EQ(s.cursor_row(), 25);
    s.move_to(80, 25);
    s.write("!"); // wrapping from the last cell scrolls too
    EXPECT_EQ(s.row_trimmed(23), "bottom");
    EXPECT_EQ(s.row_text(24)[79], '!');
    EXPECT_EQ(s.cursor_col(), 1);
    EXPECT_EQ(s.cursor_row(), 25);
    EXPECT_EQ(s.scrolls(), 2u);
}

TEST(ConsoleWriter, GotoxyOffTheScreenIsIgnoredAndClearHomes) {
    Screen s;
    s.move_to(40, 12);
    for (auto [c, r] : {std::pair{0, 1}, {81, 1}, {1, 0}, {1, 26}, {-5, -5}}) {
        s.move_to(c, r);
        EXPECT_EQ(s.cursor_col(), 40);
        EXPECT_EQ(s.cursor_row(), 12);
    }
    s.move_to(80, 25);
    EXPECT_EQ(s.cursor_col(), 80);
    s.write("q");
    s.clear();
    EXPECT_EQ(s.dump(), std::string(24, '\n'));
    EXPECT_EQ(s.cursor_col(), 1);
    EXPECT_EQ(s.cursor_row(), 1);
}

// A bus with nothing on it: the console services need none.
struct EmptyBus final : machine::Bus {
    uint8_t in(uint16_t) override { return 0xFF; }
    void out(uint16_t, uint8_t) override {}
    void int1a(REGS& r) override {
        r.h.ah = 0x81;
        r.x.cflag = 1;
    }
};

TEST(ConsoleServices, FormattedPrintAndPutchWriteThroughTheWriter) {
    EmptyBus bus;
    testing_support::TestPlatform tp(bus);
    clrscr();
    gotoxy(3, 20);
    EXPECT_EQ(cprintf("Loop: %8lu : %02X%04X", 12ul, 0xAu, 0xE000u), 23);
    putch('1');
    EXPECT_EQ(tp.screen().row_trimmed(20), "  Loop:       12 : 0AE0001");
    // Longer than any line: formatted whole, wrapped by the writer.
    gotoxy(1, 1);
    std::string long_text(300, 'w');
    EXPECT_EQ(cprintf("%s", long_text.c_str()), 300);
    EXPECT_EQ(tp.screen().cursor_row(), 4);
    EXPECT_EQ(tp.screen().cursor_col(), 300 - 3 * 80 + 1);
}

TEST(SoftwareInterrupt, ByteViewOverlaysWordViewAndCarryComesBack) {
    REGS r{};
    r.x.ax = 0xB10A;
    EXPECT_EQ(r.h.ah, 0xB1);
    EXPECT_EQ(r.h.al, 0x0A);
    r.x.cx = 0x1234;
    EXPECT_EQ(r.h.ch, 0x12);
    EXPECT_EQ(r.h.cl, 0x34);

    EmptyBus bus;
    testing_support::TestPlatform tp(bus);
    int86(0x1A, &r, &r);
    EXPECT_EQ(r.h.ah, 0x81);
    EXPECT_EQ(r.x.cflag, 1);
    EXPECT_EQ(r.x.flags & 1, 1);
    // Only interrupt 0x1A exists here; anything else is the platform's refusal.
    auto o = tp.run(+[]() -> int {
        REGS q{};
        int86(0x21, &q, &q);
        return 0;
    });
    EXPECT_EQ(o.kind, testing_support::Outcome::Kind::Failed);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.message.find("0x21"), std::string::npos) << o.message;
}

} // namespace

namespace {

// A routine that polls the card where it should wait for a key fails its test instead of hanging.
TEST(TestPlatform, ARunawayLoopEndsTheRun) {
    EmptyBus bus;
    testing_support::TestPlatform tp(bus);
    tp.set_access_limit(1000);
    auto o = tp.run(+[]() -> int {
        for (;;)
            if (inportb(0xE000) == 0) return 1;
    });
    EXPECT_EQ(o.kind, testing_support::Outcome::Kind::RanAway);
    EXPECT_NE(o.message.find("1000"), std::string::npos) << o.message;
}

} // namespace
