// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide side of the terminal: its settings as the signal handlers hold them, the handlers, the wake pipe.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>

namespace platform::signals {

constexpr char SHOW_CURSOR[] = "\x1b[?25h";
// Keys in the classic forms: Meta and Alt as an ESC before the key, not as the eighth bit (xterm's
// private modes 1036 and 1039, saved first); kitty's keyboard protocol off (its flags pushed) and
// xterm's modifyOtherKeys off, either of which an earlier program may have left on.
constexpr char KEY_MODES_ON[] = "\x1b[?1036;1039s\x1b[?1036;1039h\x1b[>0u\x1b[>4;0m";
// The terminal's own again: modifyOtherKeys as configured, kitty's flags popped, the saved modes.
constexpr char KEY_MODES_BACK[] = "\x1b[>4m\x1b[<u\x1b[?1036;1039r";

// What the signal handlers reach. Plain data, set up before a handler is caught.
struct TtyState {
    int in_fd = -1;
    int out_fd = -1;
    int wake_read = -1; // a byte arrives here when a handler has news, so a wait never misses it
    int wake_write = -1;
    termios saved{};
    termios raw{};
    volatile sig_atomic_t raw_on = 0;
    volatile sig_atomic_t suspended = 0;
    volatile sig_atomic_t at_line_start = 1; // the terminal's cursor is in column 1
    volatile sig_atomic_t ending_signal = 0;
    volatile sig_atomic_t resumed = 0;
    volatile sig_atomic_t resized = 0;
    volatile sig_atomic_t news = 0; // any of the above changed: spares a system call per service
    // The key modes were changed (KEY_MODES_ON), so a restore gives them back and a resume sets
    // them again; set before they are sent, so that no signal in between misses undoing them.
    volatile sig_atomic_t key_modes_on = 0;
};
extern TtyState tty;

// The signals the handlers take, to be blocked while the state above changes.
void handled_set(sigset_t* set);

// Writes all of `bytes`, or as much as a terminal that went away takes. Async-signal-safe.
void write_fully(int fd, const char* bytes, size_t length);

// Puts the saved settings back (`when`: TCSANOW or TCSADRAIN), the cursor shown and on a fresh
// line. Does nothing when they are back already. Async-signal-safe.
void restore_settings_now(int when);

// The handlers on for the terminal in `tty`: ending signals end the run at its next service (a
// second one at once), a suspend gives the terminal back until the resume, a resize is noted, a
// crash restores the terminal before it goes on as it would have. Also makes sure that an exit()
// from anywhere gives the terminal back.
void catch_signals();
// The dispositions from before catch_signals() back.
void release_signals();

// Empties the wake pipe, and ends the run (throws RunEnded) when a signal asked for the end.
void take_news();

} // namespace platform::signals
