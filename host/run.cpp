// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up and exit on a real terminal: back ends installed, failures and signals turned into exit statuses.
#include "run.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <csignal>
#include <exception>

#include "messages.h"
#include "signals.h"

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

namespace {

// The turns of a run with no terminal to give back: the terminal's own signal handlers, so that
// every signal whose default ends the process ends the run at the next service call (a second one
// at once) and the program's state and the record stay whole; SIGPIPE and SIGXFSZ are ignored so
// that a failed write is reported; nohup's choices stay.
class SignalTurns final : public Turns {
public:
    explicit SignalTurns(machine::Clock& clock) : clock_(clock) {
        signals::tty = signals::TtyState{};
        signals::catch_signals();
    }
    ~SignalTurns() override {
        signals::release_signals();
        signals::tty = signals::TtyState{};
    }
    SignalTurns(const SignalTurns&) = delete;
    SignalTurns& operator=(const SignalTurns&) = delete;

    void port_turn() override { act(); }
    void service_turn() override { act(); }
    void wait_until_ns(uint64_t deadline_ns) override {
        clock_.wait_until_ns(deadline_ns);
        act(); // a signal during the delay ends the run here
    }
    uint64_t now_ns() const override { return clock_.now_ns(); }

private:
    static void act() {
        if (!signals::tty.news) return;
        signals::tty.news = 0;
        signals::take_news();
    }
    machine::Clock& clock_;
};

} // namespace

InputHold::InputHold(int fd, int cursor_fd) {
    if (fd < 0 || !isatty(fd) || tcgetpgrp(fd) != getpgrp()) return;
    termios saved{};
    if (tcgetattr(fd, &saved) != 0) return;
    fd_ = fd;
    sigset_t handled, before;
    signals::handled_set(&handled);
    sigprocmask(SIG_BLOCK, &handled, &before);
    signals::tty.in_fd = fd_;
    signals::tty.saved = saved;
    signals::tty.raw = saved;
    signals::tty.raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    signals::tty.raw.c_lflag |= ISIG; // Ctrl-C and Ctrl-Z stay the terminal's
    signals::tty.raw.c_cc[VMIN] = 1;
    signals::tty.raw.c_cc[VTIME] = 0;
    tcsetattr(fd_, TCSANOW, &signals::tty.raw);
    signals::tty.raw_on = 1;
    if (cursor_fd >= 0 && isatty(cursor_fd)) {
        signals::tty.out_fd = cursor_fd;
        signals::tty.at_line_start = 1;
        signals::tty.cursor_hidden = 1;
        signals::write_fully(cursor_fd, signals::HIDE_CURSOR, sizeof signals::HIDE_CURSOR - 1);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

bool InputHold::release() {
    if (fd_ < 0) return false;
    // Put in the background meanwhile (Ctrl-Z, bg): the terminal is the shell's now.
    const bool foreground = tcgetpgrp(fd_) == getpgrp();
    int pending = 0;
    const bool typed = foreground && ioctl(fd_, FIONREAD, &pending) == 0 && pending > 0;
    if (foreground) tcflush(fd_, TCIFLUSH);
    sigset_t handled, before;
    signals::handled_set(&handled);
    sigprocmask(SIG_BLOCK, &handled, &before);
    if (foreground) {
        signals::restore_settings_now(TCSANOW); // the cursor shown again where it was hidden
    } else {
        signals::tty.raw_on = 0;
    }
    signals::tty.cursor_hidden = 0;
    signals::tty.in_fd = -1;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    fd_ = -1;
    return typed;
}

int run_with_turns(Turns& turns, machine::Bus& bus, machine::ServiceListener* listener, machine::KeySource& keys,
                   int (*program)(void)) {
    BusWithTurns turns_bus(bus, turns);
    ClockWithTurns turns_clock(turns);
    machine::Backends backends;
    backends.keys = &keys;
    backends.clock = &turns_clock;
    backends.bus = &turns_bus;
    backends.display = nullptr; // the screen model alone: nobody looks at it
    backends.listener = listener;
    install(backends);
    const machine::RunEnding ending = run_program(program);
    const int status = tell_run_end(listener, ending);
    install(machine::Backends{});
    return status;
}

int run_without_terminal(machine::Bus& bus, machine::ServiceListener* listener, machine::KeySource& keys,
                         int (*program)(void), machine::Clock* clock, HeldInput* held) {
    MonotonicClock monotonic;
    SignalTurns turns(clock ? *clock : monotonic);
    InputHold hold(held ? held->fd : -1); // after the turns, whose handlers give it back on every way out
    machine::set_fail_handler(end_on_failure);
    const int status = run_with_turns(turns, bus, listener, keys, program);
    machine::set_fail_handler(nullptr);
    const bool typed = hold.release();
    if (held) held->typed = typed;
    return status;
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
