// SPDX-License-Identifier: GPL-2.0-or-later
// The key decoder: what each terminal's bytes give as PC key codes, split reads, and what the
// arrival times of the bytes decide.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keys.h"

namespace {

using host::keys::ESC_TIMEOUT_NS;
using host::keys::KeyQueue;

constexpr uint64_t MS = 1'000'000; // ns

std::vector<int> drain(KeyQueue& q) {
    std::vector<int> codes;
    while (q.has_code()) codes.push_back(q.pop());
    return codes;
}

void feed(KeyQueue& q, const std::string& bytes, uint64_t now_ns) {
    q.feed(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), now_ns);
}

// All bytes in one read, then the ESC timeout runs out.
std::vector<int> decode_all(const std::string& bytes) {
    KeyQueue q;
    feed(q, bytes, 0);
    q.expire(ESC_TIMEOUT_NS);
    return drain(q);
}

struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> codes;
};

const std::string E = "\x1b";

// clang-format off
const Case CASES[] = {
    // Plain bytes and the keys a PC gives differently.
    {"letter", "a", {'a'}},
    {"digit", "1", {'1'}},
    {"Enter", "\r", {13}},
    {"Tab", "\t", {9}},
    {"Backspace as DEL", "\x7f", {8}},
    {"Backspace as BS", "\b", {8}},
    {"Ctrl-@ as a PC gives it", std::string(1, '\0'), {0, 0x03}},
    {"high byte", "\xe9", {0xE9}},
    {"ESC alone", E, {27}},
    {"ESC twice", E + E, {27, 27}},
    {"several keys in one read", "a" + E + "[Ab" + E + "OP", {'a', 0, 0x48, 'b', 0, 0x3B}},

    // Cursor and editing keys, xterm/VTE (CSI and SS3), tmux/screen/Linux console (numbered).
    {"Up", E + "[A", {0, 0x48}},
    {"Down", E + "[B", {0, 0x50}},
    {"Right", E + "[C", {0, 0x4D}},
    {"Left", E + "[D", {0, 0x4B}},
    {"Home", E + "[H", {0, 0x47}},
    {"End", E + "[F", {0, 0x4F}},
    {"Up, application mode", E + "OA", {0, 0x48}},
    {"Home, application mode", E + "OH", {0, 0x47}},
    {"End, application mode", E + "OF", {0, 0x4F}},
    {"Home numbered", E + "[1~", {0, 0x47}},
    {"Ins", E + "[2~", {0, 0x52}},
    {"Del", E + "[3~", {0, 0x53}},
    {"End numbered", E + "[4~", {0, 0x4F}},
    {"PgUp", E + "[5~", {0, 0x49}},
    {"PgDn", E + "[6~", {0, 0x51}},
    {"Home, rxvt", E + "[7~", {0, 0x47}},
    {"End, rxvt", E + "[8~", {0, 0x4F}},

    // Function keys in each family's form.
    {"F1 SS3", E + "OP", {0, 0x3B}},
    {"F4 SS3", E + "OS", {0, 0x3E}},
    {"F1 numbered", E + "[11~", {0, 0x3B}},
    {"F4 numbered", E + "[14~", {0, 0x3E}},
    {"F5", E + "[15~", {0, 0x3F}},
    {"F6", E + "[17~", {0, 0x40}},
    {"F9", E + "[20~", {0, 0x43}},
    {"F10", E + "[21~", {0, 0x44}},
    {"F11", E + "[23~", {0, 0x85}},
    {"F12", E + "[24~", {0, 0x86}},
    {"F1 Linux console", E + "[[A", {0, 0x3B}},
    {"F5 Linux console", E + "[[E", {0, 0x3F}},

    // Shift, Ctrl and Alt forms.
    {"Shift F1", E + "[1;2P", {0, 0x54}},
    {"Shift F1, old SS3", E + "O2P", {0, 0x54}},
    {"Shift F5", E + "[15;2~", {0, 0x58}},
    {"Shift F10", E + "[21;2~", {0, 0x5D}},
    {"Ctrl F1", E + "[1;5P", {0, 0x5E}},
    {"Ctrl F10", E + "[21;5~", {0, 0x67}},
    {"Alt F1", E + "[1;3P", {0, 0x68}},
    {"Alt F10", E + "[21;3~", {0, 0x71}},
    {"Shift F11", E + "[23;2~", {0, 0x87}},
    {"Ctrl F12", E + "[24;5~", {0, 0x8A}},
    {"Ctrl Left", E + "[1;5D", {0, 0x73}},
    {"Ctrl Right", E + "[1;5C", {0, 0x74}},
    {"Ctrl Up", E + "[1;5A", {0, 0x8D}},
    {"Ctrl Down", E + "[1;5B", {0, 0x91}},
    {"Shift Up is Up", E + "[1;2A", {0, 0x48}},
    {"Alt Up", E + "[1;3A", {0, 0x98}},
    {"Ctrl PgUp", E + "[5;5~", {0, 0x84}},
    {"Ctrl Del", E + "[3;5~", {0, 0x93}},
    {"Ctrl Shift Left: Ctrl counts", E + "[1;6D", {0, 0x73}},
    {"Ctrl Alt Del: Alt counts", E + "[3;7~", {0, 0xA3}},
    {"Shift Tab", E + "[Z", {0, 0x0F}},

    // Alt with a letter or digit, either case.
    {"Alt Q", E + "q", {0, 0x10}},
    {"Alt P", E + "p", {0, 0x19}},
    {"Alt A", E + "a", {0, 0x1E}},
    {"Alt L", E + "l", {0, 0x26}},
    {"Alt Z", E + "z", {0, 0x2C}},
    {"Alt N, the scan code of '1'", E + "n", {0, 0x31}},
    {"Alt M", E + "m", {0, 0x32}},
    {"Alt Shift N", E + "N", {0, 0x31}},
    {"Alt 1", E + "1", {0, 0x78}},
    {"Alt 9", E + "9", {0, 0x80}},
    {"Alt 0", E + "0", {0, 0x81}},

    // A character outside ASCII is one key: its code page 437 code, or '?' where the code page
    // has none. Bytes that are not UTF-8 (a terminal in another encoding) give themselves.
    {"a umlaut", "\xc3\xa4", {0x84}},
    {"e acute", "\xc3\xa9", {0x82}},
    {"n tilde", "\xc3\xb1", {0xA4}},
    {"sharp s", "\xc3\x9f", {0xE1}},
    {"one half", "\xc2\xbd", {0xAB}},
    {"no-break space", "\xc2\xa0", {0xFF}},
    {"light shade, three bytes", "\xe2\x96\x91", {0xB0}},
    {"pound then a letter", "\xc2\xa3x", {0x9C, 'x'}},
    {"euro: not in the code page", "\xe2\x82\xac", {'?'}},
    {"o double acute: not in the code page", "\xc5\x91", {'?'}},
    {"four bytes: not in the code page", "\xf0\x9f\x98\x80", {'?'}},
    {"a continuation byte alone", "\xa4", {0xA4}},
    {"an overlong form is not UTF-8", "\xc0\x80", {0xC0, 0x80}},
    {"a lead byte broken off by ASCII", "\xc3" "a", {0xC3, 'a'}},
    {"Alt with a character outside ASCII has no PC code", E + "\xc3\xa4" + "x", {'x'}},

    // Alt with the keys that type a control character.
    {"Alt Enter", E + "\r", {0, 0x1C}},
    {"Alt Backspace as DEL", E + "\x7f", {0, 0x0E}},
    {"Alt Backspace as BS", E + "\b", {0, 0x0E}},
    {"Alt Tab", E + "\t", {0, 0xA5}},

    // rxvt's modified keys, and its Alt as an ESC before a key's sequence.
    {"rxvt Shift Up", E + "[a", {0, 0x48}},
    {"rxvt Shift Down", E + "[b", {0, 0x50}},
    {"rxvt Shift Right", E + "[c", {0, 0x4D}},
    {"rxvt Shift Left", E + "[d", {0, 0x4B}},
    {"rxvt Ctrl Up", E + "Oa", {0, 0x8D}},
    {"rxvt Ctrl Down", E + "Ob", {0, 0x91}},
    {"rxvt Ctrl Right", E + "Oc", {0, 0x74}},
    {"rxvt Ctrl Left", E + "Od", {0, 0x73}},
    {"rxvt Ctrl F1", E + "[11^", {0, 0x5E}},
    {"rxvt Ctrl F10", E + "[21^", {0, 0x67}},
    {"rxvt Shift Home", E + "[7$", {0, 0x47}},
    {"rxvt Ctrl Home", E + "[7^", {0, 0x77}},
    {"rxvt Ctrl Shift End: Ctrl counts", E + "[8@", {0, 0x75}},
    {"rxvt Shift Del", E + "[3$", {0, 0x53}},
    {"rxvt Ctrl Ins", E + "[2^", {0, 0x92}},
    {"rxvt Ctrl PgDn", E + "[6^", {0, 0x76}},
    {"rxvt Shift F11", E + "[23$", {0, 0x87}},
    {"rxvt Ctrl F12", E + "[24^", {0, 0x8A}},
    {"rxvt Shift F3", E + "[25~", {0, 0x56}},
    {"rxvt Shift F5", E + "[28~", {0, 0x58}},
    {"rxvt Shift F10", E + "[34~", {0, 0x5D}},
    {"rxvt Ctrl Shift F5: Ctrl counts", E + "[28^", {0, 0x62}},
    {"rxvt Alt Up", E + E + "[A", {0, 0x98}},
    {"rxvt Alt F1", E + E + "[11~", {0, 0x68}},
    {"rxvt Alt Ctrl Left: Alt counts", E + E + "Od", {0, 0x9B}},
    {"ESC then a focus report: the ESC stays", E + E + "[I", {27}},
    {"ESC then Alt O", E + E + "O", {27, 0, 0x18}},

    // kitty's keyboard protocol: a key named by its character or kitty's number for it.
    {"kitty Esc", E + "[27u", {27}},
    {"kitty Alt Esc", E + "[27;3u", {0, 0x01}},
    {"kitty Alt Q", E + "[113;3u", {0, 0x10}},
    {"kitty Ctrl C", E + "[99;5u", {3}},
    {"kitty Ctrl Alt C: Alt counts", E + "[99;7u", {0, 0x2E}},
    {"kitty Enter", E + "[13u", {13}},
    {"kitty Ctrl Enter", E + "[13;5u", {10}},
    {"kitty Alt Enter", E + "[13;3u", {0, 0x1C}},
    {"kitty Backspace", E + "[127u", {8}},
    {"kitty Ctrl Backspace", E + "[127;5u", {0x7F}},
    {"kitty Alt Backspace", E + "[127;3u", {0, 0x0E}},
    {"kitty Tab", E + "[9u", {9}},
    {"kitty Shift Tab", E + "[9;2u", {0, 0x0F}},
    {"kitty Ctrl Tab", E + "[9;5u", {0, 0x94}},
    {"kitty letter", E + "[97u", {'a'}},
    {"kitty Shift letter", E + "[97;2u", {'A'}},
    {"kitty Shift letter, its shifted key given", E + "[97:65;2u", {'A'}},
    {"kitty Caps Lock letter", E + "[97;65u", {'A'}},
    {"kitty Num Lock is no modifier", E + "[113;131u", {0, 0x10}},
    {"kitty Shift digit, US layout", E + "[49;2u", {'!'}},
    {"kitty Shift digit, its shifted key given", E + "[55:47;2u", {'/'}},
    {"kitty Ctrl [", E + "[91;5u", {27}},
    {"kitty Ctrl 2", E + "[50;5u", {0, 0x03}},
    {"kitty Ctrl 6", E + "[54;5u", {0x1E}},
    {"kitty Ctrl 1: no PC code, the digit", E + "[49;5u", {'1'}},
    {"kitty Ctrl Space", E + "[32;5u", {' '}},
    {"kitty Alt comma: no PC code", E + "[44;3u" + "x", {'x'}},
    {"kitty a umlaut", E + "[228u", {0x84}},
    {"kitty key repeat is a key", E + "[97;1:2u", {'a'}},
    {"kitty key release is none", E + "[27;1:3u", {}},
    {"kitty text field", E + "[97;1;97u", {'a'}},
    {"kitty keypad 0", E + "[57399u", {'0'}},
    {"kitty keypad 9", E + "[57408u", {'9'}},
    {"kitty keypad +", E + "[57413u", {'+'}},
    {"kitty keypad Enter", E + "[57414u", {13}},
    {"kitty keypad Ctrl Up", E + "[57419;5u", {0, 0x8D}},
    {"kitty keypad Del", E + "[57426u", {0, 0x53}},
    {"kitty F13: none on a PC", E + "[57376u", {}},
    {"kitty Shift alone", E + "[57441;2u", {}},
    {"kitty flags reply", E + "[?0u", {}},
    {"kitty modifier out of range", E + "[97;300u", {}},

    // xterm's modifyOtherKeys.
    {"modifyOtherKeys Ctrl C", E + "[27;5;99~", {3}},
    {"modifyOtherKeys Shift Esc", E + "[27;2;27~", {27}},
    {"modifyOtherKeys Esc", E + "[27;1;27~", {27}},
    {"modifyOtherKeys Alt Q", E + "[27;3;113~", {0, 0x10}},
    {"modifyOtherKeys Ctrl Enter", E + "[27;5;13~", {10}},
    {"modifyOtherKeys Ctrl Shift A", E + "[27;6;65~", {1}},
    {"modifyOtherKeys Ctrl !: the character", E + "[27;6;33~", {'!'}},
    {"modifyOtherKeys without its key", E + "[27;5~", {}},

    // st: Delete and Insert in keypad transmit mode, and without it (Delete as F1's bytes, Insert as
    // a mode change), which is why the keypad is put in transmit mode.
    {"st Delete, keypad transmit", E + "[3~", {0, 0x53}},
    {"st Insert, keypad transmit", E + "[2~", {0, 0x52}},
    {"st Delete outside it reads as F1", E + "[P", {0, 0x3B}},
    {"st Insert outside it is no key", E + "[4h", {}},
    {"Up, keypad transmit", E + "OA", {0, 0x48}},
    {"Home, keypad transmit", E + "OH", {0, 0x47}},

    // The keypad in the transmit (application) mode the take-over sets, NumLock off: the keypad's
    // cursor keys as a PC gives them, never digits. rxvt-unicode sends every one as SS3, st its
    // arrows (and the rest as the cursor block's), xterm the cursor keys' own sequences.
    {"keypad Ins (0), rxvt", E + "Op", {0, 0x52}},
    {"keypad End (1), rxvt", E + "Oq", {0, 0x4F}},
    {"keypad Down (2), rxvt and st", E + "Or", {0, 0x50}},
    {"keypad PgDn (3), rxvt", E + "Os", {0, 0x51}},
    {"keypad Left (4), rxvt and st", E + "Ot", {0, 0x4B}},
    {"keypad 5, rxvt", E + "Ou", {0, 0x4C}},
    {"keypad Right (6), rxvt and st", E + "Ov", {0, 0x4D}},
    {"keypad Home (7), rxvt", E + "Ow", {0, 0x47}},
    {"keypad Up (8), rxvt and st", E + "Ox", {0, 0x48}},
    {"keypad PgUp (9), rxvt", E + "Oy", {0, 0x49}},
    {"keypad Del (full stop), rxvt", E + "On", {0, 0x53}},
    {"keypad End, xterm", E + "OF", {0, 0x4F}},
    {"keypad 5, xterm", E + "OE", {0, 0x4C}},
    {"keypad 5, st (and xterm outside transmit mode)", E + "[E", {0, 0x4C}},
    {"keypad End, st", E + "[4~", {0, 0x4F}},
    {"rxvt Alt keypad End", E + E + "Oq", {0, 0x9F}},
    {"rxvt Alt keypad Up", E + E + "Ox", {0, 0x98}},
    {"keypad End with Ctrl, the old SS3 form", E + "O5q", {0, 0x75}},
    {"xterm Ctrl keypad 5", E + "[1;5E", {0, 0x8F}},
    {"xterm Alt keypad 5: none on a PC, the plain key's", E + "[1;3E", {0, 0x4C}},
    {"rxvt Alt keypad 5: no ESC key", E + E + "Ou", {0, 0x4C}},
    {"keypad 5, Linux console", E + "[G", {0, 0x4C}},
    {"kitty keypad 5", E + "[57427u", {0, 0x4C}},
    // The keypad outside transmit mode (numeric mode, as an earlier program may leave it), NumLock
    // off: the cursor block's sequences (st's Del and Ins there are above).
    {"keypad End, numeric mode, xterm", E + "[F", {0, 0x4F}},
    {"keypad End, numeric mode, rxvt", E + "[8~", {0, 0x4F}},
    {"keypad Down, numeric mode", E + "[B", {0, 0x50}},
    // NumLock on, in either keypad mode: the digits and the full stop as characters.
    {"keypad 1, NumLock on", "1", {'1'}},
    {"keypad full stop, NumLock on", ".", {'.'}},
    // The keypad's other keys in application mode, NumLock on or off: their characters.
    {"keypad Enter", E + "OM", {13}},
    {"keypad *", E + "Oj", {'*'}},
    {"keypad +", E + "Ok", {'+'}},
    {"keypad , (rxvt's KP_Separator)", E + "Ol", {','}},
    {"keypad -", E + "Om", {'-'}},
    {"keypad /", E + "Oo", {'/'}},
    {"keypad =", E + "OX", {'='}},
    {"rxvt Alt keypad Enter", E + E + "OM", {0, 0x1C}},
    {"rxvt Alt keypad +: no PC code, and no ESC key", E + E + "Ok" + "x", {'x'}},
    {"rxvt Alt keypad /: no PC code, and no ESC key", E + E + "Oo" + "x", {'x'}},

    // What names no key is dropped whole, and only that.
    {"unknown numbered key", E + "[99~x", {'x'}},
    {"focus report", E + "[I" + E + "[O", {}},
    {"SGR mouse report", E + "[<0;10;5M", {}},
    {"X10 mouse report with digits in it", E + "[M 12", {}},
    {"modifier out of range", E + "[1;99A", {}},
    {"private reply", E + "[?1;2c", {}},
    // The take-over's answers, should one come after its round's wait: no keys.
    {"kitty flags answer", E + "[?5u" + "x", {'x'}},
    {"DECRQM answer", E + "[?1036;2$y" + "x", {'x'}},
    {"XTQMODKEYS answer", E + "[>4;2m" + "x", {'x'}},
    {"xterm's DA answer, longer than a key", E + "[?64;1;2;6;9;15;16;17;18;21;22;28c" + "x", {'x'}},
    {"Alt with punctuation", E + "-", {}},
    {"paste markers swallowed, text kept", E + "[200~hi" + E + "[201~", {'h', 'i'}},
    {"broken off by a control byte", E + "[1\r", {13}},
    {"over-long sequence gives no keys", E + "[" + std::string(40, '1') + "Ab", {'b'}},

    // The timeout decides a prefix.
    {"ESC O then nothing: Alt O", E + "O", {0, 0x18}},
    {"ESC [ then nothing", E + "[", {}},
    {"half a sequence then nothing", E + "[1;", {}},
};
// clang-format on

