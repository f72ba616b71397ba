// SPDX-License-Identifier: GPL-2.0-or-later
// The terminal-board tests of the full edition: mode words, walked patterns, photo inputs, status lines.
#include "rig.h"

#if VANTROK_FULL

#include <algorithm>
#include <string>
#include <vector>

namespace program_tests {
namespace {

using V = std::vector<std::string>;
// Screen columns count from 1, so text starting at column N has N - 1 blanks before it.
const std::string BOARD_INDENT(BOARD_STATUS_COL - 1, ' ');
const std::string HELP_LINE = "    '+','-' : speed   space : pause  ESC : exit";

std::string status(const char* rest) { return BOARD_INDENT + "Loop: " + rest; }

// The boards stand in for the loopback fixture; in= gives the photo inputs' levels.
TEST(BoardTests, EightRelayEightPhotoWalksPB1AndShowsPA1) {
    Rig rig("fixture=none,in=PA1:A5");
    // Declared after the rig, since its destructor still uses the rig to detach itself and restore
    // the access limit.
    Watch watch(rig);
    // The routine is started directly, without the menu, and takes its port base from this global.
    ioport = BASE;
    // Due at 8 * 64 + 32 = 544 ms, in the middle of the ninth delay (512 to 576 ms), so exactly
    // nine steps run before the key is read.
    rig.tp.keys().press(ESC, esc_at_step(9));
    Outcome o = rig.tp.run(test8relay8photo);
    ASSERT_EQ(o.kind, Outcome::Kind::Returned) << kind_name(o.kind) << " " << o.message;

    auto steps = chunks_by_delay(rig.tp.events());
    // Nine chunks ending in a delay, and a tenth with what follows the last one.
    ASSERT_EQ(steps.size(), 10u);
    // The mode word is written once, ahead of the first pattern; later steps hold just the
    // pattern, the read and the delay.
    EXPECT_EQ(steps[0], (V{"out E003 99", "out E001 01", "in E000 A5", "delay 64"}));
    EXPECT_EQ(steps[1], (V{"out E001 02", "in E000 A5", "delay 64"}));
    EXPECT_EQ(steps[7], (V{"out E001 80", "in E000 A5", "delay 64"}));
    EXPECT_EQ(steps[8], (V{"out E001 01", "in E000 A5", "delay 64"})) << "the ninth step starts again";
    EXPECT_EQ(steps[9], (V{"getch 1B"}));

    // The text from "Loop:" on is 34 characters; with the 37 blanks after it and the indent it
    // fills the 80 columns. Comparing the full row also catches anything left over to the right.
    EXPECT_EQ(watch.at_delay[0], status("       0 10100101   00000001") + std::string(37, ' '));
    EXPECT_EQ(watch.at_delay[1], status("       1 10100101   00000010") + std::string(37, ' '));
    EXPECT_EQ(watch.at_delay[7], status("       7 10100101   10000000") + std::string(37, ' '));
    EXPECT_EQ(watch.at_delay[8], status("       8 10100101   00000001") + std::string(37, ' '));
    EXPECT_EQ(rig.row(HELP_ROW), HELP_LINE);
    expect_only_rows_written(rig, {STATUS_ROW, HELP_ROW});

    // The last pattern shown stays on the relay lines.
    EXPECT_EQ(rig.card.ppi(0).mode_word(), MODE_A_IN_B_OUT);
    // The ninth step drove 01, so PB1.0 alone is high. Reading the card's lines shows that leaving
    // the test does not switch the relays off.
    for (int bit = 0; bit < 8; ++bit) {
        std::string name = "PB1." + std::to_string(bit);
        EXPECT_EQ(rig.card.level(line(name.c_str())), bit == 0) << name;
    }
}

TEST(BoardTests, SixteenRelayWalksPA1ThenPB1) {
    Rig rig("fixture=none");
    Watch watch(rig);
    ioport = BASE;
    // 16 * 64 + 32 = 1056 ms, inside the seventeenth delay: one full walk over both ports and the
    // first step of the next.
    rig.tp.keys().press(ESC, esc_at_step(17));
    Outcome o = rig.tp.run(test16relay);
    ASSERT_EQ(o.kind, Outcome::Kind::Returned) << kind_name(o.kind) << " " << o.message;

    auto steps = chunks_by_delay(rig.tp.events());
    ASSERT_EQ(steps.size(), 18u);
    EXPECT_EQ(steps[0], (V{"out E003 89", "out E000 01", "out E001 00", "delay 64"}));
    EXPECT_EQ(steps[7], (V{"out E000 80", "out E001 00", "delay 64"}));
    // One bit walks through 16, the low byte going to PA1 and the high byte to PB1. Both ports are
    // written at each step, so PA1 is cleared as the bit passes on: 0080 is followed by 0100,
    // written as 00 and 01.
    EXPECT_EQ(steps[8], (V{"out E000 00", "out E001 01", "delay 64"}));
    EXPECT_EQ(steps[15], (V{"out E000 00", "out E001 80", "delay 64"}));
    EXPECT_EQ(steps[16], (V{"out E000 01", "out E001 00", "delay 64"})) << "the seventeenth step starts again";
    EXPECT_EQ(steps[17], (V{"getch 1B"}));

    EXPECT_EQ(watch.at_delay[0], status("       0 0000000000000001") + std::string(40, ' '));
    EXPECT_EQ(watch.at_delay[8], status("       8 0000000100000000") + std::string(40, ' '));
    EXPECT_EQ(watch.at_delay[15], status("      15 1000000000000000") + std::string(40, ' '));
    EXPECT_EQ(watch.at_delay[16], status("      16 0000000000000001") + std::string(40, ' '));
    EXPECT_EQ(rig.row(HELP_ROW), HELP_LINE);
    expect_only_rows_written(rig, {STATUS_ROW, HELP_ROW});
    EXPECT_EQ(rig.card.ppi(0).latch(0), 0x01);
    EXPECT_EQ(rig.card.ppi(0).latch(1), 0x00);
}

TEST(BoardTests, SixteenPhotoShowsPB1HighAndPA1Low) {
    Rig rig("fixture=none,in=PA1:5A,in=PB1:C3");
    Watch watch(rig);
    ioport = BASE;
    // 64 + 32 = 96 ms, inside the second delay.
    rig.tp.keys().press(ESC, esc_at_step(2));
    Outcome o = rig.tp.run(test16photo);
    ASSERT_EQ(o.kind, Outcome::Kind::Returned) << kind_name(o.kind) << " " << o.message;

    auto steps = chunks_by_delay(rig.tp.events());
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0], (V{"out E003 9B", "in E001 C3", "in E000 5A", "delay 64"}));
    EXPECT_EQ(steps[1], (V{"in E001 C3", "in E000 5A", "delay 64"}));
    // PB1 is read first and shown as the high byte: C3 and 5A give 1100001101011010. The inputs do
    // not change, so between the two rows only the counter differs.
    EXPECT_EQ(watch.at_delay[0], status("       0 1100001101011010") + std::string(40, ' '));
    EXPECT_EQ(watch.at_delay[1], status("       1 1100001101011010") + std::string(40, ' '));
    EXPECT_EQ(rig.row(HELP_ROW), HELP_LINE);
    expect_only_rows_written(rig, {STATUS_ROW, HELP_ROW});
}

