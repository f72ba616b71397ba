// The key decoder: what each terminal's bytes give as PC key codes, split reads and the ESC timeout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys.h"

namespace {

using platform::keys::ESC_TIMEOUT_NS;
using platform::keys::KeyQueue;

// An extended key leaves the queue as two entries, 0 and then its scan code, so Up gives {0, 0x48}
// here and a test compares the pair in order.
std::vector<int> drain(KeyQueue& q) {
    std::vector<int> codes;
    while (q.has_code()) codes.push_back(q.pop());
    return codes;
}

// The length comes from the string and not from a terminator, so a zero byte reaches the decoder
// as a key. Viewed as uint8_t, the byte E9 is 0xE9 and not a negative char.
void feed(KeyQueue& q, const std::string& bytes, uint64_t now_ns) {
    q.feed(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), now_ns);
}

// All bytes in one read, then the ESC timeout runs out.
std::vector<int> decode_all(const std::string& bytes) {
    KeyQueue q;
    feed(q, bytes, 0);
    // A prefix still undecided after the last byte is settled here: a lone ESC becomes 27, ESC O
    // becomes Alt O. The bytes came in at time 0, so this is the exact instant at which the
    // timeout counts as run out.
    q.expire(ESC_TIMEOUT_NS);
    return drain(q);
}

// `codes` holds every entry the queue must give, in order; an empty list means that the bytes give
// no key at all. `what` names the row when a check fails.
struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> codes;
};

// Kept as a string of its own and joined with +, because a hex escape takes in every hex digit
// that follows: "\x1ba" would be one escape and not ESC and 'a'. It must stay above CASES, which
// is built from it in order of definition.
const std::string E = "\x1b";

// Two tests run the whole table, one with all bytes in one read and one with a byte per read, so a
// row must hold for both. In the xterm forms the number after ';' is 1 plus Shift 1, Alt 2, Ctrl
// 4: 6 is Ctrl with Shift and gives the Ctrl code, 7 is Ctrl with Alt and gives the Alt code.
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

    // The keypad left in application mode still gives its characters.
    {"keypad +", E + "Ok", {'+'}},
    {"keypad -", E + "Om", {'-'}},
    {"keypad Enter", E + "OM", {13}},
    {"keypad 1", E + "Oq", {'1'}},

    // What names no key is dropped whole, and only that.
    {"unknown numbered key", E + "[99~x", {'x'}},
    {"keypad 5 (no PC code)", E + "[Ex", {'x'}},
    {"focus report", E + "[I" + E + "[O", {}},
    {"SGR mouse report", E + "[<0;10;5M", {}},
    {"X10 mouse report with digits in it", E + "[M 12", {}},
    {"modifier out of range", E + "[1;99A", {}},
    {"private reply", E + "[?1;2c", {}},
    {"Alt with punctuation", E + "-", {}},
    {"paste markers swallowed, text kept", E + "[200~hi" + E + "[201~", {'h', 'i'}},
    {"broken off by a control byte", E + "[1\r", {13}},
    {"over-long sequence gives no keys", E + "[" + std::string(40, '1') + "Ab", {'b'}},

    // The timeout decides a prefix.
    {"ESC O then nothing: Alt O", E + "O", {0, 0x18}},
    {"ESC [ then nothing", E + "[", {}},
    {"half a sequence then nothing", E + "[1;", {}},
};

TEST(KeyDecoder, GivesThePcCodesOfEachTerminalsBytes) {
    for (const Case& c : CASES) {
        EXPECT_EQ(decode_all(c.bytes), c.codes) << c.what;
    }
}

TEST(KeyDecoder, PutsASequenceSplitAcrossReadsTogether) {
    for (const Case& c : CASES) {
        KeyQueue q;
        std::vector<int> codes;
        // The index serves as the clock. Draining after each byte collects codes as soon as they
        // come out, and their order over the whole input must still be that of a single read.
        for (size_t i = 0; i < c.bytes.size(); ++i) {
            feed(q, c.bytes.substr(i, 1), i); // a byte each nanosecond: well inside the timeout
            for (int code : drain(q)) codes.push_back(code);
        }
        // The last byte came at size - 1, so this is one nanosecond past its deadline. For ESC [ A
        // the bytes come at 0, 1 and 2, and the expiry at 3 plus the timeout.
        q.expire(c.bytes.size() + ESC_TIMEOUT_NS);
        for (int code : drain(q)) codes.push_back(code);
        EXPECT_EQ(codes, c.codes) << c.what << ", one byte per read";
    }
}

// Pins both sides of the deadline: one nanosecond before it ESC is still a possible prefix, at the
// deadline itself it is the key.
TEST(KeyDecoder, EscIsTheEscKeyOnlyOnceItsTimeoutRunsOut) {
    constexpr uint64_t MS = 1'000'000;
    KeyQueue q;
    feed(q, E, 100 * MS);
    EXPECT_FALSE(q.has_code());
    EXPECT_EQ(q.deadline_ns(), 100 * MS + ESC_TIMEOUT_NS);
    q.expire(100 * MS + ESC_TIMEOUT_NS - 1);
    EXPECT_FALSE(q.has_code());
    q.expire(100 * MS + ESC_TIMEOUT_NS);
    EXPECT_EQ(drain(q), (std::vector<int>{27}));
    // With nothing pending there is no deadline left to wait for.
    EXPECT_FALSE(q.deadline_ns());
}

// With T as the timeout, ESC comes at 0, '[' at 0.75 T, '2' at 1.5 T and the rest at 2.25 T. The
// expiry at 1.5 T is past T counted from ESC but short of 1.75 T, the deadline '[' has set. Were
// the timeout counted from ESC alone, the sequence would break up there and F12 would never come
// out.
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

// Once ESC has been given out as 27, nothing ties the later bytes to it: the same three bytes that
// make Up within the timeout are three separate keys here.
TEST(KeyDecoder, BytesAfterTheTimeoutAreKeysOfTheirOwn) {
    KeyQueue q;
    feed(q, E, 0);
    q.expire(ESC_TIMEOUT_NS);
    feed(q, "[A", ESC_TIMEOUT_NS + 1);
    EXPECT_EQ(drain(q), (std::vector<int>{27, '[', 'A'}));
}

} // namespace
