// SPDX-License-Identifier: GPL-2.0-or-later
// printf into a string: the one formatter of cprintf, the messages and the trace.
#pragma once

#include <cstdarg>
#include <string>

namespace machine {

// printf's formatting into a string as long as the text is, never cut; empty should the format
// fail (an encoding error), which no format of this program's does.
std::string format(const char* form, ...) __attribute__((format(printf, 1, 2)));
// The same with the arguments of a caller's own printf-style function, into `out` (its old text
// replaced, its room kept, so a caller that keeps one string formats without allocating); false,
// and `out` empty, should the format fail.
bool vformat(std::string& out, const char* form, va_list args) __attribute__((format(printf, 2, 0)));

} // namespace machine