// The menu names two boards for '5' and '6'; both start the same test, screen for screen.
TEST(BoardTests, KeysFiveAndSixStartTheSameTest) {
    struct Run {
        V events;
        std::vector<std::string> status_rows;
        std::string final_screen;
    };
    // Each key gets a new rig, so both runs start from the same card state and can be compared
    // event for event.
    auto run = [](int key) {
        Rig rig("fixture=none,in=PA1:3C");
        Watch watch(rig);
        rig.tp.press({key});
        // Due at 2 * 64 + 32 = 160 ms after the menu key, inside the test's third delay.
        rig.tp.keys().press(ESC, esc_at_step(3));
        rig.tp.keys().press(ESC, 1000); // the menu's, later than the closing action looks
        Outcome o = rig.menu();
        EXPECT_EQ(o.kind, Outcome::Kind::Returned) << kind_name(o.kind);
        Run r;
        for (const auto& e : rig.tp.events()) r.events.push_back(testing_support::describe(e));
        r.status_rows = watch.at_delay;
        // The test's screen, as it stood when its ESC was read.
        EXPECT_EQ(watch.at_key.size(), 3u);
        // The three keys read are the menu choice, the test's ESC and the menu's ESC, so index 1
        // is the test's. EXPECT does not stop the run, hence the size check before indexing.
        if (watch.at_key.size() >= 2) r.final_screen = watch.at_key[1].dump();
        return r;
    };
    Run five = run('5'), six = run('6');
    ASSERT_EQ(five.events.size(), six.events.size());
    ASSERT_FALSE(five.events.empty());
    // The menu key itself is the one event that must differ, 35 against 36. It is rewritten in the
    // first list so that the two lists can be compared whole.
    auto key_read = std::find(five.events.begin(), five.events.end(), "getch 35");
    ASSERT_NE(key_read, five.events.end());
    *key_read = "getch 36";
    EXPECT_EQ(five.events, six.events);
    EXPECT_EQ(five.status_rows, six.status_rows);
    EXPECT_EQ(five.final_screen, six.final_screen);
    // Two equal runs could still both be the wrong test. The mode word 99 settles it: the 16 relay
    // test writes 89 and the 16 photo test 9B.
    EXPECT_NE(std::find(five.events.begin(), five.events.end(), "out E003 99"), five.events.end())
        << "the 8 relay 8 photo test";
    ASSERT_EQ(five.status_rows.size(), 3u);
    // In the third step the walked bit is 04, next to the photo inputs' 3C.
    EXPECT_EQ(five.status_rows[2], status("       2 00111100   00000100") + std::string(37, ' '));
}

} // namespace
} // namespace program_tests

#endif
