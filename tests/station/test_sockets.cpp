// SPDX-License-Identifier: GPL-2.0-or-later
// Several cards at once: the sockets' names and files, their order, the one status of several and
// the summary, and the screen of their verdicts.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sockets.h"
#include "unattended.h"
#include "verdict.h"
#include "verdict_question.h"

namespace {

using station::Socket;
using station::SocketVerdict;

Socket in_slot(const char* slot, uint8_t bus = 4) { return Socket{{bus, 0, 0}, std::string(slot)}; }
Socket at(uint8_t bus, uint8_t device = 0, uint8_t function = 0) {
    return Socket{{bus, device, function}, std::nullopt};
}

TEST(Sockets, AreNamedByTheirSlotElseTheirLocationAndFoundByEitherSpelling) {
    const struct {
        Socket socket;
        const char* name;
        const char* file_part;
        std::vector<const char*> named_by;
        std::vector<const char*> not_named_by;
    } cases[] = {
        {in_slot("3"),
         "slot 3",
         "slot3",
         {"slot 3", "slot3", "3", "04:00.0", "0000:04:00.0"},
         {"slot 4", "Slot3", "4", "05:00.0", "0001:04:00.0", ""}},
        {in_slot("CPU1-6"), "slot CPU1-6", "slotCPU1-6", {"CPU1-6", "slotCPU1-6", "slot CPU1-6"}, {"cpu1-6"}},
        {in_slot("a+b"), "slot a+b", "slota_b", {"a+b", "slota_b"}, {"slota+b "}},
        {at(4, 0x1F, 7),
         "0000:04:1f.7",
         "0000-04-1f.7",
         {"04:1f.7", "04:1F.7", "0000:04:1f.7", "0000-04-1f.7"},
         {"slot 4", "04:1f.6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.socket.name(), c.name);
        EXPECT_EQ(c.socket.file_part(), c.file_part);
        for (const char* t : c.named_by) EXPECT_TRUE(c.socket.named_by(t)) << t;
        for (const char* t : c.not_named_by) EXPECT_FALSE(c.socket.named_by(t)) << t;
    }
}

TEST(Sockets, FilesTakeTheSocketBeforeTheExtensionOfTheLastPart) {
    const Socket s = in_slot("3");
    const struct {
        const char* path;
        const char* file;
    } cases[] = {
        {"run.log", "run.slot3.log"},
        {"run", "run.slot3"},
        {"/var/lib/st.d/run", "/var/lib/st.d/run.slot3"},
        {"/var/lib/st.d/walk.vcd", "/var/lib/st.d/walk.slot3.vcd"},
        {"a.tar.gz", "a.tar.slot3.gz"},
        {".trace", ".trace.slot3"},
        {"d/.trace", "d/.trace.slot3"},
        {"trace.", "trace.slot3."},
    };
    for (const auto& c : cases) EXPECT_EQ(station::socket_file(c.path, s), c.file) << c.path;
    EXPECT_EQ(station::socket_file("run.log", at(4)), "run.0000-04-00.0.log");
}

TEST(Sockets, SlotOrderTakesSlotNumbersAsNumbersThenTheCardsInNoSlot) {
    std::vector<Socket> sockets = {at(2),    in_slot("10", 1), in_slot("B", 9),
                                   at(1, 3), in_slot("9", 8),  in_slot("2", 7)};
    std::sort(sockets.begin(), sockets.end(), station::slot_order);
    std::vector<std::string> names;
    for (const Socket& s : sockets) names.push_back(s.name());
    EXPECT_EQ(names,
              (std::vector<std::string>{"slot 2", "slot 9", "slot 10", "slot B", "0000:01:03.0", "0000:02:00.0"}));
}

// The one status, worst first: an error (or a socket ended by a signal) > a failed card > a card not
// tested > a card named and not found > every card passed.
TEST(Sockets, TheStatusOfSeveralIsTheWorstOfTheirs) {
    const struct {
        std::vector<int> statuses;
        int combined;
    } cases[] = {
        {{0}, 0},    {{0, 0, 0, 0}, 0}, {{0, 3, 0}, 3}, {{0, 4, 0}, 4},   {{1, 0}, 1},     {{3, 4, 1}, 3}, {{4, 1}, 4},
        {{2, 3}, 2}, {{1, 4, 3, 2}, 2}, {{0, 137}, 2},  {{0, 143, 3}, 2}, {{130, 130}, 2}, {{}, 0},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (int s : c.statuses) shown += std::to_string(s) + " ";
        EXPECT_EQ(station::combined_status(c.statuses), c.combined) << shown;
    }
    EXPECT_EQ(station::verdict_of_status(0), SocketVerdict::Pass);
    EXPECT_EQ(station::verdict_of_status(3), SocketVerdict::Fail);
    EXPECT_EQ(station::verdict_of_status(4), SocketVerdict::CheckFixture);
    EXPECT_EQ(station::verdict_of_status(1), SocketVerdict::NoCard);
    EXPECT_EQ(station::verdict_of_status(2), SocketVerdict::Error);
    EXPECT_EQ(station::verdict_of_status(137), SocketVerdict::Incomplete);
}

TEST(Sockets, TheSummaryCountsWhatWasTestedAndNamesEverySocketThatDidNotPass) {
    using V = SocketVerdict;
    const struct {
        std::vector<station::SocketResult> results;
        const char* line;
    } cases[] = {
        {{{"slot 1", V::Pass}, {"slot 2", V::Pass}, {"slot 3", V::Fail}, {"slot 4", V::Pass}},
         "cards: 4 tested, 3 PASS, 1 FAIL (slot 3)"},
        {{{"slot 1", V::Fail}, {"slot 2", V::NotTested}, {"slot 3", V::Fail}},
         "cards: 2 tested, 0 PASS, 2 FAIL (slot 1, slot 3), 1 NOT TESTED (slot 2)"},
        // CHECK FIXTURE: the card was not judged, so not tested.
        {{{"0000:05:00.0", V::NoCard}, {"slot 3", V::Incomplete}, {"slot 4", V::Error}, {"slot 5", V::CheckFixture}},
         "cards: 2 tested, 0 PASS, 1 CHECK FIXTURE (slot 5), 1 INCOMPLETE (slot 3), 1 ERROR (slot 4), 1 NO CARD "
         "(0000:05:00.0)"},
        {{}, "cards: 0 tested, 0 PASS"},
    };
    for (const auto& c : cases) EXPECT_EQ(station::summary_line(c.results), c.line);
}

// A socket's text under its word is one card's large verdict's: the faults whole, the pins counted
// in the summary, and for a card the fixture did not answer for what to check.
TEST(Sockets, ASocketsViewSaysWhatOneCardsLargeVerdictSays) {
    station::LoopbackVerdict steps;
    for (int pass = 1; pass <= 2; ++pass) {
        for (int pin = 0; pin < 24; ++pin) {
            const uint32_t correct = station::input_bit(pin);
            steps.step({pass, pin, station::output_bit(pin), pin == 3 ? 0 : correct, correct});
        }
    }
    const std::vector<std::string> fail = {"loopback: FAIL 2 of 48 steps, pin 3 (...)", "fault: high_or_open PA1.3"};
    const station::SocketView failed =
        station::socket_view("slot 2", "TV000062", SocketVerdict::Fail, fail, steps, true);
    EXPECT_EQ(failed.text.details, (std::vector<std::string>{"fault: high_or_open PA1.3"}));
    EXPECT_EQ(failed.text.summary, station::failing_pins_line(steps, true));
    EXPECT_EQ(failed.text.serial, "TV000062");

    const std::vector<std::string> none = {"loopback: FAIL 48 of 48 steps", "fault: no_fixture"};
    const station::SocketView unjudged =
        station::socket_view("slot 3", "TV000063", SocketVerdict::CheckFixture, none, steps, true);
    EXPECT_EQ(unjudged.text.details, (std::vector<std::string>{"fault: no_fixture", station::CHECK_THE_FIXTURE}));
    EXPECT_EQ(unjudged.text.summary, station::NO_FIXTURE_LINE);

    const station::SocketView passed =
        station::socket_view("slot 1", "TV000061", SocketVerdict::Pass, {"loopback: PASS 2400 steps"}, steps, true);
    EXPECT_TRUE(passed.text.details.empty());
    EXPECT_EQ(passed.text.summary, "loopback: PASS 2400 steps");
}

station::SocketView view(int n, SocketVerdict v, std::vector<std::string> details, std::string summary) {
    station::SocketView s{"slot " + std::to_string(n), v, {}};
    s.text.serial = "TV00006" + std::to_string(n);
    s.text.details = std::move(details);
    s.text.summary = std::move(summary);
    return s;
}

// Four at 80x25 side by side, each under its word in large letters as tall as one card's at that
// size, in its colour; eight as rows.
TEST(Sockets, TheScreenShowsFourSideBySideAndMoreAsRows) {
    const std::string pass = "loopback: PASS 2400 steps";
    const std::vector<std::string> fault = {"fault: stuck_low PB1.4->PB2.3 (reads low whatever is driven)"};
    const std::string pins = "1 of 24 pins wrong in 100 of 2400 steps; every pin in the record";
    std::vector<station::SocketView> four = {
        view(3, SocketVerdict::Pass, {}, pass), view(4, SocketVerdict::Fail, fault, pins),
        view(5, SocketVerdict::CheckFixture, {station::CHECK_THE_FIXTURE}, station::NO_FIXTURE_LINE),
        view(6, SocketVerdict::NotTested, {}, "loopback: NOT TESTED")};
    const host::FullScreen s = station::sockets_screen(four, {80, 25}, true, false);
    ASSERT_LE(s.rows.size(), 24u);
    EXPECT_EQ(s.rows.back(), "Press any key");
    for (const std::string& r : s.rows) EXPECT_LE(r.size(), 80u) << r;
    EXPECT_TRUE(s.bell) << "a card that did not pass rings";
    // The words: 14 rows of large letters at 80x25, as one card's, each column's in its colour, a
    // column of 18 apart.
    ASSERT_EQ(station::big_letter_rows(24), 14);
    const std::vector<std::string> pass_letters = *station::large_word("PASS", 18, 14);
    for (size_t r = 0; r < 14; ++r) EXPECT_EQ(s.rows[1 + r].substr(0, pass_letters[r].size()), pass_letters[r]);
    size_t fail_paints = 0, check_paints = 0;
    for (const auto& p : s.paints) {
        if (p.colour == station::FAIL_COLOUR) {
            ++fail_paints;
            EXPECT_EQ(p.first, 20u) << "the second column";
        }
        if (p.colour == station::CHECK_COLOUR && p.first == 40u) ++check_paints;
    }
    EXPECT_EQ(fail_paints, 14u);
    EXPECT_EQ(check_paints, 1u) << "CHECK FIXTURE too wide for its column's letters: the word as it stands";
    const auto row_with = [&](const std::string& text) {
        return std::find_if(s.rows.begin(), s.rows.end(),
                            [&](const std::string& r) { return r.find(text) != std::string::npos; });
    };
    ASSERT_NE(row_with("slot 3"), s.rows.end());
    EXPECT_EQ(row_with("slot 3") - s.rows.begin(), 16);
    EXPECT_EQ(*row_with("slot 3"), "slot 3              slot 4              slot 5              slot 6");
    EXPECT_NE(row_with("serial: TV000064"), s.rows.end());
    EXPECT_NE(row_with("CHECK FIXTURE"), s.rows.end());
    EXPECT_NE(row_with("NOT TESTED"), s.rows.end()) << "a word without large letters as it stands";
    // The fault whole in its narrow column; the summary, which does not fit beside it, gives way.
    const auto fault_row = row_with("fault: stuck_low");
    ASSERT_NE(fault_row, s.rows.end());
    EXPECT_EQ(fault_row->substr(20, 16), "fault: stuck_low");
    EXPECT_NE(row_with("driven)"), s.rows.end()) << "the fault's last words";
    EXPECT_EQ(row_with("pins wrong"), s.rows.end());

    // One socket: CHECK FIXTURE in large letters, which fit its column.
    const host::FullScreen one = station::sockets_screen({four[2]}, {80, 25}, false, false);
    const auto letters = *station::large_word("CHECK FIXTURE", 80, 14);
    EXPECT_EQ(one.rows[1], letters[0]);
    EXPECT_EQ(one.paints.size(), 14u);
    EXPECT_EQ(one.paints.front().colour, station::CHECK_COLOUR);

    std::vector<station::SocketView> eight;
    for (int n = 3; n <= 10; ++n) {
        eight.push_back(n == 4 ? view(n, SocketVerdict::Fail, fault, pins) : view(n, SocketVerdict::Pass, {}, pass));
    }
    const host::FullScreen rows = station::sockets_screen(eight, {80, 25}, false, false);
    ASSERT_LE(rows.rows.size(), 24u);
    EXPECT_EQ(rows.rows[1].substr(0, 30), " slot 3   TV000063   PASS") << "the serials as wide as the widest";
    EXPECT_NE(std::find(rows.rows.begin(), rows.rows.end(),
                        "    fault: stuck_low PB1.4->PB2.3 (reads low whatever is driven)"),
              rows.rows.end());
    EXPECT_NE(std::find(rows.rows.begin(), rows.rows.end(), "    " + pins), rows.rows.end());
    size_t heads = 0;
    for (const std::string& r : rows.rows) heads += r.rfind(" slot ", 0) == 0;
    EXPECT_EQ(heads, 8u) << "every socket has its row";
    EXPECT_TRUE(rows.bell) << "a failed card among them";
    // Too little room: every socket keeps its row, the lines under them give way and are counted;
    // keys typed during the run are said above the key's request, with the bell.
    const host::FullScreen small = station::sockets_screen(eight, {80, 13}, true, true);
    ASSERT_EQ(small.rows.size(), 12u);
    heads = 0;
    for (const std::string& r : small.rows) heads += r.rfind(" slot ", 0) == 0;
    EXPECT_EQ(heads, 8u);
    EXPECT_EQ(small.rows[small.rows.size() - 3].rfind(" (", 0), 0u) << small.rows[small.rows.size() - 3];
    EXPECT_EQ(small.rows[small.rows.size() - 2], station::TYPED_DURING_THE_TEST);
    EXPECT_EQ(small.rows.back(), "Press any key");
    EXPECT_TRUE(small.bell);
}

// Narrower than their own size the letters keep whole columns of their glyphs (of five, the outer
// two and the middle), down to three; below that there are none.
TEST(Sockets, LargeLettersThinnedKeepTheirGlyphsColumns) {
    const auto full = *station::large_word("PA", station::large_word_cols("PA"), 7);
    EXPECT_EQ(full[0], "####   ###");
    const auto thin = *station::large_word("PA", 7, 7);
    EXPECT_EQ(thin,
              (std::vector<std::string>{"##   #", "# # # #", "# # # #", "##  ###", "#   # #", "#   # #", "#   # #"}));
    EXPECT_FALSE(station::large_word("PASS", 14, 7)) << "under three columns a letter";
    EXPECT_FALSE(station::large_word("PAN", 17, 7)) << "a letter without a large form";
}

} // namespace
