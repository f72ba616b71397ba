// SPDX-License-Identifier: GPL-2.0-or-later
// The command line of the four binaries and what a binary says about itself (--help, --version).
#pragma once

#include <optional>
#include <string>

#include "backend.h"
#include "identity.h"
#include "outfile.h"
#include "record.h"
#include "station_options.h"

namespace platform {

// What the command line asks for.
struct Options {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;
    std::optional<std::string> record; // --record FILE: append the record of every test run
    std::optional<std::string> trace;  // --trace FILE: the bus trace
    StationOptions station;            // --loopback, --duration, --check, --card
    // Not an option: the simulator's waveform file (vcd= in its settings), opened with the others.
    std::optional<std::string> waveforms;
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

// The first thing every main does. Parses the command line; --help and --version are answered on
// standard output, a bad command line on standard error (the message and the usage). Returns the
// exit status when the binary is done with that (0, or 2 for a bad command line or a failed write),
// or nothing when the program is to run with `options`. Touches neither the terminal nor the card.
std::optional<int> take_command_line(int argc, char* const argv[], const ProgramIdentity& program, Options& options);

// What a run writes besides the screen, opened once the run is sure to start.
struct RunOutputs {
    std::optional<OutputFile> trace; // the trace file, for a TracingBus
    std::optional<Record> record;
    std::optional<OutputFile> waveforms; // the simulator's VCD file

    ServiceListener* record_listener() { return record ? &*record : nullptr; }
};

// The files the options name, checked without creating or changing anything. Prints why and
// returns the exit status (2) when one cannot be written.
std::optional<int> check_output_files(const Options& options);

// Between the command line and the run, in this order: the files the options name are checked
// (nothing is created or changed), then the terminal of standard input and output, and only then
// are the files opened into `outputs`. Prints why and returns the exit status (2) when the run
// cannot start; nothing when it can.
std::optional<int> prepare_run(const ProgramIdentity& program, const Options& options, RunOutputs& outputs);

// Runs `program` on the terminal (a TerminalSession), or unattended with --loopback (run_loopback),
// with `bus` behind it, the trace in front of the bus and the record listening, as `outputs` hold
// them, and `also` (may be null) listening after them. Returns the exit status.
int run_with_outputs(Bus& bus, RunOutputs& outputs, int (*program)(void), const StationOptions& station = {},
                     ServiceListener* also = nullptr);

} // namespace platform