TEST(KeyDecoder, GivesThePcCodesOfEachTerminalsBytes) {
    for (const Case& c : CASES) {
        EXPECT_EQ(decode_all(c.bytes), c.codes) << c.what;
    }
}

TEST(KeyDecoder, PutsASequenceSplitAcrossReadsTogether) {
    for (const Case& c : CASES) {
        KeyQueue q;
        std::vector<int> codes;
        for (size_t i = 0; i < c.bytes.size(); ++i) {
            feed(q, c.bytes.substr(i, 1), i); // a byte each nanosecond: well inside the timeout
            for (int code : drain(q)) codes.push_back(code);
        }
        q.expire(c.bytes.size() + ESC_TIMEOUT_NS);
        for (int code : drain(q)) codes.push_back(code);
        EXPECT_EQ(codes, c.codes) << c.what << ", one byte per read";
    }
}

TEST(KeyDecoder, EscIsTheEscKeyOnlyOnceItsTimeoutRunsOut) {
    KeyQueue q;
    feed(q, E, 100 * MS);
    EXPECT_FALSE(q.has_code());
    EXPECT_EQ(q.deadline_ns(), 100 * MS + ESC_TIMEOUT_NS);
    q.expire(100 * MS + ESC_TIMEOUT_NS - 1);
    EXPECT_FALSE(q.has_code());
    q.expire(100 * MS + ESC_TIMEOUT_NS);
    EXPECT_EQ(drain(q), (std::vector<int>{27}));
    EXPECT_FALSE(q.deadline_ns());
}

