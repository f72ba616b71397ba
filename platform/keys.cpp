// The key tables of the terminals an operator meets (xterm, VTE, tmux, screen, the Linux console),
// and the decoder that reads them into PC key codes.
#include "keys.h"

#include <algorithm>

namespace platform::keys {
namespace {

constexpr uint8_t ESC = 0x1B;

// A key's PC scan code without a modifier and with Shift, Ctrl and Alt. Where a PC gives the same
// code with Shift as without (the cursor keys), the table says so.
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
constexpr ScanCodes DEL{0x53, 0x53, 0x93, 0xA3};
constexpr ScanCodes BACKTAB{0x0F, 0x0F, 0x94, 0xA5};

constexpr ScanCodes function_key(int n) { // F1..F12
    if (n == 11) return {0x85, 0x87, 0x89, 0x8B};
    if (n == 12) return {0x86, 0x88, 0x8A, 0x8C};
    const auto i = static_cast<uint8_t>(n - 1);
    return {static_cast<uint8_t>(0x3B + i), static_cast<uint8_t>(0x54 + i),
            static_cast<uint8_t>(0x5E + i), static_cast<uint8_t>(0x68 + i)};
}

// Keys named by the final byte of `CSI X`, `CSI 1;m X`, `SS3 X` and the old `SS3 m X`.
struct FinalKey {
    char final;
    ScanCodes codes;
};
constexpr FinalKey FINAL_KEYS[] = {
    {'A', UP},   {'B', DOWN}, {'C', RIGHT}, {'D', LEFT},
    {'H', HOME}, {'F', END},  {'Z', BACKTAB},
    {'P', function_key(1)}, {'Q', function_key(2)}, {'R', function_key(3)}, {'S', function_key(4)},
};

// Keys named by the number of `CSI n ~` and `CSI n;m ~` (VT220 style; rxvt's Home and End too).
struct NumberedKey {
    int number;
    ScanCodes codes;
};
constexpr NumberedKey NUMBERED_KEYS[] = {
    {1, HOME}, {2, INS}, {3, DEL}, {4, END}, {5, PGUP}, {6, PGDN}, {7, HOME}, {8, END},
    {11, function_key(1)}, {12, function_key(2)}, {13, function_key(3)}, {14, function_key(4)},
    {15, function_key(5)}, {17, function_key(6)}, {18, function_key(7)}, {19, function_key(8)},
    {20, function_key(9)}, {21, function_key(10)}, {23, function_key(11)}, {24, function_key(12)},
};

// Bracketed-paste start and end: the text between them arrives as typed.
constexpr int PASTE_MARKERS[] = {200, 201};

// The keypad in application mode (`SS3 X`), left on by an earlier program: the characters it stands for.
struct KeypadKey {
    char final;
    uint8_t code;
};
constexpr KeypadKey KEYPAD_KEYS[] = {
    {'M', 13},  {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'}, {'n', '.'}, {'o', '/'}, {'X', '='},
    {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'}, {'t', '4'}, {'u', '5'}, {'v', '6'}, {'w', '7'},
    {'x', '8'}, {'y', '9'},
};

// The Linux console's F1-F5: `ESC [ [ A` to `ESC [ [ E`.
constexpr char LINUX_CONSOLE_F1 = 'A';
constexpr char LINUX_CONSOLE_F5 = 'E';

// Alt with a letter or digit, `ESC x`: the PC scan code of that key, row by row of the keyboard.
struct AltRow {
    const char* keys;
    uint8_t first_scan_code;
};
constexpr AltRow ALT_ROWS[] = {
    {"QWERTYUIOP", 0x10},
    {"ASDFGHJKL", 0x1E},
    {"ZXCVBNM", 0x2C},
    {"1234567890", 0x78},
};

// A PC gives Ctrl-@ as 0 and scan code 3; a bare 0 would be taken for the start of a pair.
constexpr uint8_t CTRL_AT_SCAN_CODE = 0x03;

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

Decoded dropped(size_t length) {
    Decoded d;
    d.kind = Decoded::Kind::Dropped;
    d.length = length;
    return d;
}

Decoded need_more() { return Decoded{}; }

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

// The xterm modifier parameter: 1 + Shift 1 + Alt 2 + Ctrl 4 + Meta 8. A PC keyboard reports one
// modifier per key, Alt before Ctrl before Shift; Meta counts as Alt.
std::optional<uint8_t> with_modifier(const ScanCodes& codes, int modifier) {
    if (modifier < 1 || modifier > 16) return std::nullopt;
    const int bits = modifier - 1;
    if (bits & (2 | 8)) return codes.alt;
    if (bits & 4) return codes.ctrl;
    if (bits & 1) return codes.shift;
    return codes.plain;
}

// The numeric parameters of a control sequence: up to two, each absent (-1) or a number.
struct Params {
    int first = -1;
    int second = -1;
    bool valid = true; // false: more than two, or bytes other than digits and ';'
};

Params parse_params(std::span<const uint8_t> bytes) {
    constexpr int MAX_PARAM = 9999; // larger numbers name no key
    Params p;
    int* field = &p.first;
    int fields = 1;
    for (uint8_t b : bytes) {
        if (b == ';') {
            if (++fields > 2) p.valid = false;
            field = &p.second;
        } else if (b >= '0' && b <= '9') {
            *field = std::min(MAX_PARAM + 1, (*field < 0 ? 0 : *field) * 10 + (b - '0'));
        } else {
            p.valid = false;
        }
    }
    return p;
}

bool is_final(uint8_t b) { return b >= 0x40 && b <= 0x7E; }
bool is_param(uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool is_intermediate(uint8_t b) { return b >= 0x20 && b <= 0x2F; }

// `CSI ... final` after the two introducer bytes. Returns the key, or drops the sequence.
Decoded csi_key(std::span<const uint8_t> body, uint8_t final, size_t length) {
    const Params p = parse_params(body);
    if (!p.valid) return dropped(length);
    if (final == '~') {
        if (std::find(std::begin(PASTE_MARKERS), std::end(PASTE_MARKERS), p.first) !=
            std::end(PASTE_MARKERS) && p.second < 0) {
            return dropped(length);
        }
        for (const NumberedKey& k : NUMBERED_KEYS) {
            if (k.number != p.first) continue;
            if (auto code = with_modifier(k.codes, p.second < 0 ? 1 : p.second)) return scan(length, *code);
        }
        return dropped(length);
    }
    // `CSI X`, `CSI 1 X` and `CSI 1;m X`.
    if (p.first > 1 || (p.first == 0)) return dropped(length);
    for (const FinalKey& k : FINAL_KEYS) {
        if (k.final != static_cast<char>(final)) continue;
        if (auto code = with_modifier(k.codes, p.second < 0 ? 1 : p.second)) return scan(length, *code);
    }
    return dropped(length);
}

Decoded decode_csi(std::span<const uint8_t> in, bool complete) {
    // in[0] is ESC, in[1] is '['.
    if (in.size() < 3) return complete ? dropped(in.size()) : need_more();
    if (in[2] == '[') { // the Linux console's function keys
        if (in.size() < 4) return complete ? dropped(3) : need_more();
        if (in[3] >= LINUX_CONSOLE_F1 && in[3] <= LINUX_CONSOLE_F5) {
            return scan(4, function_key(in[3] - LINUX_CONSOLE_F1 + 1).plain);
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
            return csi_key(in.subspan(2, i - 2), b, i + 1);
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

Decoded decode_ss3(std::span<const uint8_t> in, bool complete) {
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
            if (!p.valid) return dropped(length);
            if (p.first < 0) {
                for (const KeypadKey& k : KEYPAD_KEYS) {
                    if (k.final == static_cast<char>(b)) return key(length, k.code);
                }
            }
            // `SS3 X`, the old `SS3 m X`, and `SS3 1;m X`.
            const int modifier = p.second >= 0 ? (p.first <= 1 ? p.second : -1) : (p.first < 0 ? 1 : p.first);
            for (const FinalKey& k : FINAL_KEYS) {
                if (k.final != static_cast<char>(b)) continue;
                if (auto code = with_modifier(k.codes, modifier)) return scan(length, *code);
            }
            return dropped(length);
        }
        if (!is_param(b)) return dropped(i);
        ++i;
        if (i >= MAX_SEQUENCE_BYTES) return overlong(i);
    }
    return complete ? dropped(in.size()) : need_more();
}

} // namespace

Decoded decode(std::span<const uint8_t> in, bool complete) {
    if (in.empty()) return need_more();
    const uint8_t b = in[0];
    if (b == 0) return scan(1, CTRL_AT_SCAN_CODE);
    if (b == 0x7F) return key(1, 8); // Backspace as a PC gives it, whichever byte the terminal sends
    if (b != ESC) return key(1, b);

    if (in.size() < 2) return complete ? key(1, ESC) : need_more();
    const uint8_t next = in[1];
    if (next == '[') return decode_csi(in, complete);
    if (next == 'O') return decode_ss3(in, complete);
    if (next == ESC) return key(1, ESC); // ESC pressed twice, quickly
    if (auto code = alt_scan_code(next)) return scan(2, *code);
    return dropped(2); // Alt with a key that has no PC Alt code here
}

void KeyQueue::feed(std::span<const uint8_t> bytes, uint64_t now_ns) {
    if (bytes.empty()) return;
    held_.insert(held_.end(), bytes.begin(), bytes.end());
    last_byte_ns_ = now_ns;
    decode_held(false);
}

void KeyQueue::expire(uint64_t now_ns) {
    if (!held_.empty() && now_ns - last_byte_ns_ >= ESC_TIMEOUT_NS) decode_held(true);
}

std::optional<uint64_t> KeyQueue::deadline_ns() const {
    if (held_.empty()) return std::nullopt;
    return last_byte_ns_ + ESC_TIMEOUT_NS;
}

uint8_t KeyQueue::pop() {
    const uint8_t code = codes_.front();
    codes_.pop_front();
    return code;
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
        for (size_t i = 0; i < d.count; ++i) codes_.push_back(d.codes[i]);
        used += d.length;
        skipping_ = d.unfinished;
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(used));
}

} // namespace platform::keys
