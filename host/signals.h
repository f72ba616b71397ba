// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide side of the terminal: its settings as the signal handlers hold them, the handlers, the wake pipe.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "backend.h"

namespace host::signals {

constexpr char SHOW_CURSOR[] = "\x1b[?25h";
constexpr char HIDE_CURSOR[] = "\x1b[?25l";
// The longest key modes' bytes (terminal_answers.h): room for all of them.
constexpr size_t KEY_MODES_BYTES = 96;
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
    // The cursor is hidden on out_fd while the settings are held (host::InputHold's rows of
    // progress): a restore shows it, as always, and a resume hides it again.
    volatile sig_atomic_t cursor_hidden = 0;
    // The key modes were changed (key_modes_set), so a restore gives them back (key_modes_back)
    // and a resume sets them again; both written before this is set, and this set before they are
    // sent, so that no signal in between misses undoing them.
    volatile sig_atomic_t key_modes_on = 0;
    char key_modes_set[KEY_MODES_BYTES]{};
    size_t key_modes_set_length = 0;
    char key_modes_back[KEY_MODES_BYTES]{};
    size_t key_modes_back_length = 0;
    // What a session that holds the terminal sends before the settings come back as the process
    // ends (the alternate screen left): by the restore, and by a handler that ends the process
    // itself (a second ending signal, a crash). Not at a suspend: the session resumes on it.
    char leave_text[KEY_MODES_BYTES]{};
    volatile sig_atomic_t leave_text_length = 0;
};
extern TtyState tty;

// The signals the handlers take, to be blocked while the state above changes.
void handled_set(sigset_t* set);

// Writes all of `bytes`, or as much as a terminal that went away takes. Async-signal-safe.
void write_fully(int fd, const char* bytes, size_t length);

// Sends the leave text, once, while the settings are still held. Async-signal-safe.
void leave_now();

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

// The signals that end a run at its next service (128 + the signal; SIGHUP as a hang-up), as
// catch_signals() takes them: every one whose default action ends the process, but the faults.
std::vector<int> ending_signals();
// A signal's name as bash's `kill -l` writes it with its "SIG": "SIGUSR1", "SIGRTMIN+3", "SIGRTMAX".
std::string signal_name(int signal_number);

// For a process whose parent passes its signals on (a child of host::Children): a second signal of
// the kind that is ending the run is the same request come twice (from the parent, and from
// whoever signalled every process of the run), not a second one; another kind still ends the
// process at once. For the rest of the process's life.
void take_repeats_as_one();

// The card's reset as the handlers make it where no run is left to make it (a second ending
// signal, a crash): the back end's writes made ready (machine::SignalSafeWrite), each one pwrite().
// Set while a run can leave the card driven; given again replaces them, none clears them.
constexpr size_t MAX_CARD_RESET_WRITES = 8;
void set_card_reset(std::span<const machine::SignalSafeWrite> writes);
// Makes the writes now. Async-signal-safe.
void reset_card_now();

// Empties the wake pipe, and ends the run (throws RunEnded) when a signal asked for the end, or as a
// platform error when memory ran out (memory.h).
void take_news();

} // namespace host::signals
