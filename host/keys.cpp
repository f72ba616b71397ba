// SPDX-License-Identifier: GPL-2.0-or-later
// The key decoder: terminal bytes read by the grammar of control sequences (CSI, SS3, ESC and a key)
// into PC key codes. Which terminal (xterm, VTE, kitty, rxvt, tmux, screen, the Linux console) sends
// what is a catalogue of cases in the key tests.
#include "keys.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "format.h"
#include "utf8.h"

namespace host::keys {
namespace {

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t DEL = 0x7F;
constexpr uint64_t NS_PER_MS = 1'000'000;

// A key's PC scan code without a modifier and with Shift, Ctrl and Alt. Where a PC gives the same
// code with Shift as without (the cursor keys), the table says so; where it gives none, the table
// has the plain key's.
struct ScanCodes {
    uint8_t plain, shift, ctrl, alt;
};

constexpr ScanCodes UP{0x48, 0x48, 0x8D, 0x98};
constexpr ScanCodes DOWN{0x50, 0x50, 0x91, 0xA0};
constexpr ScanCodes LEFT{0x4B, 0x4B, 0x73, 0x9B};
constexpr ScanCodes RIGHT{0x4D, 0x4D, 0x74, 0x9D};
constexpr ScanCodes HOME{0x47, 0x47, 0x77, 0x97};
constexpr ScanCodes END{0x4F, 0x4F, 0x75, 0x9F};
constexpr ScanCodes PGUP{0x49, 0x49, 0x84, 0x99};
constexpr ScanCodes PGDN{0x51, 0x51, 0x76, 0xA1};
constexpr ScanCodes INS{0x52, 0x52, 0x92, 0xA2};
constexpr ScanCodes DEL_KEY{0x53, 0x53, 0x93, 0xA3};
constexpr ScanCodes BACKTAB{0x0F, 0x0F, 0x94, 0xA5};
// The keypad's 5 with NumLock off, which only the keypad has. With Alt a PC's keypad types a
// character by its number and gives no code of its own: the plain key's here, so that rxvt's Alt
// (an ESC before the key) is never taken for the ESC key.
constexpr ScanCodes KEYPAD_5{0x4C, 0x4C, 0x8F, 0x4C};

constexpr ScanCodes function_key(int n) { // F1..F12
    if (n == 11) return {0x85, 0x87, 0x89, 0x8B};
    if (n == 12) return {0x86, 0x88, 0x8A, 0x8C};
    const auto i = static_cast<uint8_t>(n - 1);
    return {static_cast<uint8_t>(0x3B + i), static_cast<uint8_t>(0x54 + i), static_cast<uint8_t>(0x5E + i),
            static_cast<uint8_t>(0x68 + i)};
}

// rxvt, the Linux console and the VT220 give Shift+F3..F10 numbers of their own (the VT220's F13
// to F20); their Shift+F1 and F2 are F11's and F12's numbers and read as those.
constexpr ScanCodes shifted_function_key(int n) {
    const ScanCodes f = function_key(n);
    return {f.shift, f.shift, f.ctrl, f.alt};
}

// Keys named by the final byte of `CSI X`, `CSI 1;m X`, `SS3 X` and the old `SS3 m X`. The keypad's
// 5 with NumLock off is xterm's and st's `E` and the Linux console's `G`.
struct FinalKey {
    char final;
    ScanCodes codes;
};
// clang-format off
constexpr FinalKey FINAL_KEYS[] = {
    {'A', UP},   {'B', DOWN}, {'C', RIGHT}, {'D', LEFT},
    {'H', HOME}, {'F', END},  {'Z', BACKTAB}, {'E', KEYPAD_5}, {'G', KEYPAD_5},
    {'P', function_key(1)}, {'Q', function_key(2)}, {'R', function_key(3)}, {'S', function_key(4)},
};
// clang-format on

// The keypad in application mode (`SS3 X`), where the take-over puts it (terminfo's smkx). Its digit
// and full-stop keys come so with NumLock off (rxvt's all, st's arrows; with NumLock on they send
// their characters): the keypad's cursor keys, as a PC gives them with NumLock off.
// clang-format off
constexpr FinalKey KEYPAD_CURSOR_KEYS[] = {
    {'p', INS},   {'q', END},  {'r', DOWN}, {'s', PGDN}, {'t', LEFT}, {'u', KEYPAD_5},
    {'v', RIGHT}, {'w', HOME}, {'x', UP},   {'y', PGUP}, {'n', DEL_KEY},
};
// clang-format on

// rxvt's modified cursor keys: `CSI a` to `CSI d` with Shift, `SS3 a` to `SS3 d` with Ctrl.
constexpr FinalKey RXVT_ARROWS[] = {{'a', UP}, {'b', DOWN}, {'c', RIGHT}, {'d', LEFT}};

// Keys named by the number of `CSI n ~` and `CSI n;m ~` (VT220 style; rxvt's Home and End too),
// and of rxvt's `CSI n $` (Shift), `CSI n ^` (Ctrl) and `CSI n @` (Ctrl+Shift).
struct NumberedKey {
    int number;
    ScanCodes codes;
};
// clang-format off
constexpr NumberedKey NUMBERED_KEYS[] = {
    {1, HOME}, {2, INS}, {3, DEL_KEY}, {4, END}, {5, PGUP}, {6, PGDN}, {7, HOME}, {8, END},
    {11, function_key(1)}, {12, function_key(2)}, {13, function_key(3)}, {14, function_key(4)},
    {15, function_key(5)}, {17, function_key(6)}, {18, function_key(7)}, {19, function_key(8)},
    {20, function_key(9)}, {21, function_key(10)}, {23, function_key(11)}, {24, function_key(12)},
    {25, shifted_function_key(3)}, {26, shifted_function_key(4)}, {28, shifted_function_key(5)},
    {29, shifted_function_key(6)}, {31, shifted_function_key(7)}, {32, shifted_function_key(8)},
    {33, shifted_function_key(9)}, {34, shifted_function_key(10)},
};
// clang-format on
constexpr uint8_t RXVT_SHIFT = '$';
constexpr uint8_t RXVT_CTRL = '^';
constexpr uint8_t RXVT_CTRL_SHIFT = '@';

// Bracketed-paste start and end: the text between them arrives as typed.
constexpr int PASTE_MARKERS[] = {200, 201};

// xterm's modifyOtherKeys: `CSI 27 ; m ; key ~`.
constexpr int MODIFY_OTHER_KEYS = 27;

// The keypad's other keys in application mode, whatever NumLock says: the characters they stand for
// (its Enter, * + , - / and =), as a PC gives its keypad's.
struct KeypadKey {
    char final;
    uint8_t code;
};
// clang-format off
constexpr KeypadKey KEYPAD_KEYS[] = {
    {'M', 13},  {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'}, {'o', '/'}, {'X', '='},
};
// clang-format on

// The Linux console's F1-F5: `ESC [ [ A` to `ESC [ [ E`.
constexpr char LINUX_CONSOLE_F1 = 'A';
constexpr char LINUX_CONSOLE_F5 = 'E';

// Alt with a letter or digit, `ESC x`: the PC scan code of that key, row by row of the keyboard.
struct AltRow {
    const char* keys;
    uint8_t first_scan_code;
};
// clang-format off
constexpr AltRow ALT_ROWS[] = {
    {"QWERTYUIOP", 0x10},
    {"ASDFGHJKL", 0x1E},
    {"ZXCVBNM", 0x2C},
    {"1234567890", 0x78},
};
// clang-format on

// A PC gives Ctrl-@ as 0 and scan code 3; a bare 0 would be taken for the start of a pair.
constexpr uint8_t CTRL_AT_SCAN_CODE = 0x03;

// One PC key code: a character, or 0 and a scan code.
struct Code {
    uint8_t value;
    bool scan;
};
constexpr Code chr(uint8_t value) { return {value, false}; }
constexpr Code scn(uint8_t value) { return {value, true}; }

// The keys that type a control character, as a PC gives them with each modifier.
struct ControlKey {
    uint32_t code_point; // as kitty and modifyOtherKeys name the key
    Code plain, shift, ctrl, alt;
};
// clang-format off
constexpr ControlKey CONTROL_KEYS[] = {
    {13, chr(13), chr(13), chr(10), scn(0x1C)},    // Enter
    {9, chr(9), scn(0x0F), scn(0x94), scn(0xA5)},  // Tab
    {127, chr(8), chr(8), chr(DEL), scn(0x0E)},    // Backspace
    {8, chr(8), chr(8), chr(DEL), scn(0x0E)},      // Backspace, where it sends BS
    {27, chr(27), chr(27), chr(27), scn(0x01)},    // Esc
};
// clang-format on

// The PC's Ctrl codes of keys other than letters; any other key gives its own character with Ctrl.
struct CtrlKey {
    char key; // unshifted, on the US layout
    Code code;
};
// clang-format off
constexpr CtrlKey CTRL_KEYS[] = {
    {'[', chr(0x1B)}, {'\\', chr(0x1C)}, {']', chr(0x1D)}, {'6', chr(0x1E)}, {'-', chr(0x1F)},
    {'2', scn(CTRL_AT_SCAN_CODE)},
};
// clang-format on

// The US layout's Shift, for kitty's keys reported by their unshifted character.
constexpr char US_UNSHIFTED[] = "`1234567890-=[]\\;',./";
constexpr char US_SHIFTED[] = "~!@#$%^&*()_+{}|:\"<>?";

// kitty's numbers for the keypad's keys (in Unicode's private use area, as all its function keys).
constexpr uint32_t KITTY_KP_0 = 57399; // to KITTY_KP_0 + 9 for the digit 9
struct KittyTypingKey {
    uint32_t number;
    uint8_t code;
};
// clang-format off
constexpr KittyTypingKey KITTY_TYPING_KEYS[] = {
    {57409, '.'}, {57410, '/'}, {57411, '*'}, {57412, '-'},
    {57413, '+'}, {57414, 13},  {57415, '='}, {57416, ','},
};
// clang-format on
struct KittyCursorKey {
    uint32_t number;
    ScanCodes codes;
};
// clang-format off
constexpr KittyCursorKey KITTY_CURSOR_KEYS[] = {
    {57417, LEFT}, {57418, RIGHT}, {57419, UP},   {57420, DOWN}, {57421, PGUP},
    {57422, PGDN}, {57423, HOME},  {57424, END},  {57425, INS},  {57426, DEL_KEY},
    {57427, KEYPAD_5},
};
// clang-format on
constexpr uint32_t PRIVATE_USE_FIRST = 0xE000;
constexpr uint32_t PRIVATE_USE_LAST = 0xF8FF;
constexpr uint32_t LAST_CODE_POINT = 0x10FFFF;
// kitty's event types, after the modifiers: 1 press, 2 repeat, 3 release.
constexpr int KITTY_RELEASE = 3;

// Code page 437's upper half, 0x80 to 0xFF, as Unicode.
// clang-format off
constexpr uint16_t CODE_PAGE_437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

Decoded key(size_t length, uint8_t code) {
    Decoded d;
    d.kind = Decoded::Kind::Key;
    d.length = length;
    d.codes = {code, 0};
    d.count = 1;
    return d;
}

Decoded scan(size_t length, uint8_t scan_code) {
    Decoded d;
    d.kind = Decoded::Kind::Key;
    d.length = length;
    d.codes = {0, scan_code};
    d.count = 2;
    return d;
}

Decoded make(size_t length, Code code) { return code.scan ? scan(length, code.value) : key(length, code.value); }

Decoded dropped(size_t length) {
    Decoded d;
    d.kind = Decoded::Kind::Dropped;
    d.length = length;
    return d;
}

Decoded need_more() { return Decoded{}; }

Decoded no_code(size_t length) {
    Decoded d = dropped(length);
    d.no_code = true;
    return d;
}

Decoded overlong(size_t length) {
    Decoded d = dropped(length);
    d.unfinished = true;
    return d;
}

std::optional<uint8_t> alt_scan_code(uint8_t byte) {
    const auto upper = static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte);
    for (const AltRow& row : ALT_ROWS) {
        for (const char* k = row.keys; *k; ++k) {
            if (*k == upper) return static_cast<uint8_t>(row.first_scan_code + (k - row.keys));
        }
    }
    return std::nullopt;
}

struct Mods {
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
    bool caps_lock = false;
};

// xterm's modifier parameter is 1 + Shift 1 + Alt 2 + Ctrl 4 + Meta 8 (up to 16); kitty's goes on
// with Hyper 16, Meta 32, Caps Lock 64 and Num Lock 128 (its 8 is Super). Meta and Super count as
// Alt. Absent (-1) is no modifier.
constexpr int XTERM_HIGHEST_MODIFIER = 16;
constexpr int KITTY_HIGHEST_MODIFIER = 256;
std::optional<Mods> modifiers(int parameter, int highest, bool alt_prefix) {
    if (parameter < 0) parameter = 1;
    if (parameter < 1 || parameter > highest) return std::nullopt;
    const int bits = parameter - 1;
    Mods m;
    m.shift = (bits & 1) != 0;
    m.alt = alt_prefix || (bits & (2 | 8 | 32)) != 0;
    m.ctrl = (bits & 4) != 0;
    m.caps_lock = (bits & 64) != 0;
    return m;
}

// A PC keyboard reports one modifier per key, Alt before Ctrl before Shift.
uint8_t with_mods(const ScanCodes& codes, Mods m) {
    if (m.alt) return codes.alt;
    if (m.ctrl) return codes.ctrl;
    if (m.shift) return codes.shift;
    return codes.plain;
}
Code with_mods(const ControlKey& k, Mods m) {
    if (m.alt) return k.alt;
    if (m.ctrl) return k.ctrl;
    if (m.shift) return k.shift;
    return k.plain;
}

// The character of `to` at the place that `c` has in `from`; `c` itself where `from` has it not.
uint8_t looked_up(uint8_t c, const char* from, const char* to) {
    const char* at = std::strchr(from, static_cast<char>(c));
    return at && c != 0 ? static_cast<uint8_t>(to[at - from]) : c;
}
uint8_t us_shifted(uint8_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 'A');
    return looked_up(c, US_UNSHIFTED, US_SHIFTED);
}
uint8_t us_unshifted(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 'a');
    return looked_up(c, US_SHIFTED, US_UNSHIFTED);
}

