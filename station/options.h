// SPDX-License-Identifier: GPL-2.0-or-later
// The command line of the four binaries and what a binary says about itself (--help, --version).
#pragma once

#include <optional>
#include <string>

#include "identity.h"
#include "station_options.h"
#include "unit.h"

namespace station {

// What the command line asks for.
struct Options {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;
    std::optional<std::string> record; // --record FILE: append the record of every test run
    std::optional<std::string> trace;  // --trace FILE: the bus trace
    StationOptions station;            // --loopback, --duration, --check, --card, --no-wait
    UnitOptions unit;                  // --serial, --operator, --fixture, --station, --ask-serial ...
};

// Parses the arguments after argv[0], getopt_long style: short options may be bundled, a long option
// may be abbreviated while it stays unambiguous, and takes its value as the next argument or after
// '='. On a bad command line (an unknown option, a missing FILE, an option given twice, an argument
// that is no option) returns nothing and sets `error` to one line that names it.
std::optional<Options> parse_options(int argc, char* const argv[], std::string& error);

// "usage: NAME [--record FILE] ... | --help | --version": the forms of the command line, one line.
std::string usage_text(const ProgramIdentity& program);
// What --help prints: the usage, the options, the exit statuses and where to read more.
std::string help_text(const ProgramIdentity& program);
// What --version prints: one line with the name, the version, the edition and the back end.
std::string version_text(const ProgramIdentity& program);

// The first thing every main does. Names the binary in every message from now on
// (machine::set_program_name), and parses the command line; --help and --version are answered on
// standard output, a bad command line on standard error (the message and the usage). Returns the
// exit status when the binary is done with that (0, or 2 for a bad command line or a failed write),
// or nothing when the program is to run with `options`. Touches neither the terminal nor the card.
std::optional<int> take_command_line(int argc, char* const argv[], const ProgramIdentity& program, Options& options);

} // namespace station
