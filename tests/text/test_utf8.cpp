// SPDX-License-Identifier: GPL-2.0-or-later
// Text from outside: made printable for a terminal, its characters' columns, its format characters.
#include <string_view>

#include <gtest/gtest.h>

#include "utf8.h"

namespace {

TEST(Messages, QuoteOutsideTextWithEveryByteThatWouldActOnTheTerminalEscaped) {
    const struct {
        std::string_view text, shown;
    } cases[] = {
        {"bar2=0xFEB01000: not a number", "bar2=0xFEB01000: not a number"},
        {"bar2=\x1b[?25l\x1b[8m", "bar2=\\x1b[?25l\\x1b[8m"},
        {"line\nfeed\ttab\rreturn", "line\\x0afeed\\x09tab\\x0dreturn"},
        {std::string_view("nul\0bel\a", 8), "nul\\x00bel\\x07"},
        {"del\x7f", "del\\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8c", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8c"}, // UTF-8 stays
        {"csi \x9b 2J, as UTF-8 \xc2\x9b", "csi \\x9b 2J, as UTF-8 \\xc2\\x9b"},                    // the C1 controls
        {"cut \xe2\x82", "cut \\xe2\\x82"},
        {"overlong \xc0\xaf, surrogate \xed\xa0\x80", "overlong \\xc0\\xaf, surrogate \\xed\\xa0\\x80"},
        {"", ""},
        // A format character looks like nothing, and a bidirectional override reorders what follows.
        // clang-format off
        {"TV\xe2\x80\xae" "321", "TV\\xe2\\x80\\xae321"},
        {"a\xe2\x80\x8b" "b \xef\xbb\xbf \xc2\xad", "a\\xe2\\x80\\x8bb \\xef\\xbb\\xbf \\xc2\\xad"},
        // clang-format on
    };
    for (const auto& c : cases) EXPECT_EQ(text::printable(c.text), c.shown) << c.shown;
}

TEST(Messages, APrintableTextMadePrintableAgainIsTheSame) {
    for (std::string_view t : {"a\x1b[2J", "caf\xc3\xa9\xe2\x80\xae", "\xff\\x41"}) {
        EXPECT_EQ(text::printable(text::printable(t)), text::printable(t)) << t;
    }
}

TEST(DisplayWidth, ColumnsAsATerminalGivesThem) {
    // A string split where a hex escape would run on into the letter after it.
    // clang-format off
    const struct {
        std::string_view text;
        size_t columns;
    } cases[] = {
        {"TV000123", 8},
        {"\xc3\xa9", 1},                 // e acute, one character of two bytes
        {"e\xcc\x81", 1},                // e and a combining acute
        {"\xe4\xb8\xad\xe6\x96\x87", 4}, // two CJK characters
        {"\xef\xbc\xa1", 2},             // a fullwidth A
        {"\xf0\x9f\x94\x8c", 2},         // an emoji
        {"a\xe2\x80\x8b" "b", 2},           // a zero-width space between
        {"\x1b", 4},                     // shown as \x1b
        {"\xff", 4},                     // not UTF-8: shown as \xff
        {"", 0},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(text::display_width(c.text), c.columns) << text::printable(c.text);
    EXPECT_TRUE(text::is_format(0x202E));
    EXPECT_TRUE(text::is_format(0xFEFF));
    EXPECT_FALSE(text::is_format(0x00E9));
    EXPECT_EQ(text::display_width(uint32_t{0x07}), -1);
}

// A row cut to a terminal's width keeps whole characters: a wide one that would pass the edge goes,
// a combining mark stays with its letter.
TEST(DisplayWidth, ATextFitsItsColumnsInWholeCharacters) {
    const struct {
        std::string_view text;
        size_t columns;
        std::string_view fitted;
    } cases[] = {
        {"TV000123", 4, "TV00"},
        {"TV000123", 80, "TV000123"},
        {"Zo\xc3\xab", 3, "Zo\xc3\xab"},
        {"e\xcc\x81x", 1, "e\xcc\x81"},
        {"a\xe4\xb8\xad", 2, "a"}, // the CJK character's two columns do not fit
        {"a\xe4\xb8\xad", 3, "a\xe4\xb8\xad"},
        {"\xffxy", 4, "\xff"},
        {"abc", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text::fit_columns(c.text, c.columns), c.fitted) << text::printable(c.text);
}

} // namespace