TEST(KeyDecoder, EachByteRestartsTheTimeout) {
    constexpr uint64_t STEP_NS = ESC_TIMEOUT_NS * 3 / 4; // a slow link: each gap under the timeout
    KeyQueue q;
    feed(q, E, 0);
    feed(q, "[", STEP_NS);
    q.expire(2 * STEP_NS);
    feed(q, "2", 2 * STEP_NS);
    q.expire(3 * STEP_NS);
    feed(q, "4~", 3 * STEP_NS);
    EXPECT_EQ(drain(q), (std::vector<int>{0, 0x86}));
}

TEST(KeyDecoder, BytesAfterTheTimeoutAreKeysOfTheirOwn) {
    KeyQueue q;
    feed(q, E, 0);
    q.expire(ESC_TIMEOUT_NS);
    feed(q, "[A", ESC_TIMEOUT_NS + 1);
    EXPECT_EQ(drain(q), (std::vector<int>{27, '[', 'A'}));
}

// Bytes as they arrive during a step, and what the program finds when it looks at the end of it.
struct Arrival {
    uint64_t at_ms;
    std::string bytes;
};
struct TimedCase {
    const char* what;
    std::vector<Arrival> arrivals;
    uint64_t look_at_ms;
    std::vector<int> codes;
    uint64_t timeout_ms = ESC_TIMEOUT_NS / MS;
};

