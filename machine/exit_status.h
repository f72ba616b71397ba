// SPDX-License-Identifier: GPL-2.0-or-later
// Every exit status the binaries return, and when: the station's four binaries first, then
// vantrok-report's and vantrok-ship's, whose statuses mean other things.
#pragma once

#include <csignal>

namespace machine {

// ESC at the menu; --check with every item OK; an unattended loopback that passed; --help and --version.
constexpr int EXIT_OK = 0;
constexpr int EXIT_MENU_ESC = EXIT_OK;
// The card was not found: by the program's lookup, by --check, or at the location --card gave.
constexpr int EXIT_CARD_MISSING = 1;
// Anything else that stops a run: a bad command line or bad settings, an output file that cannot be
// written, no usable terminal, a refused port, no access to the card, the terminal hung up or its
// input ended, an internal error; --check with a problem other than a missing card.
constexpr int EXIT_PLATFORM_ERROR = 2;
// An unattended loopback (--loopback) that found at least one wrong line.
constexpr int EXIT_LOOPBACK_FAILED = 3;
// Not tested: an unattended loopback (--loopback) that could not judge the card, as the fixture
// answered nothing (every wire read high, and the diagnosis named no_fixture alone): the large
// verdict says CHECK FIXTURE, the record's line keeps verdict fail with that one fault. With several
// cards at once, also a card whose serial was not given (--serial SOCKET=SN): no record line.
constexpr int EXIT_NOT_TESTED = 4;

// A signal whose default ends a process ended the run: 128 + the signal, as a shell reports a
// process killed by it (130 for SIGINT, 143 for SIGTERM); a hang-up is the terminal going away,
// which ends the run as end of input does, with EXIT_PLATFORM_ERROR.
constexpr int exit_status_for_signal(int signal_number) {
    return signal_number == SIGHUP ? EXIT_PLATFORM_ERROR : 128 + signal_number;
}

// vantrok-report: the report was made (--help, --version too).
constexpr int EXIT_REPORT_OK = 0;
// vantrok-report --strict: the report was made, but some lines could not be used.
constexpr int EXIT_REPORT_UNREADABLE_LINES = 1;
// vantrok-report --alarm: an alarm was found (and said); before EXIT_REPORT_UNREADABLE_LINES, so
// that an alarm is never lost to a cut line.
constexpr int EXIT_REPORT_ALARM = 4;
// vantrok-report: a bad command line, an input that cannot be read, an output that cannot be
// written; no report.
constexpr int EXIT_REPORT_FAILED = 2;

// vantrok-ship: every line sent (--help, --version, --init, --status too).
constexpr int EXIT_SHIP_ALL_SENT = 0;
// vantrok-ship: every line sent, some of them to the table of rejected lines.
constexpr int EXIT_SHIP_LINES_REJECTED = 1;
// vantrok-ship: a bad command line, a server not reached in time, a file that cannot be read or a
// state that cannot be kept.
constexpr int EXIT_SHIP_FAILED = 2;

} // namespace machine
