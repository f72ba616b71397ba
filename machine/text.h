// SPDX-License-Identifier: GPL-2.0-or-later
// Text from outside (settings, paths, a library's reasons, file contents) made inert, and printf into a string.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The UTF-8 character at the front of `bytes` (which is not empty), for every reader of text from
// outside: the messages' printable(), the terminal's key decoder.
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
Utf8Char utf8_char(std::span<const uint8_t> bytes);

// `text` with every byte that would act on a terminal written as \xHH (two lower-case hex digits):
// the control characters (line feed and tab too, so a message stays one line), DEL, the C1
// controls, and any byte that is not part of well-formed UTF-8. Everything else, UTF-8 letters
// included, stays as it is.
std::string printable(std::string_view text);

// printf's formatting into a string as long as the text is, never cut; empty should the format
// fail (an encoding error), which no format of this program's does.
std::string format(const char* form, ...) __attribute__((format(printf, 1, 2)));
// The same with the arguments of a caller's own printf-style function, into `out` (its old text
// replaced, its room kept, so a caller that keeps one string formats without allocating); false,
// and `out` empty, should the format fail.
bool vformat(std::string& out, const char* form, va_list args) __attribute__((format(printf, 2, 0)));

} // namespace platform
