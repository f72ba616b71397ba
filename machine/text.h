// SPDX-License-Identifier: GPL-2.0-or-later
// Text from outside (settings, paths, a library's reasons, file contents) made inert, and printf into a string.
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

} // namespace platform