// A key that types the character `code_point`, with modifiers, as a PC gives it; nothing for
// Alt with a key that has no PC Alt code (as `ESC x` for such a key).
std::optional<Code> typed(uint32_t code_point, Mods m) {
    if (code_point >= 0x80) {
        if (m.alt) return std::nullopt;
        return chr(code_page_437(code_point));
    }
    const auto c = static_cast<uint8_t>(code_point);
    for (const ControlKey& k : CONTROL_KEYS) {
        if (k.code_point == c) return with_mods(k, m);
    }
    if (c == 0) return scn(CTRL_AT_SCAN_CODE);
    if (c < 0x20 || c == DEL) return chr(c);
    if (m.alt) {
        if (auto s = alt_scan_code(c)) return scn(*s);
        return std::nullopt;
    }
    if (m.ctrl) {
        const uint8_t base = us_unshifted(c);
        if (base >= 'a' && base <= 'z') return chr(static_cast<uint8_t>(base - 'a' + 1));
        for (const CtrlKey& k : CTRL_KEYS) {
            if (k.key == static_cast<char>(base)) return k.code;
        }
        // No Ctrl code on a PC: the key's own character.
    }
    if (c >= 'a' && c <= 'z') return chr(m.shift != m.caps_lock ? us_shifted(c) : c);
    return chr(m.shift ? us_shifted(c) : c);
}

