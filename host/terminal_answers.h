// SPDX-License-Identifier: GPL-2.0-or-later
// What a terminal says it has: the questions asked when it is taken over, its answers read out of
// its input, and the key modes set (and given back) from those answers alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace host::answers {

// Each round of questions ends with the primary device attributes (DA, `CSI c`), which every
// terminal answers, so a round waits for that answer and no longer.
// Round one, to every terminal: kitty's keyboard flags (`CSI ? u`, answered `CSI ? flags u` by a
// terminal that has its protocol).
constexpr char FIRST_QUESTIONS[] = "\x1b[?u\x1b[c";
// Round two, to a terminal whose DA names a VT220 or later (a VT100-level terminal such as st has no
// DECRQM and logs it as unknown): DECRQM for the Alt modes 1036 and 1039.
constexpr char MODE_QUESTIONS[] = "\x1b[?1036$p\x1b[?1039$p\x1b[c";
// Round three, only to a terminal that has 1036 or 1039 (xterm's kind): its modifyOtherKeys
// (XTQMODKEYS). Others may read `CSI ? 4 m` as "underline", st for one.
constexpr char MODIFY_KEYS_QUESTIONS[] = "\x1b[?4m\x1b[c";

// The DA answer's first number from which a terminal is asked round two: a VT220's.
constexpr int VT220_LEVEL = 62;
// How long the rounds together wait for their answers, from the first question on: each round
// waits for what is left of it, and a round with nothing left is not asked, so a terminal that
// answers every round late costs this once. An answer that comes later is read as no key, and
// nothing is set from it.
constexpr uint64_t ANSWERS_WAIT_NS = 200'000'000; // 200 ms

// A DECRQM answer's state of a mode.
constexpr int MODE_NOT_RECOGNIZED = 0;
constexpr int MODE_SET = 1;
constexpr int MODE_RESET = 2;

struct Answers {
    std::optional<int> kitty_flags;
    std::optional<int> device_level; // the DA answer's first number: its arrival ends a round
    int mode_1036 = MODE_NOT_RECOGNIZED;
    int mode_1039 = MODE_NOT_RECOGNIZED;
    std::optional<int> modify_other_keys;
};

// Reads `input` from its front: the answers go into `answers`, every other byte (keys typed
// meanwhile) onto `keys` in order. Returns how many bytes were used; an unfinished control
// sequence at the end is left for more bytes, unless `complete` (no more will come).
size_t take(std::span<const uint8_t> input, bool complete, Answers& answers, std::vector<uint8_t>& keys);

// Whether round two and round three are asked, after the rounds before them.
bool asks_modes(const Answers& a);
bool asks_modify_keys(const Answers& a);

// What the program sets from the answers, and what gives it all back, in the reverse order: the
// keypad's transmit mode (terminfo's smkx and rmkx, so that st sends Delete and Insert as
// `CSI 3 ~` and `CSI 2 ~`) for every terminal; kitty's flags pushed as 0 when they are not 0; the
// Alt modes 1036 and 1039 on where they are off; modifyOtherKeys off where it is on.
struct KeyModes {
    std::string on;
    std::string back;
};
KeyModes key_modes(const Answers& a);

constexpr char KEYPAD_TRANSMIT_ON[] = "\x1b[?1h\x1b=";
constexpr char KEYPAD_TRANSMIT_OFF[] = "\x1b[?1l\x1b>";

} // namespace host::answers
