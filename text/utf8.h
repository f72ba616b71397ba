// SPDX-License-Identifier: GPL-2.0-or-later
// Text from outside read as UTF-8 and made inert for a terminal: the one reader of UTF-8 and the one
// printable() of every room (messages, keys, the check's report, the waveform file, the fleet
// report). Standard C++ only, and header only, so that the report links none of our libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace text {

// The UTF-8 character at the front of `bytes` (which is not empty).
struct Utf8Char {
    enum class Kind {
        Char,     // well formed: `length` bytes (1 to 4) of `code_point`
        NeedMore, // the bytes end inside a character that is well formed so far
        Invalid,  // not UTF-8: a stray byte, an overlong form, a surrogate, past U+10FFFF
    };
    Kind kind = Kind::Invalid;
    size_t length = 1;
    uint32_t code_point = 0;
};

inline Utf8Char utf8_char(std::span<const uint8_t> in) {
    constexpr uint32_t LAST_CODE_POINT = 0x10FFFF;
    const uint8_t b = in[0];
    if (b < 0x80) return {Utf8Char::Kind::Char, 1, b};
    size_t length;
    uint32_t code_point;
    uint32_t least; // the smallest code point of that length: a smaller one is not UTF-8
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2, code_point = b & 0x1Fu, least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3, code_point = b & 0x0Fu, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4, code_point = b & 0x07u, least = 0x10000;
    } else {
        return {};
    }
    for (size_t i = 1; i < length; ++i) {
        if (i >= in.size()) return {Utf8Char::Kind::NeedMore};
        if ((in[i] & 0xC0) != 0x80) return {};
        code_point = (code_point << 6) | (in[i] & 0x3Fu);
    }
    if (code_point < least || code_point > LAST_CODE_POINT || (code_point >= 0xD800 && code_point <= 0xDFFF)) return {};
    return {Utf8Char::Kind::Char, length, code_point};
}

inline Utf8Char utf8_char(std::string_view text) {
    return utf8_char({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

namespace detail {

struct Range {
    uint32_t first, last;
};

template <size_t N>
constexpr bool in_ranges(const Range (&ranges)[N], uint32_t c) {
    size_t lo = 0, hi = N; // binary search over sorted, disjoint ranges
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (c < ranges[mid].first) hi = mid;
        else if (c > ranges[mid].last) lo = mid + 1;
        else return true;
    }
    return false;
}

// Unicode's format characters (general category Cf): invisible, and the bidirectional ones
// reorder what a terminal shows around them.
inline constexpr Range FORMAT[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// Characters a terminal draws over the one before them, taking no column of their own: the
// combining marks of the common scripts, the Hangul vowel and final jamo, the variation selectors.
inline constexpr Range ZERO_WIDTH[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF},   {0x05C1, 0x05C2}, {0x05C4, 0x05C5},
    {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},   {0x06D6, 0x06DC}, {0x06DF, 0x06E4},
    {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0711, 0x0711}, {0x0730, 0x074A},   {0x07A6, 0x07B0}, {0x07EB, 0x07F3},
    {0x0900, 0x0902}, {0x093A, 0x093A}, {0x093C, 0x093C}, {0x0941, 0x0948},   {0x094D, 0x094D}, {0x0951, 0x0957},
    {0x0962, 0x0963}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},   {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EBC},
    {0x0EC8, 0x0ECE}, {0x1160, 0x11FF}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},   {0x20D0, 0x20FF}, {0x302A, 0x302D},
    {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF},
};

// Characters a terminal draws two columns wide: East Asian Wide and Fullwidth, the emoji drawn so.
inline constexpr Range WIDE[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x3029},   {0x302E, 0x303E},   {0x3041, 0x3098},   {0x309B, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF},
    {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

} // namespace detail

// Whether `code_point` is a format character (Unicode's Cf): zero-width spaces and joiners, the
// bidirectional marks and overrides, the byte order mark. A text from people that holds one looks
// like another text that does not.
constexpr bool is_format(uint32_t code_point) { return detail::in_ranges(detail::FORMAT, code_point); }

// The columns a terminal gives `code_point`: 0 for a combining mark or a format character, 2 for a
// wide one (CJK, fullwidth forms, most emoji), 1 for the rest; -1 for a control character, which
// takes no column but acts.
constexpr int display_width(uint32_t code_point) {
    if (code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0)) return -1;
    if (code_point < 0x300) return code_point == 0xAD ? 0 : 1;
    if (is_format(code_point) || detail::in_ranges(detail::ZERO_WIDTH, code_point)) return 0;
    return detail::in_ranges(detail::WIDE, code_point) ? 2 : 1;
}

// The columns `text` takes on a terminal: each character's display_width, a control character or
// a byte that is not UTF-8 counted as the four columns of its \xhh.
inline size_t display_width(std::string_view text) {
    size_t columns = 0;
    for (size_t i = 0; i < text.size();) {
        const Utf8Char u = utf8_char(text.substr(i));
        const int w = u.kind == Utf8Char::Kind::Char ? display_width(u.code_point) : -1;
        columns += w < 0 ? 4 : static_cast<size_t>(w);
        i += u.kind == Utf8Char::Kind::Char ? u.length : 1;
    }
    return columns;
}

// The front of `text` that takes at most `columns` columns on a terminal, in whole characters (a
// combining mark stays with the character before it); a control character or a byte that is not
// UTF-8 counts as display_width counts it.
inline std::string_view fit_columns(std::string_view text, size_t columns) {
    size_t used = 0;
    size_t end = 0;
    while (end < text.size()) {
        const Utf8Char u = utf8_char(text.substr(end));
        const int w = u.kind == Utf8Char::Kind::Char ? display_width(u.code_point) : -1;
        const size_t width = w < 0 ? 4 : static_cast<size_t>(w);
        if (used + width > columns) break;
        used += width;
        end += u.kind == Utf8Char::Kind::Char ? u.length : 1;
    }
    return text.substr(0, end);
}

// `text` with every byte that would act on a terminal written as \xhh (two lower-case hex digits):
// the control characters (line feed and tab too, so a message stays one line), DEL, the C1
// controls, the bytes of a format character (a bidirectional override would reorder what follows
// it), and any byte that is not part of well-formed UTF-8. Everything else, UTF-8 letters
// included, stays as it is; so a text made printable twice is the same as made printable once (a
// message that quotes a value is made printable as a whole again where it is written).
inline std::string printable(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<uint8_t>(text[i]);
        size_t length = 0;
        if (byte >= 0x20 && byte < 0x7F) {
            length = 1;
        } else if (byte >= 0x80) {
            // The C1 controls (U+0080..U+009F) act on a terminal; a format character is escaped
            // byte by byte.
            const Utf8Char u = utf8_char(text.substr(i));
            if (u.kind == Utf8Char::Kind::Char && u.code_point > 0x9F && !is_format(u.code_point)) length = u.length;
        }
        if (length) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += "\\x";
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0F];
            ++i;
        }
    }
    return out;
}

} // namespace text
