// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up and exit on a real terminal: back ends installed, failures and signals turned into exit statuses.
#include "run.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <exception>

#include "messages.h"

namespace host {
namespace {

void report(const std::string& message) { print_message(message); }

} // namespace

// The terminal first, so the message lands on a sane terminal, then the message; the run unwinds
// to run_program, so whatever the binary holds (a trace file) is closed on the way out.
void end_on_failure(int status, const std::string& message) {
    if (Terminal* terminal = Terminal::active()) terminal->restore();
    report(message);
    failure_message() = message;
    throw RunEnded{status};
}

std::optional<std::string>& failure_message() {
    static std::optional<std::string> message;
    return message;
}

namespace {
bool failure_was_hang_up = false; // set with the message by fail_hung_up, cleared with it
} // namespace

void fail_hung_up(const std::string& message) {
    failure_was_hang_up = true;
    machine::fail(machine::EXIT_PLATFORM_ERROR, message);
}

machine::RunEnding ending_of(const RunEnded& ended) {
    machine::RunEnding e;
    e.status = ended.status;
    if (const auto& failure = failure_message()) {
        e.message = *failure;
        e.way = failure_was_hang_up ? machine::RunEnding::Way::HangUp : machine::RunEnding::Way::Error;
    } else if (ended.status == machine::exit_status_for_signal(SIGHUP)) {
        e.way = machine::RunEnding::Way::HangUp;
    } else {
        e.way = machine::RunEnding::Way::Signal;
        e.signal = ended.status - 128;
    }
    return e;
}

machine::RunEnding run_program(int (*program)(void)) {
    machine::RunEnding ending;
    ending.status = machine::EXIT_PLATFORM_ERROR;
    failure_message().reset();
    failure_was_hang_up = false;
    // An internal error is said on a terminal given back first.
    auto internal_error = [&ending](const std::string& what) {
        if (Terminal* terminal = Terminal::active()) terminal->restore();
        ending = {machine::RunEnding::Way::Error, machine::EXIT_PLATFORM_ERROR, 0, "internal error: " + what};
        report(ending.message);
    };
    try {
        ending.status = program();
    } catch (const RunEnded& ended) {
        ending = ending_of(ended);
    } catch (const std::exception& e) {
        internal_error(e.what());
    } catch (...) {
        internal_error("an unknown exception ended the run");
    }
    return ending;
}

int tell_run_end(machine::ServiceListener* listener, const machine::RunEnding& ending) {
    if (!listener) return ending.status;
    try {
        listener->on_run_end(ending);
    } catch (const RunEnded& ended) {
        return ended.status; // the record could not be written; the message is out
    } catch (const std::exception& e) {
        report(std::string("internal error: ") + e.what());
        return machine::EXIT_PLATFORM_ERROR;
    }
    return ending.status;
}

void open_standard_descriptors() {
    // A reader gone from a pipe fails the write, which says so, rather than ending the process.
    ::signal(SIGPIPE, SIG_IGN);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor, which is `fd`: the ones below it are open by now.
        const int opened = open("/dev/null", O_RDWR);
        if (opened != fd) _exit(machine::EXIT_PLATFORM_ERROR); // nowhere safe to say so
    }
}

TerminalSession::TerminalSession(machine::Bus& bus, machine::ServiceListener* listener)
    : TerminalSession(bus, listener, Options()) {}

TerminalSession::TerminalSession(machine::Bus& bus, machine::ServiceListener* listener, const Options& options)
    : listener_(listener) {
    try {
        terminal_.emplace(options.in_fd, options.out_fd, clock_);
    } catch (const std::exception& e) {
        failure_ = e.what();
        return;
    }
    bus_.emplace(bus, *terminal_);
    turns_clock_.emplace(*terminal_);
    machine::Backends backends;
    backends.keys = &*terminal_;
    backends.clock = &*turns_clock_;
    backends.bus = &*bus_;
    backends.display = &*terminal_;
    backends.listener = listener;
    install(options.wrap ? options.wrap(backends) : backends);
    machine::set_fail_handler(end_on_failure);
}

TerminalSession::~TerminalSession() {
    if (!terminal_) return;
    terminal_->restore();
    machine::set_fail_handler(nullptr);
    install(machine::Backends{});
}

int TerminalSession::run(int (*program)(void)) {
    if (!terminal_) {
        report(failure_);
        return machine::EXIT_PLATFORM_ERROR;
    }
    const machine::RunEnding ending = run_program(program);
    terminal_->restore();
    return tell_run_end(listener_, ending);
}

} // namespace host
