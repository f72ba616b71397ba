// SPDX-License-Identifier: GPL-2.0-or-later
// vantrok-report's command line and its run: inputs read, figures made, the summary, the JSON or
// the page written. Exit statuses: 0 done, 1 --strict and a line could not be used, 2 bad usage
// or an input or output that could not be read or written, 4 --alarm found an alarm (before 1).
#pragma once

namespace report {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_UNREADABLE_LINES = 1;
inline constexpr int EXIT_FAILED = 2;
inline constexpr int EXIT_ALARM = 4; // --alarm found one

int run(int argc, char** argv);

} // namespace report
