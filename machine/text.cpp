// SPDX-License-Identifier: GPL-2.0-or-later
// Text from outside made inert, and printf's formatting into a string.
#include "text.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace platform {
namespace {

void append_escaped(std::string& out, uint8_t byte) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += "\\x";
    out += HEX[byte >> 4];
    out += HEX[byte & 0x0F];
}

// The length of the UTF-8 character outside ASCII at the start of `text` when it prints, or 0: the
// C1 controls (U+0080..U+009F) act on a terminal.
size_t printable_char(std::string_view text) {
    const Utf8Char u = utf8_char({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    return u.kind == Utf8Char::Kind::Char && u.code_point > 0x9F ? u.length : 0;
}

} // namespace

Utf8Char utf8_char(std::span<const uint8_t> in) {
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

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<uint8_t>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += text[i++];
        } else if (const size_t length = byte >= 0x80 ? printable_char(text.substr(i)) : 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            append_escaped(out, byte);
            ++i;
        }
    }
    return out;
}

bool vformat(std::string& out, const char* form, va_list args) {
    // Most texts fit here, which spares the hot paths (a trace line per port access, a status line
    // of the screen) a second pass.
    char buf[256];
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(buf, sizeof buf, form, args);
    bool ok = n >= 0;
    if (!ok) {
        out.clear();
    } else if (const auto length = static_cast<size_t>(n); length < sizeof buf) {
        out.assign(buf, length);
    } else {
        out.resize(length);
        std::vsnprintf(out.data(), length + 1, form, again);
    }
    va_end(again);
    return ok;
}

std::string format(const char* form, ...) {
    std::string text;
    va_list args;
    va_start(args, form);
    vformat(text, form, args);
    va_end(args);
    return text;
}

} // namespace platform