// A key named by its Unicode character or kitty's number for it (kitty's CSI u, modifyOtherKeys).
Decoded other_key(uint32_t number, Mods m, size_t length) {
    if (number >= KITTY_KP_0 && number <= KITTY_KP_0 + 9) number = '0' + (number - KITTY_KP_0);
    for (const KittyTypingKey& k : KITTY_TYPING_KEYS) {
        if (k.number == number) number = k.code;
    }
    for (const KittyCursorKey& k : KITTY_CURSOR_KEYS) {
        if (k.number == number) return scan(length, with_mods(k.codes, m));
    }
    // The rest of the private use area is kitty's keys that a PC has not (F13 on, the modifier
    // keys themselves, media keys).
    if ((number >= PRIVATE_USE_FIRST && number <= PRIVATE_USE_LAST) || number > LAST_CODE_POINT ||
        (number >= 0xD800 && number <= 0xDFFF)) {
        return dropped(length);
    }
    if (auto code = typed(number, m)) {
        Decoded d = make(length, *code);
        // A character outside ASCII: the program gets its code page 437 code, a line editor the
        // character itself, as when the terminal sends it in UTF-8.
        if (number >= 0x80 && !code->scan) d.character = number;
        return d;
    }
    return dropped(length);
}

// The numeric parameters of a control sequence: up to three fields separated by ';', each with
// up to three sub-parameters separated by ':' (kitty's), each absent (-1) or a number.
struct Params {
    static constexpr int FIELDS = 3;
    static constexpr int SUBS = 3;
    int v[FIELDS][SUBS];
    int fields = 1;
    bool subs = false; // a ':' somewhere, which only kitty's form has
    bool valid = true; // false: more fields, or bytes other than digits, ';' and ':'
    int first() const { return v[0][0]; }
    int second() const { return v[1][0]; }
    // The classic forms: at most two plain numbers.
    bool classic() const { return valid && !subs && fields <= 2; }
};

