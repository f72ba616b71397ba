// SPDX-License-Identifier: GPL-2.0-or-later
// The menu cycle: the screens of both editions, the keys the prompt takes, detection per cycle.
#include <string>
#include <vector>

#include "rig.h"

namespace program_tests {
namespace {

const std::string M = MENU_MARGIN;

std::vector<std::string> expected_menu(const std::string& address, const std::string& sw) {
    std::vector<std::string> rows;
#if !VANTROK_FULL
    rows = {"", "", ""};
#endif
    // clang-format off
    std::vector<std::string> block = {
        M + "TALVERON I/O CARD Q.C. Program V1.2",
        M + "===================================",
        "",
        M + "I/O Address: " + address,
        M + "I/O Switch: " + sw,
        "",
#if VANTROK_FULL
        M + "(1): 8255 Loopback",
        M + "(2): Output",
        M + "(3): Input",
        M + "(4): Counter (8253)",
        M + "(5): 8 relay 8 photo terminal board",
        M + "(6): 8 SSR 8 logic output terminal board",
        M + "(7): 16 relay terminal board",
        M + "(8): 16 photo terminal board",
#else
        M + "(1): 8255 Loopback test",
        M + "(2): Output Test",
        M + "(3): Input Test",
        M + "(4): Counter Test (8253)",
#endif
        M + "ESC: EXIT",
        M + "Choose:",
    };
    // clang-format on
    rows.insert(rows.end(), block.begin(), block.end());
    while (rows.size() < 25) rows.push_back("");
    return rows;
}

void expect_screen(Rig& rig, const std::vector<std::string>& rows) {
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(rig.row(r), rows[r - 1]) << "row " << r;
}

TEST(Menu, ScreenIsDrawnExactlyAndEscEndsWithStatusZero) {
    Rig rig("switch=5A");
    rig.tp.press({27});
    Outcome o = rig.menu();
    ASSERT_EQ(o.kind, Outcome::Kind::Returned) << kind_name(o.kind) << " " << o.message;
    EXPECT_EQ(o.status, 0);
    expect_screen(rig, expected_menu("E000", "005A"));
    EXPECT_EQ(rig.screen().cursor_col(), 29);
    EXPECT_EQ(rig.screen().cursor_row(), CHOOSE_ROW);
    EXPECT_EQ(ioport, BASE);
}

TEST(Menu, OneCycleMakesTheLookupCallsAndOneSwitchReadOnly) {
    Rig rig("switch=A5");
    rig.tp.press({27});
    rig.menu();
    std::vector<std::string> seen;
    for (const auto& e : rig.tp.events()) seen.push_back(testing_support::describe(e));
    // clang-format off
    std::vector<std::string> want = {
        "int1a ax=B101 bx=0000 cx=0000 dx=0000 si=0000 di=0000 -> ax=0001 bx=0210 cx=0001 dx=4350 cf=0",
        "int1a ax=B102 bx=0000 cx=0101 dx=6666 si=0000 di=0000 -> ax=0002 bx=0100 cx=0101 dx=6666 cf=0",
        "int1a ax=B10A bx=0100 cx=0000 dx=0000 si=0000 di=0018 -> ax=000A bx=0100 cx=E001 dx=0000 cf=0",
        "in E00C A5",
        "getch 1B"};
    // clang-format on
    EXPECT_EQ(seen, want);
}

// Keys that name no entry are dropped without a redraw; only the edition's digits and ESC count.
TEST(Menu, PromptSwallowsKeysThatNameNoEntry) {
    Rig rig;
    std::vector<int> ignored = {'a', 'Z', ' ', '\r', '0', '9', 0, 0x3B /* F1 scan code */, 0x48, '+', 255};
#if !VANTROK_FULL
    for (int k : {'5', '6', '7', '8'}) ignored.push_back(k);
#endif
    for (int k : ignored) rig.tp.keys().press(k);
    rig.tp.press({27});
    Outcome o = rig.menu();
    ASSERT_EQ(o.kind, Outcome::Kind::Returned);
    EXPECT_EQ(o.status, 0);
    expect_screen(rig, expected_menu("E000", "0000"));
    // One detection: the swallowed keys caused no redraw and no new lookup.
    EXPECT_EQ(testing_support::count_bios_calls(rig.tp.events(), 0xB101), 1u);
}

// An entry runs its test, then the cycle starts afresh: cleared screen, new lookup, new switch read.
TEST(Menu, EachEntryRunsAndTheMenuIsDetectedAgain) {
    for (char entry = '1'; entry <= (VANTROK_FULL ? '8' : '4'); ++entry) {
        SCOPED_TRACE(std::string("entry ") + entry);
        Rig rig;
        rig.tp.press({entry, 27, 27, 27});
        Outcome o = rig.menu();
        // Every test ends on ESC (the loopback test with its closing key); the menu is drawn again.
        ASSERT_EQ(o.kind, Outcome::Kind::Returned) << kind_name(o.kind);
        EXPECT_EQ(testing_support::count_bios_calls(rig.tp.events(), 0xB101), 2u);
        expect_screen(rig, expected_menu("E000", "0000"));
    }
}

// A key's two codes are judged one at a time: the 0 is dropped, and a scan code equal to a digit's
// code starts that entry (Alt+N on a PC gives 0, then 0x31, the code of '1').
TEST(Menu, ScanCodeEqualToADigitStartsThatEntry) {
    Rig rig;
    rig.tp.press({0, 0x31});
    Outcome o = rig.menu();
    EXPECT_EQ(o.kind, Outcome::Kind::WaitingForKey);
    // The loopback test started: its mode words were written after the switch read.
    bool mode_written = false;
    for (const auto& e : rig.tp.events())
        if (e == testing_support::out(BASE + CW1, MODE_ALL_OUT)) mode_written = true;
    EXPECT_TRUE(mode_written);
}

TEST(Menu, CardMissingPrintsOneLineAndEndsWithStatusOne) {
    for (const char* settings : {"card=absent", "bios=absent", "location=00:00.0"}) {
        SCOPED_TRACE(settings);
        Rig rig(settings);
        ioport = 0x1234;
        Outcome o = rig.menu();
        ASSERT_EQ(o.kind, Outcome::Kind::Returned) << kind_name(o.kind);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(ioport, 0);
        EXPECT_EQ(rig.screen().dump(), "Can not find PCI 8255/8253 card." + std::string(24, '\n'));
        EXPECT_EQ(rig.screen().cursor_col(), 1);
        EXPECT_EQ(rig.screen().cursor_row(), 2);
        for (const auto& e : rig.tp.events()) {
            EXPECT_NE(e.kind, Event::Kind::In) << "no port is read without a card";
            EXPECT_NE(e.kind, Event::Kind::Getch) << "no key is awaited";
        }
    }
}

// The card is looked up on every cycle, so a card that vanished while a test ran is reported then,
// and a switch changed meanwhile shows on the next menu.
TEST(Menu, LaterCycleSeesTheCardAndSwitchAsTheyAreNow) {
    {
        Rig rig;
        rig.tp.press({'3'}); // the input monitor runs until ESC
        rig.tp.keys().press_then(27, [&] { rig.card.set_switch(0xC3); });
        rig.tp.keys().press(27, 1); // later than the closing action, which would discard it
        Outcome o = rig.menu();
        ASSERT_EQ(o.kind, Outcome::Kind::Returned) << kind_name(o.kind);
        expect_screen(rig, expected_menu("E000", "00C3"));
    }
    {
        Rig rig;
        rig.tp.press({'3'});
        rig.tp.keys().press_then(27, [&] { rig.card.set_present(false); });
        Outcome o = rig.menu();
        ASSERT_EQ(o.kind, Outcome::Kind::Returned) << kind_name(o.kind);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(ioport, 0);
        EXPECT_EQ(rig.screen().dump(), "Can not find PCI 8255/8253 card." + std::string(24, '\n'));
    }
}

TEST(Menu, BaseZeroDrawsTheMenuWithoutTouchingAPort) {
    Rig rig("bar2=0,bar3=0,bar4=0,bar5=0");
    rig.tp.type("1234");
#if VANTROK_FULL
    rig.tp.type("5678");
#endif
    rig.tp.press({27});
    Outcome o = rig.menu();
    ASSERT_EQ(o.kind, Outcome::Kind::Returned) << kind_name(o.kind) << " " << o.message;
    EXPECT_EQ(o.status, 0);
    expect_screen(rig, expected_menu("0000", "----"));
    for (const auto& e : rig.tp.events()) {
        EXPECT_NE(e.kind, Event::Kind::In);
        EXPECT_NE(e.kind, Event::Kind::Out);
    }
}

} // namespace
} // namespace program_tests
