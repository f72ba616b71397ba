// SPDX-License-Identifier: GPL-2.0-or-later
// The unit's values as the command line takes them: patterns that cannot hang or swell (RE2, a memory
// bound), a pattern that counts characters as the value rule does, format characters refused like
// control characters, and the serial's rule said in words (--serial-hint). A table per part.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options.h"

namespace {

struct Case {
    std::vector<std::string> args; // after argv[0]
    std::string error;             // empty: taken
};

void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        std::vector<std::string> words = {"vantrok"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        std::string error;
        const auto options = station::parse_options(static_cast<int>(words.size()), argv.data(), error);
        std::string shown;
        for (const auto& a : c.args) shown += "'" + a + "' ";
        if (c.error.empty()) {
            EXPECT_TRUE(options) << shown << ": " << error;
        } else {
            EXPECT_FALSE(options) << shown;
            EXPECT_EQ(error, c.error) << shown;
        }
    }
}

const std::string NO_BACK_REFERENCES =
    " (RE2's syntax: POSIX extended regular expressions and Perl's classes, without back-references)";

// A back-reference ran a backtracking matcher for minutes; a counted repeat took gigabytes before it
// was refused. Both are refused at once now, with why; a pattern that backtracking takes
// exponential time over is matched in linear time.
TEST(SerialPattern, NoPatternHangsTheProgramOrTakesItsMemory) {
    const std::string serial64(64, 'a');
    // clang-format off
    expect_cases({
        {{"--serial-pattern", "(.*)(.*)(.*)(.*)(.*)(.*)\\6\\5\\4\\3\\2\\1X", "--serial", serial64},
         "--serial-pattern '(.*)(.*)(.*)(.*)(.*)(.*)\\6\\5\\4\\3\\2\\1X' is refused: invalid escape sequence: \\6" +
             NO_BACK_REFERENCES},
        {{"--serial-pattern", "a{1,30000}"},
         "--serial-pattern 'a{1,30000}' is refused: invalid repetition size: {1,30000} (a pattern may take at most "
         "1024 KiB to match, and repeat at most 1000 times)"},
        {{"--serial-pattern", "((((a{1,1000}){1,1000}){1,1000}){1,1000})"},
         "--serial-pattern '((((a{1,1000}){1,1000}){1,1000}){1,1000})' is refused: invalid repetition size: "
         "{1,1000} (a pattern may take at most 1024 KiB to match, and repeat at most 1000 times)"},
        {{"--serial-pattern", "\\pL{1000}\\pL{1000}"}, // over the memory bound
         "--serial-pattern '\\pL{1000}\\pL{1000}' is refused: pattern too large - compile failed (a pattern may "
         "take at most 1024 KiB to match, and repeat at most 1000 times)"},
        {{"--serial-pattern", "("}, "--serial-pattern '(' is refused: missing ): (" + NO_BACK_REFERENCES},
        {{"--serial-pattern", "TV\xff"}, "--serial-pattern 'TV\\xff' is refused: invalid UTF-8" + NO_BACK_REFERENCES},
        // Exponential for a backtracking matcher, linear here: refused quickly, not after minutes.
        {{"--serial-pattern", "(a*)*(a*)*(a*)*b", "--serial", serial64},
         "--serial '" + serial64 + "' does not match --serial-pattern '(a*)*(a*)*(a*)*b'"},
        {{"--serial-pattern", "[[:upper:]]{2}\\d{6}", "--serial", "TV000123"}, ""}, // POSIX and Perl classes
    });
    // clang-format on
}

