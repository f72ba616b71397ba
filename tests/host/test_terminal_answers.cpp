// SPDX-License-Identifier: GPL-2.0-or-later
// The take-over's questions: each terminal's answers as they come, the keys typed between them, and
// the key modes set only where the terminal said it has them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "terminal_answers.h"

namespace {

namespace answers = host::answers;

// A std::string, not a literal, so that E + "[..." joins up with operator+.
const std::string E = "\x1b";

// The span only points into s, so the string has to outlive every use of it; take() below keeps
// its input alive throughout the call.
std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

struct Taken {
    answers::Answers a;
    std::string keys;
    // Bytes consumed from the front of the input. What lies beyond them is an unfinished sequence
    // still waiting for its end.
    size_t used = 0;
};

// Starts from empty Answers on each call, so no case sees another's state. With complete set no
// more input will come, and an unfinished tail is then given out as keys instead of being held
// back.
Taken take(const std::string& input, bool complete = false) {
    Taken t;
    std::vector<uint8_t> keys;
    t.used = answers::take(bytes_of(input), complete, t.a, keys);
    t.keys.assign(keys.begin(), keys.end());
    return t;
}

// Each terminal's answers to all three rounds, as far as it answers them, and what is set and given back.
struct Terminal {
    const char* name;
    std::string answered;
    bool asks_modes, asks_modify_keys;
    std::string on, back;
};
// Defined ahead of TERMINALS because its rows copy these strings, and objects in one file are
// initialised in the order they are defined.
const std::string KEYPAD_ON = answers::KEYPAD_TRANSMIT_ON;
const std::string KEYPAD_OFF = answers::KEYPAD_TRANSMIT_OFF;
// clang-format off
const Terminal TERMINALS[] = {
    {"xterm, Alt as the eighth bit", E + "[?64;1;2;6;9;15;16;17;18;21;22;28c" + E + "[?1036;2$y" + E + "[?1039;2$y" +
         E + "[?64;1;2;6;9;15;16;17;18;21;22;28c" + E + "[>4;0m" + E + "[?64;1;2;6;9;15;16;17;18;21;22;28c",
     true, true, KEYPAD_ON + E + "[?1036h" + E + "[?1039h", E + "[?1039l" + E + "[?1036l" + KEYPAD_OFF},
    {"xterm, Alt as ESC, modifyOtherKeys left on", E + "[?64;1c" + E + "[?1036;1$y" + E + "[?1039;4$y" + E + "[?64;1c" +
         E + "[>4;2m" + E + "[?64;1c",
     true, true, KEYPAD_ON + E + "[>4;0m", E + "[>4;2m" + KEYPAD_OFF},
    {"kitty, flags 0", E + "[?0u" + E + "[?62;c" + E + "[?1036;0$y" + E + "[?1039;0$y" + E + "[?62;c",
     true, false, KEYPAD_ON, KEYPAD_OFF},
    {"kitty, flags left on", E + "[?5u" + E + "[?62;c" + E + "[?1036;0$y" + E + "[?1039;0$y" + E + "[?62;c",
     true, false, KEYPAD_ON + E + "[>0u", E + "[<u" + KEYPAD_OFF},
    {"konsole: DA only", E + "[?62;c" + E + "[?62;c", true, false, KEYPAD_ON, KEYPAD_OFF},
    {"st: a VT102", E + "[?6c", false, false, KEYPAD_ON, KEYPAD_OFF},
    {"tmux", E + "[?1;2c", false, false, KEYPAD_ON, KEYPAD_OFF},
    {"no answer at all", "", false, false, KEYPAD_ON, KEYPAD_OFF},
};
// clang-format on

TEST(TerminalAnswers, SetOnlyWhatEachTerminalSaysItHasAndGiveItBackInReverse) {
    for (const Terminal& t : TERMINALS) {
        const Taken got = take(t.answered);
        // All bytes used and no keys left over: each answer was recognised, and none leaked
        // through as typing.
        EXPECT_EQ(got.used, t.answered.size()) << t.name;
        EXPECT_EQ(got.keys, "") << t.name;
        EXPECT_EQ(answers::asks_modes(got.a), t.asks_modes) << t.name;
        EXPECT_EQ(answers::asks_modify_keys(got.a), t.asks_modify_keys) << t.name;
        // A mode is set only if reported as reset (2): ?1036;2 gives ?1036h and later ?1036l.
        // Reports of 0, 1 or 4 leave it alone. A key level of 2 is put to 0 and back to 2, while
        // kitty flags of 5 are covered by a push of 0 and a pop.
        const answers::KeyModes m = answers::key_modes(got.a);
        EXPECT_EQ(m.on, t.on) << t.name;
        EXPECT_EQ(m.back, t.back) << t.name;
    }
}

TEST(TerminalAnswers, KeysTypedBetweenTheAnswersAreKeptInOrderAndAnUnfinishedAnswerWaits) {
    struct Case {
        const char* what;
        std::string input;
        bool complete;
        std::string keys;
        // 99 stands for the whole input. A smaller number is a real count: "x" and the seven bytes
        // of a half answer give 1 while more may come, but all eight bytes become keys once
        // complete is set.
        size_t used;
        bool da;
    } cases[] = {
        {"keys around an answer", "a" + E + "[?1u" + "b" + E + "[A" + E + "[?6c" + "c", false, "ab" + E + "[Ac", 99,
         true},
        {"ESC alone before an answer", E + E + "[?6c", false, E, 99, true},
        {"half an answer waits", "x" + E + "[?64;1", false, "x", 1, false},
        {"a lone ESC at the end waits", "x" + E, false, "x", 1, false},
        {"no more will come: the rest is keys", "x" + E + "[?64;1", true, "x" + E + "[?64;1", 99, false},
        {"a key's sequence is not taken for an answer", E + "[1;5D" + E + "[?u", false, E + "[1;5D", 99, false},
        {"an over-long sequence is no answer", E + "[?" + std::string(70, '1') + "c", false,
         E + "[?" + std::string(70, '1') + "c", 99, false},
    };
    for (const Case& c : cases) {
        const Taken got = take(c.input, c.complete);
        EXPECT_EQ(got.keys, c.keys) << c.what;
        EXPECT_EQ(got.used, c.used == 99 ? c.input.size() : c.used) << c.what;
        // Only a finished device answer fills the level; a half one, an over-long one or a key's
        // sequence must leave it empty.
        EXPECT_EQ(got.a.device_level.has_value(), c.da) << c.what;
    }
}

TEST(TerminalAnswers, TheModesGoBackToTheLevelTheTerminalHadAndFitTheRoomTheRestoreHas) {
    // Kitty flags, both Alt modes and a seven-digit key level at once, so that the strings checked
    // below grow long.
    const Taken got = take(E + "[?5u" + E + "[?1036;2$y" + E + "[?1039;2$y" + E + "[>4;1000000m");
    const answers::KeyModes m = answers::key_modes(got.a);
    // Looked for anywhere in the string, since the other modes' restores stand around it.
    EXPECT_NE(m.back.find(E + "[>4;1000000m"), std::string::npos) << m.back;
    EXPECT_LE(m.on.size(), 96u);
    EXPECT_LE(m.back.size(), 96u);
}

} // namespace
