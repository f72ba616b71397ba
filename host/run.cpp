// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up and exit on a real terminal: back ends installed, failures and signals turned into exit statuses.
#include "run.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <exception>

#include "messages.h"

namespace platform {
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
    fail(EXIT_PLATFORM_ERROR, message);
}

RunEnding ending_of(const RunEnded& ended) {
    RunEnding e;
    e.status = ended.status;
    if (const auto& failure = failure_message()) {
        e.message = *failure;
        e.way = failure_was_hang_up ? RunEnding::Way::HangUp : RunEnding::Way::Error;
    } else if (ended.status == exit_status_for_signal(SIGHUP)) {
        e.way = RunEnding::Way::HangUp;
    } else {
        e.way = RunEnding::Way::Signal;
        e.signal = ended.status - 128;
    }
    return e;
}

RunEnding run_program(int (*program)(void)) {
    RunEnding ending;
    ending.status = EXIT_PLATFORM_ERROR;
    failure_message().reset();
    failure_was_hang_up = false;
    // An internal error is said on a terminal given back first.
    auto internal_error = [&ending](const std::string& what) {
        if (Terminal* terminal = Terminal::active()) terminal->restore();
        ending = {RunEnding::Way::Error, EXIT_PLATFORM_ERROR, 0, "internal error: " + what};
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

int tell_run_end(ServiceListener* listener, const RunEnding& ending) {
    if (!listener) return ending.status;
    try {
        listener->on_run_end(ending);
    } catch (const RunEnded& ended) {
        return ended.status; // the record could not be written; the message is out
    } catch (const std::exception& e) {
        report(std::string("internal error: ") + e.what());
        return EXIT_PLATFORM_ERROR;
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
        if (opened != fd) _exit(EXIT_PLATFORM_ERROR); // nowhere safe to say so
    }
}

TerminalSession::TerminalSession(Bus& bus, ServiceListener* listener) : TerminalSession(bus, listener, Options()) {}

TerminalSession::TerminalSession(Bus& bus, ServiceListener* listener, const Options& options) : listener_(listener) {
    try {
        terminal_.emplace(options.in_fd, options.out_fd, clock_);
    } catch (const std::exception& e) {
        failure_ = e.what();
        return;
    }
    bus_.emplace(bus, *terminal_);
    turns_clock_.emplace(*terminal_);
    Backends backends;
    backends.keys = &*terminal_;
    backends.clock = &*turns_clock_;
    backends.bus = &*bus_;
    backends.display = &*terminal_;
    backends.listener = listener;
    install(options.wrap ? options.wrap(backends) : backends);
    set_fail_handler(end_on_failure);
}

TerminalSession::~TerminalSession() {
    if (!terminal_) return;
    terminal_->restore();
    set_fail_handler(nullptr);
    install(Backends{});
}

int TerminalSession::run(int (*program)(void)) {
    if (!terminal_) {
        report(failure_);
        return EXIT_PLATFORM_ERROR;
    }
    const RunEnding ending = run_program(program);
    terminal_->restore();
    return tell_run_end(listener_, ending);
}

} // namespace platform
