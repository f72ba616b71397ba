// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up and exit of the binaries on a real terminal: the session that takes it over, installs the back ends and gives everything back.
#pragma once

#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "backend.h"
#include "clock.h"
#include "terminal.h"

namespace host {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file opened later
// takes its place (a trace on descriptor 2 would get the error messages). The first thing a binary
// does; should /dev/null not open, the binary ends with EXIT_PLATFORM_ERROR. SIGPIPE is ignored from
// here on, so that output to a pipe whose reader has gone fails and is said, with status 2.
void open_standard_descriptors();

// The program's run on a terminal. A binary starts, after open_standard_descriptors(), in this order
// (station/startup.cpp holds the steps after the first):
//   (a) it parses its arguments and settings;
//   (b) it checks its output files without creating them (OutputFile::check);
//   (c) terminal_refusal() says whether the terminal can carry the program, touching nothing;
//       when it cannot, the start-up says why and ends with EXIT_PLATFORM_ERROR (an unattended
//       run, which has no screen, skips this);
//   (d) with --ask-serial, the serial is asked for at the terminal (TerminalPrompt); ESC there
//       ends the run with nothing created;
//   (e) it opens its output files (OutputFile::open), and the record's journal, whose lost runs
//       it writes to the record then;
//   (f) a TerminalSession takes the terminal over and installs the back ends; run() runs the
//       program (an unattended run: run_without_terminal, below);
//   (g) the session's end gives the terminal back and takes the back ends away.
// With several cards at once (station/sockets.cpp) (b) and (d) are done for every socket before
// (e), and (e) to (g) in a process of each socket's own (host::Children).
// Exit statuses: the program's result; EXIT_PLATFORM_ERROR (2) when the terminal is refused or
// cannot be taken over, ends (end of input, a hang-up or SIGHUP) or a platform error ends the run,
// each with a message "<binary>: ..." on standard error where one can still be shown; 128 + the
// signal when another signal whose default ends a process ends it (130 for SIGINT, 143 for
// SIGTERM). The terminal's settings are restored on every one of these paths.
class TerminalSession {
public:
    struct Options {
        int in_fd = STDIN_FILENO;
        int out_fd = STDOUT_FILENO;
        // Given the session's back ends, returns what goes behind the program's services instead,
        // e.g. a benchmark's stopwatches around them. Empty: the session's own are installed.
        std::function<machine::Backends(const machine::Backends&)> wrap;
    };

    // Takes the terminal over with `bus` behind the ports and interrupt 0x1A and `listener` (may be
    // null) hearing the program's services and, once the terminal is given back, how the run ended
    // (on_run_end; a failure there, such as a record that cannot be written, ends the run with its
    // message and status 2). Should the terminal not be taken over, run() says why.
    TerminalSession(machine::Bus& bus, machine::ServiceListener* listener);
    TerminalSession(machine::Bus& bus, machine::ServiceListener* listener, const Options& options);
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Runs `program` once and returns the exit status, the terminal already given back.
    int run(int (*program)(void));

private:
    MonotonicClock clock_;
    std::optional<Terminal> terminal_;
    std::optional<BusWithTurns> bus_;
    std::optional<ClockWithTurns> turns_clock_;
    machine::ServiceListener* listener_ = nullptr;
    std::string failure_; // why the terminal could not be taken over
};

// The fail handler of a run (machine::set_fail_handler): gives the terminal back where there is
// one, says the message and ends the run with `status`, keeping the message for failure_message().
[[noreturn]] void end_on_failure(int status, const std::string& message);

// The message of the platform error that is ending the run, once host::fail said it: the
// account of how the run ended needs it. Cleared when a run starts.
std::optional<std::string>& failure_message();
// Ends the run as host::fail does, with the failure marked as the terminal going away (its
// input ended or hung up), so the account of the run says a hang-up whatever the message's words.
[[noreturn]] void fail_hung_up(const std::string& message);

// How the run that `ended` stopped, for the listeners' account of it: a hang-up comes as SIGHUP or
// as the terminal's own report that its input has gone; a platform error carries its message.
machine::RunEnding ending_of(const RunEnded& ended);
// Runs `program` with the back ends as installed and says how it ended, its status included: its
// result, or the signal, the platform error or the internal error that ended it (an internal error
// is said on standard error, on a terminal given back first).
machine::RunEnding run_program(int (*program)(void));
// Tells `listener` (may be null) how the run ended; returns the run's status, which a failure to
// record it (its message already out) turns into EXIT_PLATFORM_ERROR.
int tell_run_end(machine::ServiceListener* listener, const machine::RunEnding& ending);

// Runs `program` with the back ends the turns of `turns` give (BusWithTurns over `bus`,
// ClockWithTurns), `keys` and no display, and tells `listener` (may be null) how it ended: the steps
// that run_without_terminal and a question's terminal (TerminalPrompt::run_program) share. The fail
// handler is the caller's. Returns the status, as run_without_terminal.
int run_with_turns(Turns& turns, machine::Bus& bus, machine::ServiceListener* listener, machine::KeySource& keys,
                   int (*program)(void));

// A terminal on the input of a run without a take-over (the unattended loopback's, started at a
// terminal): nothing typed there is echoed or waits for a line during the run, so the keys go to
// nobody, and what was typed is thrown away when the run ends, so that no shell and no next
// question takes it. The terminal's settings come back at the end, as on every way out (a second
// signal, a crash, a suspend).
struct HeldInput {
    int fd = -1;        // a terminal, or nothing is held
    bool typed = false; // set at the run's end: something was typed during it
};

// The hold itself, from its making to release() or its end, for a process that waits meanwhile
// (the parent of several cards' processes; run_without_terminal holds a HeldInput with it): the
// settings in the signal handlers' state so that every way out gives them back, echo and line
// editing off, the terminal's signal keys kept. With `cursor_fd` (a terminal: rows of progress
// drawn over themselves) the cursor is off there too, and shown again on every way out. Nothing is
// held where `fd` is no terminal, or the process is in the background (a change would stop it).
class InputHold {
public:
    explicit InputHold(int fd, int cursor_fd = -1);
    ~InputHold() { release(); }
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;

    // Throws away what was typed, gives the settings back; true when something was typed.
    bool release();

private:
    int fd_ = -1;
};

// Runs `program` with `keys` and no terminal: no display, `clock` (null: the monotonic one), `bus`
// behind the ports and interrupt 0x1A, `listener` (may be null) hearing the service calls. The
// terminal's own signal handlers are in place: every signal whose default ends the process ends the
// run at the next port access or delay (128 + the signal; a hang-up 2), SIGPIPE and SIGXFSZ are
// ignored so that a write fails and says so, a signal the process was told to ignore stays ignored,
// and a second one ends the process at once. Returns the program's result, or the status of the
// signal or the platform error (its message "<binary>: ..." on standard error). `listener` hears how
// the run ended (on_run_end) as from a TerminalSession; a failure there (the record) ends with its
// message and status 2.
// With `held`, its terminal is held as HeldInput says.
int run_without_terminal(machine::Bus& bus, machine::ServiceListener* listener, machine::KeySource& keys,
                         int (*program)(void), machine::Clock* clock = nullptr, HeldInput* held = nullptr);

} // namespace host
