// SPDX-License-Identifier: GPL-2.0-or-later
// The terminal's signal handlers and the restore of its settings on every way out of the process.
#include "signals.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "memory.h"
#include "terminal.h"

namespace host::signals {

TtyState tty;

namespace {

constexpr char NEW_LINE_SHOW_CURSOR[] = "\r\n\x1b[?25h";

// What a signal does while the terminal is the program's. Every signal whose default action ends
// the process has one, so that none leaves the terminal raw.
enum class Role : uint8_t {
    None,     // its default action does not end the process: left as it is
    Ends,     // ends the run at its next service, with 128 + the signal
    Crashes,  // a fault (or sent as one): the terminal back, then the previous action
    Ignored,  // a write it would end in fails instead, and the writer reports the failure
    Suspends, // SIGTSTP
    Resumes,  // SIGCONT
    Resizes,  // SIGWINCH
};

constexpr int SIGNAL_SLOTS = 65; // signal numbers 1..64
struct sigaction previous_actions[SIGNAL_SLOTS];
bool handler_installed[SIGNAL_SLOTS];

struct Roles {
    Role of[SIGNAL_SLOTS]{};
    Roles() {
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
                      SIGXCPU}) {
            of[s] = Role::Ends;
        }
#ifdef SIGSTKFLT
        of[SIGSTKFLT] = Role::Ends;
#endif
        for (int s = SIGRTMIN; s <= SIGRTMAX && s < SIGNAL_SLOTS; ++s) of[s] = Role::Ends;
        for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) of[s] = Role::Crashes;
        of[SIGPIPE] = Role::Ignored; // a reader gone from a pipe or FIFO: EPIPE
        of[SIGXFSZ] = Role::Ignored; // beyond the file size limit: EFBIG
        of[SIGTSTP] = Role::Suspends;
        of[SIGCONT] = Role::Resumes;
        of[SIGWINCH] = Role::Resizes;
    }
};
// Set up before main: the handlers read it, and SIGRTMIN is known only at run time.
const Roles roles;

machine::SignalSafeWrite card_reset[MAX_CARD_RESET_WRITES];
volatile sig_atomic_t card_reset_count = 0;

void wake() {
    tty.news = 1;
    if (tty.wake_write < 0) return;
    const char byte = 0;
    const ssize_t ignored = ::write(tty.wake_write, &byte, 1); // a full pipe already wakes the reader
    (void)ignored;
}

void enter_raw_again() {
    if (!tty.suspended) return;
    tcsetattr(tty.in_fd, TCSANOW, &tty.raw);
    if (tty.key_modes_on) write_fully(tty.out_fd, tty.key_modes_set, tty.key_modes_set_length);
    if (tty.cursor_hidden) write_fully(tty.out_fd, HIDE_CURSOR, sizeof HIDE_CURSOR - 1);
    tty.raw_on = 1;
    tty.suspended = 0;
}

volatile sig_atomic_t repeats_as_one = 0; // take_repeats_as_one()

extern "C" void on_ending_signal(int sig) {
    const int saved_errno = errno;
    if (tty.ending_signal != 0 && repeats_as_one && tty.ending_signal == sig) return;
    if (tty.ending_signal != 0) {
        // Asked twice: the program did not get to its end, so end here.
        reset_card_now();
        leave_now();
        restore_settings_now(TCSANOW);
        _exit(machine::exit_status_for_signal(sig));
    }
    tty.ending_signal = sig;
    wake();
    errno = saved_errno;
}

void catch_suspend();

extern "C" void on_suspend(int) {
    const int saved_errno = errno;
    restore_settings_now(TCSANOW);
    tty.suspended = 1;
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, nullptr);
    sigset_t only_tstp;
    sigemptyset(&only_tstp);
    sigaddset(&only_tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &only_tstp, nullptr);
    raise(SIGTSTP); // stops here until SIGCONT
    sigprocmask(SIG_BLOCK, &only_tstp, nullptr);
    catch_suspend();
    enter_raw_again();
    tty.resumed = 1;
    wake();
    errno = saved_errno;
}

extern "C" void on_continue(int) {
    const int saved_errno = errno;
    if (tty.raw_on) {
        // Stopped by other means than the suspend key; the shell may have changed the settings.
        tcsetattr(tty.in_fd, TCSANOW, &tty.raw);
    } else {
        enter_raw_again();
    }
    tty.resumed = 1;
    wake();
    errno = saved_errno;
}

extern "C" void on_resize(int) {
    const int saved_errno = errno;
    tty.resized = 1;
    wake();
    errno = saved_errno;
}

// A crash: give the terminal back, then let the signal do what it did before (a core, a sanitizer's
// report). A fault recurs on return; a sent signal is sent again. One sent while the shell had it
// ignored stays ignored; a fault cannot be ignored, so it then ends the process by default.
extern "C" void on_fatal_signal(int sig, siginfo_t* info, void*) {
    const bool sent = info == nullptr || info->si_code <= 0;
    const bool was_ignored = previous_actions[sig].sa_handler == SIG_IGN;
    if (sent && was_ignored) return;
    reset_card_now();
    leave_now();
    restore_settings_now(TCSANOW);
    if (was_ignored) {
        struct sigaction by_default {};
        by_default.sa_handler = SIG_DFL;
        sigemptyset(&by_default.sa_mask);
        sigaction(sig, &by_default, nullptr);
    } else {
        sigaction(sig, &previous_actions[sig], nullptr);
    }
    handler_installed[sig] = false;
    if (sent) raise(sig);
}

