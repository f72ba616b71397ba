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

// The length of the well-formed UTF-8 sequence of two or more bytes at the start of `text`, or 0.
size_t utf8_sequence(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(0);
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF; // the range of the second byte, which rules out overlong forms
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F; // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    if (lead == 0xC2 && byte(1) <= 0x9F) return 0; // U+0080..U+009F, the C1 controls
    return length;
}

} // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<uint8_t>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += text[i++];
        } else if (const size_t length = byte >= 0x80 ? utf8_sequence(text.substr(i)) : 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            append_escaped(out, byte);
            ++i;
        }
    }
    return out;
}

std::string format(const char* form, ...) {
    // Most texts fit here, which spares the hot paths (a trace line per port access) a second pass.
    char buf[256];
    va_list args;
    va_start(args, form);
    const int n = std::vsnprintf(buf, sizeof buf, form, args);
    va_end(args);
    if (n < 0) return {};
    const auto length = static_cast<size_t>(n);
    if (length < sizeof buf) return std::string(buf, length);
    std::string text(length, '\0');
    va_start(args, form);
    std::vsnprintf(text.data(), length + 1, form, args);
    va_end(args);
    return text;
}

} // namespace platform
