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

// `text` with every byte that would act on a terminal written as \xhh (two lower-case hex digits):
// the control characters (line feed and tab too, so a message stays one line), DEL, the C1
// controls, and any byte that is not part of well-formed UTF-8. Everything else, UTF-8 letters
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
            // The C1 controls (U+0080..U+009F) act on a terminal.
            const Utf8Char u = utf8_char(text.substr(i));
            if (u.kind == Utf8Char::Kind::Char && u.code_point > 0x9F) length = u.length;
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
