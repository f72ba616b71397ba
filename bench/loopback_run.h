// SPDX-License-Identifier: GPL-2.0-or-later
// A whole run of the simulator's loopback at duration 1 on a pseudo terminal, timed from the terminal's side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pseudo_terminal.h"
#include "testplan.h"

namespace bench {

using ::LOOPBACK_STEPS;
using testing_support::PtySession;
constexpr int SPEED_KEYS = 6; // '+' presses from 64 ms to 1 ms; each is taken after one step

// Waits for the menu; ends the benchmark with status 2 when it does not come.
void wait_for_menu(PtySession& s);
// ESC at the menu; ends the benchmark with status 2 unless the simulator then ends with status 0.
// Notes the terminal sequences the benchmark's terminal did not understand.
void quit_at_menu(PtySession& s, const char* what);

struct LoopbackRun {
    double ratio = 0;   // from the line of the first step at 1 ms to the closing prompt, over the steps' delays
    double rss_mib = 0; // the simulator's peak resident size
    bool errors = false;
    std::vector<double> gaps_us; // between the arrivals of successive step lines
};

// Runs `argv` (the simulator and its options): key 1 and the speed keys, the whole loopback to its
// closing prompt, a key, ESC at the menu. `status_row` is the edition's row of the status line.
// Ends the benchmark with status 2 when the run does not finish.
LoopbackRun run_loopback(const std::vector<std::string>& argv, int status_row);

} // namespace bench
