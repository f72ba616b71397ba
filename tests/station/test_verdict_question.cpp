// SPDX-License-Identifier: GPL-2.0-or-later
// The loopback's verdict filling a screen: the word in large letters at one size whatever the
// verdict, the serial, each fault line whole, one short summary, and the count of what did not fit.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"
#include "sim_text.h"
#include "simcard.h"
#include "unattended.h"
#include "utf8.h"
#include "vantrok.h"
#include "verdict_question.h"
#include "virtual_clock.h"

namespace {

using Rows = std::vector<std::string>;

// The rows of letters: those made of ink and spaces alone.
int letter_rows(const Rows& rows) {
    return static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const std::string& r) {
        return !r.empty() && r.find('#') != std::string::npos && r.find_first_not_of(" #") == std::string::npos;
    }));
}

// Where `rows[at..]` are `line` wrapped: the rows joined by single spaces give it back.
bool whole_at(const Rows& rows, size_t at, const std::string& line) {
    std::string joined;
    for (size_t i = at; i < rows.size() && joined.size() < line.size(); ++i)
        joined += (joined.empty() ? "" : " ") + rows[i];
    return joined == line;
}

bool shown_whole(const Rows& rows, const std::string& line) {
    for (size_t i = 0; i < rows.size(); ++i) {
        if (whole_at(rows, i, line)) return true;
    }
    return false;
}

// One card's loopback on the simulated card and virtual time, as the station runs it.
station::LoopbackCard card_of(const std::string& settings) {
    testing_support::VirtualClock clock;
    sim::Card card(testing_support::sim_settings(settings), clock);
    const station::LoopbackRunner runner = [&](machine::ServiceListener* listener, machine::KeySource& keys, bool&) {
        return host::run_without_terminal(card, listener, keys, vantrok_menu, &clock);
    };
    return station::run_loopback_card(nullptr, 1, runner, nullptr, std::string("TV000095"));
}

// Every kind of verdict at the sizes a station's terminal has: the letters at their one size, the
// serial, every fault line whole (or counted on the last row), and a summary of one row.
TEST(VerdictScreen, TheLettersKeepTheirSizeAndEveryFaultLineIsWholeOrCounted) {
    struct Kind {
        const char* what;
        const char* settings;
        const char* word;
        int status;
    };
    const std::vector<Kind> kinds = {
        {"no fault", "", "PASS", 0},
        {"stuck low", "fault=stuck0:PB2.3", "FAIL", 3},
        {"open", "fault=open:PA1.0", "FAIL", 3},
        {"a short", "fault=short:PA2.0+PA2.1", "FAIL", 3},
        {"two faults", "fault=stuck1:PC2.7 fault=open:PB1.2", "FAIL", 3},
        {"no fixture", "fixture=none", "CHECK FIXTURE", 4},
        {"slow", "fault=slow:PB2.3:3000", "FAIL", 3},
        {"flaky", "fault=flaky:PB2.3:40", "FAIL", 3},
    };
    const struct {
        host::TerminalSize size;
        int letters; // the glyph's 7 rows at 2 rows a unit, or 4
    } sizes[] = {{{80, 24}, 14}, {{80, 25}, 14}, {{132, 43}, 28}};
    for (const Kind& k : kinds) {
        const station::LoopbackCard card = card_of(k.settings);
        EXPECT_EQ(card.outcome.status, k.status) << k.what;
        EXPECT_STREQ(station::big_word(card.big.word), k.word) << k.what;
        for (const auto& s : sizes) {
            const std::string where =
                std::string(k.what) + " at " + std::to_string(s.size.cols) + "x" + std::to_string(s.size.rows);
            const Rows rows = station::verdict_screen(card.big, s.size, {"Press any key"});
            ASSERT_LE(rows.size(), static_cast<size_t>(s.size.rows - 1)) << where;
            EXPECT_EQ(letter_rows(rows), s.letters) << where;
            for (const std::string& r : rows)
                EXPECT_LE(text::display_width(r), static_cast<size_t>(s.size.cols)) << where;
            EXPECT_TRUE(std::find(rows.begin(), rows.end(), "serial: TV000095") != rows.end()) << where;
            EXPECT_EQ(rows.back(), "Press any key") << where;
            EXPECT_TRUE(std::find(rows.begin(), rows.end(), card.big.summary) != rows.end())
                << where << ": the summary on one row: " << card.big.summary;
            const auto more =
                std::find_if(rows.begin(), rows.end(), [](const std::string& r) { return r.rfind("(", 0) == 0; });
            for (const std::string& d : card.big.details) {
                EXPECT_TRUE(shown_whole(rows, d) || more != rows.end()) << where << ": " << d;
            }
        }
    }
}