// clang-format off
const TimedCase TIMED_CASES[] = {
    {"ESC 100 ms into a 512 ms step is the ESC key at its end", {{100, E}}, 512, {27}},
    {"ESC is undecided before its timeout has run since it came", {{100, E}}, 139, {}},
    {"... and the ESC key once it has", {{100, E}}, 140, {27}},
    {"ESC then 3, 120 ms apart: two keys", {{100, E}, {220, "3"}}, 512, {27, '3'}},
    {"ESC then ESC, 120 ms apart: two ESC keys", {{100, E}, {220, E}}, 512, {27, 27}},
    {"ESC then +, 120 ms apart: both kept", {{100, E}, {220, "+"}}, 512, {27, '+'}},
    {"ESC and 3 together: Alt+3", {{100, E + "3"}}, 512, {0, 0x7A}},
    {"ESC then 3 inside the timeout: Alt+3", {{100, E}, {130, "3"}}, 512, {0, 0x7A}},
    {"an arrow key split 60 ms apart: ESC and two letters", {{0, E}, {60, "[A"}}, 512, {27, '[', 'A'}},
    {"... whole with a 200 ms timeout", {{0, E}, {60, "[A"}}, 512, {0, 0x48}, 200},
    {"each byte restarts the timeout", {{0, E}, {30, "["}, {60, "2"}, {90, "4~"}}, 512, {0, 0x86}},
    {"a umlaut split over two reads", {{0, "\xc3"}, {10, "\xa4"}}, 512, {0x84}},
    {"a lead byte alone past the timeout is the byte", {{0, "\xc3"}, {100, "a"}}, 512, {0xC3, 'a'}},
    {"a character after a lone ESC", {{0, E}, {100, "\xc3\xa4"}}, 512, {27, 0x84}},
    {"an over-long sequence's rest after the timeout is keys",
     {{0, E + "[" + std::string(40, '1')}, {100, "1A"}}, 512, {'1', 'A'}},
    {"no timeout: ESC is ESC at once", {{0, E}}, 0, {27}, 0},
    {"no timeout: a sequence in one read is still one key", {{0, E + "[A"}}, 0, {0, 0x48}, 0},
};
// clang-format on