Params parse_params(std::span<const uint8_t> bytes) {
    constexpr int MAX_PARAM = static_cast<int>(LAST_CODE_POINT); // larger numbers name no key
    Params p;
    for (auto& field : p.v) std::fill(std::begin(field), std::end(field), -1);
    int field = 0;
    int sub = 0;
    for (uint8_t b : bytes) {
        if (b == ';') {
            if (++field >= Params::FIELDS) {
                p.valid = false;
                return p;
            }
            p.fields = field + 1;
            sub = 0;
        } else if (b == ':') {
            p.subs = true;
            ++sub; // kitty's text field may have more; only the first ones name the key
        } else if (b >= '0' && b <= '9') {
            if (sub < Params::SUBS) {
                int& x = p.v[field][sub];
                x = std::min(MAX_PARAM + 1, (x < 0 ? 0 : x) * 10 + (b - '0'));
            }
        } else {
            p.valid = false;
            return p;
        }
    }
    return p;
}

bool is_final(uint8_t b) { return b >= 0x40 && b <= 0x7E; }
bool is_param(uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool is_intermediate(uint8_t b) { return b >= 0x20 && b <= 0x2F; }

// The key of `table` named by the final byte `b`, or null.
const FinalKey* final_key(std::span<const FinalKey> table, uint8_t b) {
    for (const FinalKey& k : table) {
        if (k.final == static_cast<char>(b)) return &k;
    }
    return nullptr;
}

Decoded numbered_key(int number, Mods m, size_t length) {
    for (const NumberedKey& k : NUMBERED_KEYS) {
        if (k.number == number) return scan(length, with_mods(k.codes, m));
    }
    return dropped(length);
}

// kitty's `CSI key[:shifted[:base]] ; modifiers[:event] ; text u`.
Decoded kitty_key(const Params& p, bool alt_prefix, size_t length) {
    if (p.first() < 0) return dropped(length);
    const int event = p.v[1][1];
    if (event >= KITTY_RELEASE) return dropped(length); // a key let go is no key press
    auto m = modifiers(p.second(), KITTY_HIGHEST_MODIFIER, alt_prefix);
    if (!m) return dropped(length);
    uint32_t number = static_cast<uint32_t>(p.first());
    const int shifted = p.v[0][1];
    if (m->shift && shifted >= 0) { // the shifted character as the operator's layout has it
        number = static_cast<uint32_t>(shifted);
        m->shift = false;
    }
    return other_key(number, *m, length);
}

// `CSI ... final` after the two introducer bytes. Returns the key, or drops the sequence.
Decoded csi_key(std::span<const uint8_t> body, uint8_t final, bool alt_prefix, size_t length) {
    const Params p = parse_params(body);
    if (!p.valid) return dropped(length);
    if (final == 'u') return kitty_key(p, alt_prefix, length);
    if (final == '~' && p.fields == 3 && !p.subs && p.first() == MODIFY_OTHER_KEYS) {
        auto m = modifiers(p.second(), XTERM_HIGHEST_MODIFIER, alt_prefix);
        if (!m || p.v[2][0] < 0) return dropped(length);
        return other_key(static_cast<uint32_t>(p.v[2][0]), *m, length);
    }
    if (!p.classic()) return dropped(length);
    if (final == '~') {
        if (std::find(std::begin(PASTE_MARKERS), std::end(PASTE_MARKERS), p.first()) != std::end(PASTE_MARKERS) &&
            p.second() < 0) {
            return dropped(length);
        }
        auto m = modifiers(p.second(), XTERM_HIGHEST_MODIFIER, alt_prefix);
        if (!m) return dropped(length);
        return numbered_key(p.first(), *m, length);
    }
    if ((final == RXVT_CTRL || final == RXVT_CTRL_SHIFT) && p.first() >= 0 && p.second() < 0) {
        const Mods m{.alt = alt_prefix, .ctrl = true};
        return numbered_key(p.first(), m, length);
    }
    if (p.first() < 0 && p.second() < 0) {
        if (const FinalKey* k = final_key(RXVT_ARROWS, final)) {
            const Mods m{.shift = true, .alt = alt_prefix};
            return scan(length, with_mods(k->codes, m));
        }
    }
    // `CSI X`, `CSI 1 X` and `CSI 1;m X`.
    if (p.first() > 1 || (p.first() == 0)) return dropped(length);
    const FinalKey* k = final_key(FINAL_KEYS, final);
    auto m = modifiers(p.second(), XTERM_HIGHEST_MODIFIER, alt_prefix);
    return k && m ? scan(length, with_mods(k->codes, *m)) : dropped(length);
}

bool only_digits(std::span<const uint8_t> bytes) {
    return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b >= '0' && b <= '9'; });
}

