// SPDX-License-Identifier: GPL-2.0-or-later
// Messages on standard error: text from outside (settings, paths, a library's reasons, file contents) made inert.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` with every byte that would act on a terminal written as \xHH (two lower-case hex digits):
// the control characters (line feed and tab too, so a message stays one line), DEL, the C1
// controls, and any byte that is not part of well-formed UTF-8. Everything else, UTF-8 letters
// included, stays as it is.
std::string printable(std::string_view text);

// printf's formatting into a string as long as the text is, never cut; empty should the format
// fail (an encoding error), which no format of this program's does.
std::string format(const char* form, ...) __attribute__((format(printf, 1, 2)));

// Prints "<who>: <text>" and a line end on standard error, the text made printable. Should nobody
// read standard error any more, the message is lost without ending the process.
void print_message(std::string_view who, std::string_view text);

} // namespace platform