// '.' is a character, as in the value rule's count: three letters of two bytes each are three.
TEST(SerialPattern, CountsCharactersNotBytes) {
    // clang-format off
    expect_cases({
        {{"--serial-pattern", "^.{3}$", "--serial", "\u00e4\u00f6\u00fc"}, ""},
        {{"--serial-pattern", "^.{3}$", "--serial", "\u00e4x"},
         "--serial '\u00e4x' does not match --serial-pattern '^.{3}$'"},
        {{"--serial-pattern", "TV[0-9]{3}", "--serial", "TV\u0661\u0662\u0663"}, // Arabic-Indic digits
         "--serial 'TV\u0661\u0662\u0663' does not match --serial-pattern 'TV[0-9]{3}'"},
        {{"--serial-pattern", "\u0422V\\d+", "--serial", "\u0422V123"}, ""}, // a Cyrillic Te
        {{"--serial-pattern", "TV\\d+", "--serial", "\u0422V123"},
         "--serial '\u0422V123' does not match --serial-pattern 'TV\\d+'"},
    });
    // clang-format on
}

// A zero-width or bidirectional character makes one serial look like another, and reorders what a
// terminal shows after it: refused in every value, as a control character is.
TEST(UnitValues, FormatCharactersAreRefusedLikeControlCharacters) {
    const std::string why = " has a control character, a format character (zero-width or bidirectional) or a byte "
                            "that is not UTF-8: give 1 to 64 printable characters";
    // clang-format off
    expect_cases({
        {{"--serial", "TV\u202e123"}, "--serial 'TV\\xe2\\x80\\xae123'" + why},         // right-to-left override
        {{"--operator", "ann\u200b"}, "--operator 'ann\\xe2\\x80\\x8b'" + why},          // zero-width space
        {{"--fixture", "\ufeffLB-1"}, "--fixture '\\xef\\xbb\\xbfLB-1'" + why},          // byte order mark
        {{"--station", "qc\u2066-1"}, "--station 'qc\\xe2\\x81\\xa6-1'" + why},          // left-to-right isolate
        {{"--serial-pattern", ".+", "--serial-hint", "any\u00ad"}, "--serial-hint 'any\\xc2\\xad'" + why}, // soft hyphen
        {{"--serial", "TV\u00e9\u0301", "--operator", "\u5f20\u4f1f"}, ""}, // a combining mark and CJK are letters
    });
    // clang-format on
}

TEST(SerialHint, SaysTheRuleInWordsAndNeedsThePatternItDescribes) {
    const std::string hint = "TV and six digits, as on the card's label";
    // clang-format off
    expect_cases({
        {{"--serial-pattern", "TV[0-9]{6}", "--serial-hint", hint, "--serial", "TV00012"},
         "--serial TV00012 is not a serial here: " + hint},
        {{"--serial-pattern", "TV[0-9]{6}", "--serial-hint", hint, "--serial", "TV000012"}, ""},
        {{"--serial-hint", hint, "--ask-serial"},
         "--serial-hint says the rule of --serial-pattern in words: give it with --serial-pattern"},
        {{"--serial-pattern", "x", "--serial-hint", ""}, "--serial-hint is empty: give 1 to 64 printable characters"},
        {{"--serial-pattern", "x", "--serial-hint", std::string(65, 'h')},
         "--serial-hint '" + std::string(65, 'h') + "' has 65 characters: give 1 to 64 printable characters"},
    });
    // clang-format on
    station::SerialRule rule;
    std::string error;
    rule.pattern = station::SerialPattern::compile("TV[0-9]{6}", error);
    rule.hint = hint;
    EXPECT_EQ(station::serial_prompt(station::SERIAL_PROMPT, rule), "Serial (" + hint + "): ");
    EXPECT_EQ(station::serial_refusal("serial", "TV00012", rule), "TV00012 is not a serial here: " + hint);
    rule.hint.reset();
    EXPECT_EQ(station::serial_prompt(station::NEXT_SERIAL_PROMPT, rule), "Next card's serial: ");
    EXPECT_EQ(station::serial_refusal("serial", "TV00012", rule),
              "serial 'TV00012' does not match --serial-pattern 'TV[0-9]{6}'");
}

} // namespace