Decoded decode_csi(std::span<const uint8_t> in, bool complete, bool alt_prefix) {
    // in[0] is ESC, in[1] is '['.
    if (in.size() < 3) return complete ? dropped(in.size()) : need_more();
    if (in[2] == '[') { // the Linux console's function keys
        if (in.size() < 4) return complete ? dropped(3) : need_more();
        if (in[3] >= LINUX_CONSOLE_F1 && in[3] <= LINUX_CONSOLE_F5) {
            const Mods m{.alt = alt_prefix};
            return scan(4, with_mods(function_key(in[3] - LINUX_CONSOLE_F1 + 1), m));
        }
        return dropped(is_final(in[3]) ? 4 : 3);
    }
    if (in[2] == 'M') { // an X10 mouse report: three raw bytes follow
        constexpr size_t MOUSE_REPORT_BYTES = 6;
        if (in.size() < MOUSE_REPORT_BYTES) return complete ? dropped(in.size()) : need_more();
        return dropped(MOUSE_REPORT_BYTES);
    }
    size_t i = 2;
    bool intermediates = false;
    while (i < in.size()) {
        const uint8_t b = in[i];
        if (is_final(b)) {
            if (intermediates) return dropped(i + 1);
            return csi_key(in.subspan(2, i - 2), b, alt_prefix, i + 1);
        }
        if (b == RXVT_SHIFT && !intermediates && only_digits(in.subspan(2, i - 2))) {
            // rxvt's Shift form ends in what is otherwise an intermediate byte.
            const Params p = parse_params(in.subspan(2, i - 2));
            const Mods m{.shift = true, .alt = alt_prefix};
            return numbered_key(p.first(), m, i + 1);
        }
        if (is_intermediate(b)) {
            intermediates = true;
        } else if (!is_param(b)) {
            return dropped(i); // broken off; the byte that broke it is read on its own
        }
        ++i;
        if (i >= MAX_SEQUENCE_BYTES) return overlong(i);
    }
    return complete ? dropped(in.size()) : need_more();
}