// Feeds the bytes at their arrival times, looking in between (as a terminal does that is read
// when bytes come) or not (as a queue that is only looked at when the program asks).
std::vector<int> at_the_end(const TimedCase& c, bool look_at_each_arrival) {
    KeyQueue q(c.timeout_ms * MS);
    for (const Arrival& a : c.arrivals) {
        if (look_at_each_arrival) q.expire(a.at_ms * MS);
        feed(q, a.bytes, a.at_ms * MS);
        if (look_at_each_arrival) q.expire(a.at_ms * MS);
    }
    q.expire(c.look_at_ms * MS);
    return drain(q);
}

TEST(KeyQueue, DecidesOnTheTimesTheBytesArrivedNotOnWhenItIsLookedAt) {
    for (const TimedCase& c : TIMED_CASES) {
        EXPECT_EQ(at_the_end(c, true), c.codes) << c.what << ", looked at on every arrival";
        EXPECT_EQ(at_the_end(c, false), c.codes) << c.what << ", looked at only at the end";
    }
}

TEST(KeyQueue, EscDelayInMillisecondsSetsTheTimeoutAndAnythingElseKeepsTheDefault) {
    const struct {
        const char* value;
        uint64_t ns;
    } cases[] = {
        {nullptr, ESC_TIMEOUT_NS},
        {"200", 200 * MS},
        {"0", 0},
        {"10000", 10'000 * MS},
        {"00025", 25 * MS},
        {"000025", 25 * MS},
        {"10001", ESC_TIMEOUT_NS},
        {"", ESC_TIMEOUT_NS},
        {"-5", ESC_TIMEOUT_NS},
        {"+5", ESC_TIMEOUT_NS},
        {" 5", ESC_TIMEOUT_NS},
        {"5ms", ESC_TIMEOUT_NS},
        {"0x10", ESC_TIMEOUT_NS},
        {"99999999999999999999", ESC_TIMEOUT_NS},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::keys::esc_timeout_ns(c.value), c.ns) << (c.value ? c.value : "unset");
    }
}

} // namespace

