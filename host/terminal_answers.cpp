// SPDX-License-Identifier: GPL-2.0-or-later
// The terminal's answers to the take-over's questions, and the key modes they allow.
#include "terminal_answers.h"

#include <algorithm>

namespace host::answers {
namespace {

constexpr uint8_t ESC = 0x1B;
// A longer sequence is no answer to these questions.
constexpr size_t MAX_ANSWER_BYTES = 64;
constexpr int MAX_NUMBER = 1'000'000;
constexpr int MAX_FIELDS = 4; // numbers kept; a DA answer has more, which say nothing here

// `CSI [marker] numbers [intermediate] final`, as the answers have it.
struct Sequence {
    uint8_t marker = 0; // '?' or '>' or 0
    int numbers[MAX_FIELDS] = {-1, -1, -1, -1};
    int fields = 0;
    uint8_t intermediate = 0;
    uint8_t final = 0;
};

enum class Parse { Done, NeedMore, NotAnAnswer };

// Parses the sequence at the front of `in` (in[0] is ESC, in[1] '['); `length` is how long it is.
Parse parse(std::span<const uint8_t> in, Sequence& s, size_t& length) {
    size_t i = 2;
    if (i < in.size() && (in[i] == '?' || in[i] == '>')) s.marker = in[i++];
    int field = 0;
    bool digits = false;
    for (; i < in.size() && i < MAX_ANSWER_BYTES; ++i) {
        const uint8_t b = in[i];
        if (b >= '0' && b <= '9') {
            if (field < MAX_FIELDS) {
                int& n = s.numbers[field];
                n = std::min(MAX_NUMBER, (n < 0 ? 0 : n) * 10 + (b - '0'));
            }
            digits = true;
        } else if (b == ';') {
            ++field;
        } else if (b >= 0x20 && b <= 0x2F) {
            if (s.intermediate) return Parse::NotAnAnswer;
            s.intermediate = b;
        } else if (b >= 0x40 && b <= 0x7E) {
            s.final = b;
            s.fields = digits || field > 0 ? field + 1 : 0;
            length = i + 1;
            return Parse::Done;
        } else {
            return Parse::NotAnAnswer;
        }
        if (s.intermediate && b >= '0' && b <= ';') return Parse::NotAnAnswer; // numbers after it
    }
    return i >= MAX_ANSWER_BYTES ? Parse::NotAnAnswer : Parse::NeedMore;
}

// Takes `s` as an answer into `a`; false when it is none.
bool answer(const Sequence& s, Answers& a) {
    if (s.marker == '?' && !s.intermediate && s.final == 'u' && s.fields <= 1) {
        a.kitty_flags = std::max(0, s.numbers[0]);
        return true;
    }
    if (s.marker == '?' && !s.intermediate && s.final == 'c') {
        a.device_level = std::max(0, s.numbers[0]);
        return true;
    }
    if (s.marker == '?' && s.intermediate == '$' && s.final == 'y' && s.fields == 2) {
        if (s.numbers[0] == 1036) a.mode_1036 = s.numbers[1];
        if (s.numbers[0] == 1039) a.mode_1039 = s.numbers[1];
        return true;
    }
    if (s.marker == '>' && !s.intermediate && s.final == 'm' && s.numbers[0] == 4) {
        a.modify_other_keys = std::max(0, s.numbers[1]);
        return true;
    }
    return false;
}

} // namespace

size_t take(std::span<const uint8_t> input, bool complete, Answers& answers, std::vector<uint8_t>& keys) {
    size_t used = 0;
    while (used < input.size()) {
        const auto rest = input.subspan(used);
        if (rest[0] != ESC) {
            keys.push_back(rest[0]);
            ++used;
            continue;
        }
        if (rest.size() < 2 && !complete) break;
        if (rest.size() < 2 || rest[1] != '[') {
            keys.push_back(rest[0]); // ESC and what follows are keys: the key decoder reads them
            ++used;
            continue;
        }
        Sequence s;
        size_t length = 0;
        const Parse p = parse(rest, s, length);
        if (p == Parse::NeedMore && !complete) break;
        if (p == Parse::Done && answer(s, answers)) {
            used += length;
            continue;
        }
        keys.push_back(rest[0]);
        ++used;
    }
    return used;
}

bool asks_modes(const Answers& a) { return a.device_level && *a.device_level >= VT220_LEVEL; }

bool asks_modify_keys(const Answers& a) {
    return a.mode_1036 != MODE_NOT_RECOGNIZED || a.mode_1039 != MODE_NOT_RECOGNIZED;
}

KeyModes key_modes(const Answers& a) {
    KeyModes m;
    m.on = KEYPAD_TRANSMIT_ON;
    m.back = KEYPAD_TRANSMIT_OFF;
    auto add = [&m](const std::string& on, const std::string& back) {
        m.on += on;
        m.back.insert(0, back);
    };
    // Keys in the classic forms: kitty's protocol off, which an earlier program may have left on.
    if (a.kitty_flags.value_or(0) != 0) add("\x1b[>0u", "\x1b[<u");
    // Meta and Alt as an ESC before the key, not as the eighth bit.
    if (a.mode_1036 == MODE_RESET) add("\x1b[?1036h", "\x1b[?1036l");
    if (a.mode_1039 == MODE_RESET) add("\x1b[?1039h", "\x1b[?1039l");
    // xterm's modifyOtherKeys off, and back to the level it had.
    if (a.modify_other_keys.value_or(0) != 0)
        add("\x1b[>4;0m", "\x1b[>4;" + std::to_string(*a.modify_other_keys) + "m");
    return m;
}

} // namespace host::answers