Decoded decode_ss3(std::span<const uint8_t> in, bool complete, bool alt_prefix) {
    // in[0] is ESC, in[1] is 'O'.
    const Decoded alt_o = scan(2, *alt_scan_code('O'));
    if (in.size() < 3) return complete ? alt_o : need_more();
    if (!is_param(in[2]) && !is_final(in[2])) return alt_o;
    size_t i = 2;
    while (i < in.size()) {
        const uint8_t b = in[i];
        if (is_final(b)) {
            const size_t length = i + 1;
            const Params p = parse_params(in.subspan(2, i - 2));
            if (!p.classic()) return dropped(length);
            if (p.first() < 0) {
                for (const KeypadKey& k : KEYPAD_KEYS) {
                    if (k.final != static_cast<char>(b)) continue;
                    if (!alt_prefix) return key(length, k.code);
                    const Mods m{.alt = true};
                    if (auto code = typed(k.code, m)) return make(length, *code);
                    return no_code(length);
                }
                if (const FinalKey* k = final_key(RXVT_ARROWS, b)) {
                    const Mods m{.alt = alt_prefix, .ctrl = true};
                    return scan(length, with_mods(k->codes, m));
                }
            }
            // `SS3 X`, the old `SS3 m X`, and `SS3 1;m X`, the keypad's cursor keys among them.
            const int modifier = p.second() >= 0 ? (p.first() <= 1 ? p.second() : 0) : (p.first() < 0 ? 1 : p.first());
            const FinalKey* k = final_key(FINAL_KEYS, b);
            if (!k) k = final_key(KEYPAD_CURSOR_KEYS, b);
            if (!k) return dropped(length);
            auto m = modifiers(modifier, XTERM_HIGHEST_MODIFIER, alt_prefix);
            return m ? scan(length, with_mods(k->codes, *m)) : dropped(length);
        }
        if (!is_param(b)) return dropped(i);
        ++i;
        if (i >= MAX_SEQUENCE_BYTES) return overlong(i);
    }
    return complete ? dropped(in.size()) : need_more();
}