void catch_with(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    handled_set(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
}

void catch_suspend() { catch_with(SIGTSTP, on_suspend); }

void restore_at_exit() { restore_settings_now(TCSADRAIN); }

} // namespace

void handled_set(sigset_t* set) {
    sigemptyset(set);
    for (int s = 1; s < SIGNAL_SLOTS; ++s) {
        if (roles.of[s] != Role::None && roles.of[s] != Role::Ignored) sigaddset(set, s);
    }
}

void write_fully(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n > 0) {
            bytes += n;
            length -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return; // the terminal is gone; nothing more can be shown
        }
    }
}

void leave_now() {
    const sig_atomic_t length = tty.leave_text_length;
    if (!tty.raw_on || length == 0) return;
    tty.leave_text_length = 0;
    write_fully(tty.out_fd, tty.leave_text, static_cast<size_t>(length));
    tty.at_line_start = 1;
}

void restore_settings_now(int when) {
    if (!tty.raw_on) return;
    tty.raw_on = 0;
    if (tty.key_modes_on) write_fully(tty.out_fd, tty.key_modes_back, tty.key_modes_back_length);
    if (tty.at_line_start) {
        write_fully(tty.out_fd, SHOW_CURSOR, sizeof SHOW_CURSOR - 1);
    } else {
        write_fully(tty.out_fd, NEW_LINE_SHOW_CURSOR, sizeof NEW_LINE_SHOW_CURSOR - 1);
    }
    tty.at_line_start = 1;
    tcsetattr(tty.in_fd, when, &tty.saved);
}

void catch_signals() {
    static bool at_exit_registered = false;
    if (!at_exit_registered) {
        std::atexit(restore_at_exit); // an exit() from anywhere still gives the terminal back
        at_exit_registered = true;
    }
    for (int s = 1; s < SIGNAL_SLOTS; ++s) {
        const Role role = roles.of[s];
        if (role == Role::None) continue;
        if (sigaction(s, nullptr, &previous_actions[s]) != 0) continue;
        // A signal the shell told us to ignore (a job started with nohup, say) stays ignored; a
        // fault's handler keeps that itself, as a fault cannot be ignored.
        const bool ignored = previous_actions[s].sa_handler == SIG_IGN;
        if (ignored && (role == Role::Ends || role == Role::Ignored)) continue;
        handler_installed[s] = true;
        switch (role) {
        case Role::Ends: catch_with(s, on_ending_signal); break;
        case Role::Suspends: catch_suspend(); break;
        case Role::Resumes: catch_with(s, on_continue); break;
        case Role::Resizes: catch_with(s, on_resize); break;
        case Role::Ignored: {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            sigaction(s, &ignore, nullptr);
            break;
        }
        case Role::Crashes: {
            struct sigaction action {};
            action.sa_sigaction = on_fatal_signal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_SIGINFO;
            sigaction(s, &action, nullptr);
            break;
        }
        case Role::None: break;
        }
    }
}

void release_signals() {
    for (int s = 1; s < SIGNAL_SLOTS; ++s) {
        if (handler_installed[s]) sigaction(s, &previous_actions[s], nullptr);
        handler_installed[s] = false;
    }
}

std::vector<int> ending_signals() {
    std::vector<int> ending;
    for (int s = 1; s < SIGNAL_SLOTS; ++s) {
        if (roles.of[s] == Role::Ends) ending.push_back(s);
    }
    return ending;
}

std::string signal_name(int signal_number) {
    if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) {
        // As bash counts them: up from SIGRTMIN to half way, down from SIGRTMAX after that.
        const int up = signal_number - SIGRTMIN;
        const int down = SIGRTMAX - signal_number;
        if (up == 0) return "SIGRTMIN";
        if (down == 0) return "SIGRTMAX";
        return up <= (SIGRTMAX - SIGRTMIN) / 2 ? "SIGRTMIN+" + std::to_string(up) : "SIGRTMAX-" + std::to_string(down);
    }
    if (signal_number == SIGIO) return "SIGIO"; // bash's name; glibc's is its other one, SIGPOLL
    if (const char* name = sigabbrev_np(signal_number)) return std::string("SIG") + name;
    return "SIG" + std::to_string(signal_number); // no number the run ends by
}

void take_repeats_as_one() { repeats_as_one = 1; }

void set_card_reset(std::span<const machine::SignalSafeWrite> writes) {
    sigset_t handled, before;
    handled_set(&handled);
    sigprocmask(SIG_BLOCK, &handled, &before);
    card_reset_count = 0;
    size_t n = 0;
    for (const machine::SignalSafeWrite& w : writes) {
        if (n < MAX_CARD_RESET_WRITES) card_reset[n++] = w;
    }
    card_reset_count = static_cast<sig_atomic_t>(n);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void reset_card_now() {
    const int saved_errno = errno;
    for (sig_atomic_t i = 0; i < card_reset_count; ++i) {
        const machine::SignalSafeWrite& w = card_reset[i];
        const ssize_t ignored = ::pwrite(w.fd, &w.value, 1, static_cast<off_t>(w.offset));
        (void)ignored; // a handler can only try
    }
    errno = saved_errno;
}

void take_news() {
    char drained[64];
    while (::read(tty.wake_read, drained, sizeof drained) > 0) {
    }
    if (tty.ending_signal) throw RunEnded{machine::exit_status_for_signal(tty.ending_signal)};
    if (memory::take_ran_out()) machine::fail(machine::EXIT_PLATFORM_ERROR, memory::OUT_OF_MEMORY);
}

} // namespace host::signals