// The code a character outside ASCII gives the program stays its code page 437 code (or '?'), while
// a line editor gets the character as the terminal sent it: the serial as typed.
TEST(KeyQueue, KeepsTheCharacterOutsideAsciiBesideItsCode) {
    const struct {
        const char* what;
        std::string bytes;
        std::vector<int> codes;
        std::vector<uint32_t> characters;
    } cases[] = {
        {"a umlaut, in code page 437", "\xc3\xa4", {0x84}, {0xE4}},
        {"the euro sign, not in it",
         "T\xe2\x82\xac"
         "1",
         {'T', '?', '1'},
         {0, 0x20AC, 0}},
        {"a Cyrillic Te", "\xd0\xa2V", {'?', 'V'}, {0x422, 0}},
        {"a character of four bytes", "\xf0\x9f\x98\x80", {'?'}, {0x1F600}},
        {"a byte that is not UTF-8: itself, no character", "\xff", {0xFF}, {0}},
        {"a cursor key: two codes, no character", "\x1b[A", {0, 0x48}, {0, 0}},
        // kitty's keyboard protocol names the key by its character: the same as in UTF-8.
        {"kitty: the euro sign", "\x1b[8364u", {'?'}, {0x20AC}},
        {"kitty: a umlaut", "\x1b[228u", {0x84}, {0xE4}},
        {"kitty: Shift with a Cyrillic zhe, its shifted character", "\x1b[1078:1046;2u", {'?'}, {0x416}},
        {"kitty: a letter in ASCII, no character beside it", "\x1b[97u", {'a'}, {0}},
    };
    for (const auto& c : cases) {
        KeyQueue q;
        feed(q, c.bytes, 0);
        q.expire(ESC_TIMEOUT_NS);
        std::vector<int> codes;
        std::vector<uint32_t> characters;
        while (q.has_code()) {
            codes.push_back(q.pop());
            characters.push_back(q.popped_character());
        }
        EXPECT_EQ(codes, c.codes) << c.what;
        EXPECT_EQ(characters, c.characters) << c.what;
    }
    KeyQueue q;
    feed(q, "ab\x1b", 0);
    q.clear();
    EXPECT_FALSE(q.has_code());
    EXPECT_EQ(q.held_bytes(), 0u) << "what was typed is gone, a held ESC too";
}