// A character outside ASCII gives one code; a byte that is not UTF-8 (a terminal in another
// encoding) gives itself.
Decoded decode_high(std::span<const uint8_t> in, bool complete) {
    const text::Utf8Char u = text::utf8_char(in);
    if (u.kind == text::Utf8Char::Kind::NeedMore) return complete ? key(1, in[0]) : need_more();
    if (u.kind == text::Utf8Char::Kind::Invalid) return key(1, in[0]);
    Decoded d = key(u.length, code_page_437(u.code_point));
    d.character = u.code_point;
    return d;
}

// `ESC ESC [ ...` and `ESC ESC O ...`: rxvt's Alt with a key that sends a sequence. Anything
// else after two ESCs is ESC pressed twice.
Decoded decode_alt_sequence(std::span<const uint8_t> in, bool complete) {
    // in[0] and in[1] are ESC.
    if (in.size() < 3) return complete ? key(1, ESC) : need_more();
    if (in[2] != '[' && in[2] != 'O') return key(1, ESC);
    const auto rest = in.subspan(1);
    const Decoded d = in[2] == '[' ? decode_csi(rest, complete, true) : decode_ss3(rest, complete, true);
    if (d.kind == Decoded::Kind::NeedMore) return in.size() < MAX_SEQUENCE_BYTES ? d : key(1, ESC);
    // The prefixed key (or one without a code, taken whole) is as long as any sequence may be, so
    // that how the bytes arrive never decides between it and a lone ESC.
    if ((d.kind == Decoded::Kind::Key || d.no_code) && d.length > 2 && d.length < MAX_SEQUENCE_BYTES) {
        Decoded with_prefix = d;
        with_prefix.length += 1;
        return with_prefix;
    }
    return key(1, ESC); // the second ESC starts something that is no key: the first stands alone
}

} // namespace

