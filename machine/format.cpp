// SPDX-License-Identifier: GPL-2.0-or-later
// printf's formatting into a string.
#include "format.h"

#include <cstdarg>
#include <cstdio>

namespace machine {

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

} // namespace machine
