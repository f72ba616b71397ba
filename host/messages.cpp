// SPDX-License-Identifier: GPL-2.0-or-later
// Messages on standard error, with whatever they quote from outside escaped.
#include "messages.h"

#include <signal.h>

#include <cstdio>

#include "backend.h"
#include "utf8.h"

namespace host {
void print_message(std::string_view text) {
    const std::string line = machine::program_name() + ": " + text::printable(text) + "\n";
    // Standard error read by a pipe whose reader is gone: the message is lost, but the run still
    // ends with its own status rather than by SIGPIPE.
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    const bool swapped = sigaction(SIGPIPE, &ignore, &before) == 0;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    if (swapped) sigaction(SIGPIPE, &before, nullptr);
}

} // namespace host