uint64_t esc_timeout_ns(const char* escdelay) {
    if (escdelay == nullptr || *escdelay == '\0') return ESC_TIMEOUT_NS;
    uint64_t ms = 0;
    for (const char* c = escdelay; *c; ++c) {
        if (*c < '0' || *c > '9') return ESC_TIMEOUT_NS;
        ms = ms * 10 + static_cast<uint64_t>(*c - '0');
        if (ms > MAX_ESC_DELAY_MS) return ESC_TIMEOUT_NS; // also keeps a long run of digits from overflowing
    }
    return ms * NS_PER_MS;
}

uint8_t code_page_437(uint32_t code_point) {
    for (size_t i = 0; i < std::size(CODE_PAGE_437_HIGH); ++i) {
        if (CODE_PAGE_437_HIGH[i] == code_point) return static_cast<uint8_t>(0x80 + i);
    }
    return NOT_IN_CODE_PAGE;
}

Decoded decode(std::span<const uint8_t> in, bool complete) {
    if (in.empty()) return need_more();
    const uint8_t b = in[0];
    if (b == 0) return scan(1, CTRL_AT_SCAN_CODE);
    if (b == DEL) return key(1, 8); // Backspace as a PC gives it, whichever byte the terminal sends
    if (b >= 0x80) return decode_high(in, complete);
    if (b != ESC) return key(1, b);

    if (in.size() < 2) return complete ? key(1, ESC) : need_more();
    const uint8_t next = in[1];
    if (next == '[') return decode_csi(in, complete, false);
    if (next == 'O') return decode_ss3(in, complete, false);
    if (next == ESC) return decode_alt_sequence(in, complete);
    if (next == '\r' || next == '\t' || next == '\b' || next == DEL) { // Alt+Enter, Alt+Tab, Alt+Backspace
        Mods alt;
        alt.alt = true;
        return make(2, *typed(next, alt));
    }
    if (auto code = alt_scan_code(next)) return scan(2, *code);
    if (next >= 0x80) { // Alt with a character outside ASCII: no PC Alt code, dropped whole
        const text::Utf8Char u = text::utf8_char(in.subspan(1));
        if (u.kind == text::Utf8Char::Kind::NeedMore && !complete) return need_more();
        return dropped(u.kind == text::Utf8Char::Kind::Char ? 1 + u.length : 2);
    }
    return dropped(2); // Alt with a key that has no PC Alt code here
}

void KeyQueue::feed(std::span<const uint8_t> bytes, uint64_t arrival_ns) {
    if (bytes.empty()) return;
    if ((!held_.empty() || skipping_) && arrival_ns >= last_byte_ns_ + timeout_ns_) {
        // The held bytes' time ran out before these came: they are decided without them, and
        // these start afresh.
        decode_held(true);
        skipping_ = false;
    }
    held_.insert(held_.end(), bytes.begin(), bytes.end());
    last_byte_ns_ = arrival_ns;
    decode_held(false);
}

void KeyQueue::expire(uint64_t now_ns) {
    if (!held_.empty() && now_ns >= last_byte_ns_ + timeout_ns_) decode_held(true);
}

std::optional<uint64_t> KeyQueue::deadline_ns() const {
    if (held_.empty()) return std::nullopt;
    return last_byte_ns_ + timeout_ns_;
}

uint8_t KeyQueue::pop() {
    const uint8_t code = codes_.front();
    codes_.pop_front();
    popped_character_ = characters_.front();
    characters_.pop_front();
    return code;
}

void KeyQueue::clear() {
    held_.clear();
    skipping_ = false;
    codes_.clear();
    characters_.clear();
    popped_character_ = 0;
}

void KeyQueue::decode_held(bool complete) {
    size_t used = 0;
    while (used < held_.size()) {
        if (skipping_) {
            const uint8_t b = held_[used];
            if (is_param(b) || is_intermediate(b)) {
                ++used;
                continue;
            }
            skipping_ = false;
            if (is_final(b)) ++used;
            continue;
        }
        const Decoded d = decode(std::span<const uint8_t>(held_).subspan(used), complete);
        if (d.kind == Decoded::Kind::NeedMore) break;
        for (size_t i = 0; i < d.count; ++i) {
            codes_.push_back(d.codes[i]);
            characters_.push_back(i == 0 ? d.character : 0);
        }
        used += d.length;
        skipping_ = d.unfinished;
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(used));
}

} // namespace host::keys
