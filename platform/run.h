// Start-up and exit of the binaries on a real terminal: one call that opens it, runs the program and gives it back.
#pragma once

#include "backend.h"

namespace platform {

// Runs `program` on the terminal of standard input and output, with `bus` behind the ports and
// interrupt 0x1A and `listener` (may be null) hearing the program's services and, once the terminal
// is restored, how the run ended (on_run_end; a failure there, such as a record that cannot be
// written, ends the run with its message and status 2). Returns the exit status:
// the program's result; EXIT_PLATFORM_ERROR (2) when the terminal is refused (not a terminal,
// smaller than 80x23), ends (end of input, a hang-up or SIGHUP) or a platform error ends the run,
// each with a message "vantrok: ..." on standard error where one can still be shown; 128 + the
// signal when SIGINT (130), SIGTERM (143) or SIGQUIT (131) ends it. The terminal's settings are restored on every one of these paths.
int run_on_terminal(Bus& bus, ServiceListener* listener, int (*program)(void));

} // namespace platform