TEST(VerdictScreen, ASummaryCountsThePinsAndTheFixtureMissingIsNotAFail) {
    const station::LoopbackCard open = card_of("fault=open:PA1.0");
    EXPECT_EQ(open.big.summary, "23 of 24 pins wrong in 2300 of 2400 steps; every pin in the verdict line");
    EXPECT_EQ(open.big.details, (Rows{"fault: high_or_open PA1.0->PC2.7 (reads high whatever is driven: stuck high, or "
                                      "open at either end)"}));
    EXPECT_EQ(
        open.lines.front().rfind("loopback: FAIL 2300 of 2400 steps, pins 1 (PA1.1 -> PC2.6, extra 1 on PC2.7)", 0), 0u)
        << "the pin-by-pin line stays on standard output";

    const station::LoopbackCard none = card_of("fixture=none");
    EXPECT_EQ(none.outcome.status, 4);
    EXPECT_EQ(none.big.summary, "not tested: the fixture answered nothing, every wire read high");
    ASSERT_EQ(none.big.details.size(), 2u);
    EXPECT_EQ(none.big.details[0], "fault: no_fixture (every wire reads high: the loopback fixture is missing or not "
                                   "seated)");
    EXPECT_EQ(none.lines.size(), 2u) << "the verdict line and the one fault, as for any failing card";
    const Rows rows = station::verdict_screen(none.big, {80, 24}, {});
    EXPECT_EQ(letter_rows(rows), 14) << "CHECK FIXTURE's 13 letters fit 80 columns";
}

// More faults than rows: as many whole as fit, and the last row before the key counts the rest.
TEST(VerdictScreen, FaultsThatDoNotFitAreCountedOnTheLastRow) {
    station::BigVerdict many;
    for (int i = 0; i < 12; ++i)
        many.details.push_back("fault: stuck_low PB1." + std::to_string(i % 8) +
                               "->PB2.3 (reads low whatever is driven)");
    many.summary = "12 of 24 pins wrong in 1200 of 2400 steps; every pin in the record";
    many.more_where = "in the record";
    const Rows rows = station::verdict_screen(many, {80, 24}, {"Press any key"});
    ASSERT_EQ(rows.size(), 23u);
    EXPECT_EQ(letter_rows(rows), 14);
    EXPECT_EQ(rows[16], "serial: none given");
    EXPECT_EQ(rows[17], many.details[0]);
    EXPECT_EQ(rows[19], many.details[2]);
    EXPECT_EQ(rows[20], many.summary);
    EXPECT_EQ(rows[21], "(9 more faults: in the record)");
    EXPECT_EQ(rows[22], "Press any key");
}

// A serial of letters of two bytes, and one of wide characters, wrap by the columns they take and
// never inside a character.
TEST(VerdictScreen, TheSerialWrapsByCharactersAndTheirWidth) {
    std::string accents = "a", cjk;
    for (int i = 0; i < 63; ++i) accents += "\u00e9";
    for (int i = 0; i < 50; ++i) cjk += "\u4e2d";
    for (const std::string& serial : {accents, cjk}) {
        station::BigVerdict v;
        v.word = station::BigVerdict::Word::Pass;
        v.serial = serial;
        v.summary = "loopback: PASS 2400 steps";
        const Rows rows = station::verdict_screen(v, {40, 24}, {});
        std::string joined;
        for (const std::string& r : rows) {
            EXPECT_LE(text::display_width(r), 40u) << r;
            EXPECT_EQ(text::printable(r), r) << "a row cut inside a character: " << r;
            if (r.rfind("serial: ", 0) == 0 || !joined.empty()) joined += r;
            if (joined.size() >= serial.size() + 8) break;
        }
        EXPECT_EQ(joined, "serial: " + serial);
    }
}

// A screen with no room for large letters gets the word as it stands.
TEST(VerdictScreen, ATinyScreenGetsTheWord) {
    station::BigVerdict v;
    v.word = station::BigVerdict::Word::Pass;
    v.serial = "SN";
    v.summary = "loopback: PASS 2400 steps";
    EXPECT_EQ(station::verdict_screen(v, {20, 4}, {}), (Rows{"PASS", "serial: SN", "loopback: PASS 2400"}));
    v.notes.push_back(station::TYPED_DURING_THE_TEST);
    const host::FullScreen screen = station::verdict_full_screen(v, {80, 25}, {}, {});
    EXPECT_TRUE(screen.bell) << "keys typed during the test ring the bell, even on a pass";
    EXPECT_EQ(screen.rows.back(), station::TYPED_DURING_THE_TEST);
}

} // namespace
