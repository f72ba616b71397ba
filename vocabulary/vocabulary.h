// SPDX-License-Identifier: GPL-2.0-or-later
// The record's words, once: the tests and their menu keys, how a run ends, the verdicts, the kinds
// of fault the diagnosis names and the connector's 48 line names. The station writes them, the
// report reads them; both take them from here. Standard C++ only, and header only, so that the
// report links none of our libraries.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vocabulary {

// A menu key and the test it starts, by the record's name. Keys 5 and 6 start the same test (the
// relay and photo board, with the relays walking or the photo inputs shown).
struct Test {
    char key;
    std::string_view name;
    bool judged; // the operator judges it (every test but the loopback, which judges itself)
};
inline constexpr std::array<Test, 8> TESTS = {{
    {'1', "loopback", false},
    {'2', "output", true},
    {'3', "input", true},
    {'4', "counter", true},
    {'5', "relay8-photo8", true},
    {'6', "relay8-photo8", true},
    {'7', "relay16", true},
    {'8', "photo16", true},
}};
inline constexpr char LOOPBACK_KEY = '1';
inline constexpr std::string_view LOOPBACK = "loopback";

// The test a menu key starts, or nothing for a key that starts none.
constexpr const Test* test_of_key(int key) {
    for (const Test& t : TESTS)
        if (t.key == key) return &t;
    return nullptr;
}
// The first key that starts the named test, or nothing for a name the program does not write.
constexpr const Test* test_of_name(std::string_view name) {
    for (const Test& t : TESTS)
        if (t.name == name) return &t;
    return nullptr;
}
constexpr bool is_judged_key(int key) {
    const Test* t = test_of_key(key);
    return t && t->judged;
}

// The judged tests by name, each once, in key order.
inline constexpr std::array<std::string_view, 6> JUDGED_TESTS = {"output",        "input",   "counter",
                                                                 "relay8-photo8", "relay16", "photo16"};

// How a test line's run ended (`ended_by`). A lost run never ended: the journal's line of a run
// that a power cut, a hang or SIGKILL took with it, which has no ended, verdict or steps.
enum class EndedBy { Complete, Esc, NoBase, Signal, HangUp, Error, Lost };
inline constexpr std::array<std::string_view, 7> ENDED_BY = {"complete", "esc",   "no_base", "signal",
                                                             "hangup",   "error", "lost"};
constexpr std::string_view ended_by_name(EndedBy e) { return ENDED_BY[static_cast<size_t>(e)]; }

// A test line's verdict: the loopback's own (pass, fail, incomplete), the operator's on a judged
// test (pass, fail), or "operator" where nobody gave one.
enum class Verdict { Pass, Fail, Incomplete, Operator };
inline constexpr std::array<std::string_view, 4> VERDICTS = {"pass", "fail", "incomplete", "operator"};
constexpr std::string_view verdict_name(Verdict v) { return VERDICTS[static_cast<size_t>(v)]; }

// The kinds of fault the diagnosis names, as the record writes them.
enum class FaultKind { StuckLow, HighOrOpen, Short, Slow, Intermittent, NoFixture, Unexplained };
inline constexpr std::array<std::string_view, 7> FAULT_KINDS = {"stuck_low",    "high_or_open", "short",      "slow",
                                                                "intermittent", "no_fixture",   "unexplained"};
constexpr std::string_view fault_kind_name(FaultKind k) { return FAULT_KINDS[static_cast<size_t>(k)]; }

// The index of `name` in one of the lists above, or -1.
template <size_t N>
constexpr int index_of(const std::array<std::string_view, N>& names, std::string_view name) {
    for (size_t i = 0; i < N; ++i)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

// The connector's 48 lines: the first 8255's PA, PB and PC, then the second's, bits 0-7 each,
// named PA1.0 ... PC2.7.
inline constexpr int CONNECTOR_LINES = 48;
inline constexpr int LINES_PER_CHIP = 24;

// The five characters of line `index` (0-47), "PB1.4" for 12.
struct LineName {
    std::array<char, 5> chars{};
    constexpr std::string_view view() const { return {chars.data(), chars.size()}; }
};
constexpr LineName line_name(int index) {
    const int line = index % LINES_PER_CHIP;
    return {{'P', "ABC"[line / 8], static_cast<char>('1' + index / LINES_PER_CHIP), '.',
             static_cast<char>('0' + line % 8)}};
}
// The inverse of line_name: exactly that form, upper case; -1 for anything else.
constexpr int line_index(std::string_view name) {
    if (name.size() != 5 || name[0] != 'P' || name[1] < 'A' || name[1] > 'C' || (name[2] != '1' && name[2] != '2') ||
        name[3] != '.' || name[4] < '0' || name[4] > '7') {
        return -1;
    }
    return (name[2] - '1') * LINES_PER_CHIP + (name[1] - 'A') * 8 + (name[4] - '0');
}

} // namespace vocabulary
