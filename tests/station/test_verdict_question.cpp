// SPDX-License-Identifier: GPL-2.0-or-later
// The loopback's verdict filling a screen: the word in large letters, the serial and the lines under it.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "verdict_question.h"

namespace {

using Rows = std::vector<std::string>;

// At 25 columns the word's 23 units are one cell each, and at 7 rows of letters one row each: the
// font as it stands.
TEST(VerdictScreen, TheWordIsItsLettersAtOneCellAUnitAndScalesToFillALargerScreen) {
    const Rows lines = {"loopback: FAIL 100 of 2400 steps, pin 12 (PB1.4 -> PB2.3, the 1 missing)"};
    // 1 blank, 7 letters, 1 blank, the serial, the line wrapped into 3 rows, the key; and the row
    // left for the cursor.
    const Rows fail = station::verdict_screen(false, std::string("SN-2"), lines, {25, 15}, true);
    // clang-format off
    const Rows expected = {
        "",
        " #####  ###  ##### #",
        " #     #   #   #   #",
        " #     #   #   #   #",
        " ####  #####   #   #",
        " #     #   #   #   #",
        " #     #   #   #   #",
        " #     #   # ##### #####",
        "",
        "serial: SN-2",
        "loopback: FAIL 100 of",
        "2400 steps, pin 12 (PB1.4",
        "-> PB2.3, the 1 missing)",
        "Press any key",
    };
    // clang-format on
    EXPECT_EQ(fail, expected);

    const Rows pass = station::verdict_screen(true, std::nullopt, {"loopback: PASS 2400 steps"}, {80, 25}, false);
    ASSERT_EQ(pass.size(), 24u) << "every row but the cursor's";
    EXPECT_EQ(pass[0], "");
    EXPECT_EQ(pass[1].rfind(" " + std::string(14, '#') + " ", 0), 0u) << "P's top row: 4 units of 78/23 cells";
    EXPECT_EQ(pass.end()[-2], "serial: none given");
    EXPECT_EQ(pass.end()[-1], "loopback: PASS 2400 steps");
    for (size_t row = 1; row + 3 < pass.size(); ++row) {
        EXPECT_EQ(pass[row].find_first_not_of(" #"), std::string::npos) << row;
        EXPECT_LE(pass[row].size(), 80u) << row;
    }
}

TEST(VerdictScreen, ManyLinesGiveWayToTheLettersAndATinyScreenGetsTheWord) {
    const Rows many(40, "fault: stuck_low PB1.4 PB2.3");
    const Rows rows = station::verdict_screen(false, std::string("SN"), many, {80, 24}, true);
    ASSERT_EQ(rows.size(), 23u);
    EXPECT_EQ(rows[1].find_first_not_of(" #"), std::string::npos) << "the letters keep their rows";
    EXPECT_EQ(rows.end()[-2], "(29 more lines, on the terminal after the verdict)");
    EXPECT_EQ(rows.end()[-1], "Press any key");

    const Rows tiny = station::verdict_screen(true, std::string("SN"), {"loopback: PASS 2400 steps"}, {20, 4}, false);
    EXPECT_EQ(tiny, (Rows{"PASS", "serial: SN", "loopback: PASS 2400"}));
}

// A card with a fault on every wire lists every pin in its summary line; the fault lines, which a
// repair bench reads from a step away, come first and are never the ones pushed off.
TEST(VerdictScreen, TheFaultLinesComeBeforeALongSummaryLine) {
    const Rows lines = {"loopback: FAIL 2400 of 2400 steps, pins " + std::string(2000, 'x'), "fault: PC2.7 stays high",
                        "fault: PB1.2 -> PB2.5 stays high (open or stuck high)"};
    const Rows rows = station::verdict_screen(false, std::string("SN-7"), lines, {80, 25}, false);
    ASSERT_EQ(rows.size(), 24u);
    const auto at = [&](const std::string& text) { return std::find(rows.begin(), rows.end(), text) - rows.begin(); };
    const auto serial = at("serial: SN-7");
    ASSERT_LT(serial, 24);
    EXPECT_EQ(at(lines[1]), serial + 1);
    EXPECT_EQ(at(lines[2]), serial + 2);
    EXPECT_EQ(rows[static_cast<size_t>(serial + 3)].rfind("loopback: FAIL 2400 of 2400 steps", 0), 0u);
    EXPECT_EQ(rows.back().rfind("(", 0), 0u) << "the rest of the summary counted, on the terminal after";
}

} // namespace
