// SPDX-License-Identifier: GPL-2.0-or-later
// Questions at the terminal outside the program's screens: a line typed and Enter, a key.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"
#include "terminal.h"

namespace host {

// The terminal taken over for a question before the program's screens or after them: raw mode,
// the signal handlers and the key decoder of the program's own terminal, so that the keys come
// as they come there and every way out gives the terminal back as it was found. Nothing is
// cleared or drawn but what the questions write where the cursor is.
class TerminalPrompt {
public:
    // Keys from `in_fd`, the echo and the questions to `out_fd`. Throws std::runtime_error when the
    // terminal cannot be taken over.
    TerminalPrompt(int in_fd, int out_fd);
    ~TerminalPrompt();
    TerminalPrompt(const TerminalPrompt&) = delete;
    TerminalPrompt& operator=(const TerminalPrompt&) = delete;

    // Writes `prompt` and takes one line: a printable key is echoed, Backspace takes the last
    // character back, Enter ends the line (the cursor goes on to the next one), ESC ends it with
    // nothing. A key outside ASCII comes as the PC keyboard gives it (code page 437) and goes into
    // the line as its character; function and cursor keys do nothing. At most MAX_LINE_BYTES
    // bytes are taken; the keys after them ring the bell.
    std::optional<std::string> read_line(std::string_view prompt);
    static constexpr size_t MAX_LINE_BYTES = 256;

    // Waits for one key and returns its code (a function key's two codes count as one key).
    int read_key();
    // Writes `text` as it stands: the output is raw, so a line ends with "\r\n".
    void write(std::string_view text);

    // Runs `ask` on this terminal as the program's run is run: a signal whose default ends a
    // process, a hang-up or a platform error ends it (the message said once the terminal is given
    // back) with the status it would give a run (130 for Ctrl-C, 2 for a hang-up). Returns `ask`'s
    // result, or that status; the terminal is given back in either case.
    int run(const std::function<int(TerminalPrompt&)>& ask);

private:
    MonotonicClock clock_;
    Terminal terminal_;
};

// A screen's worth of text over the whole terminal, outside the program's screens (the unattended
// loopback's verdict in large letters): `rows` from the top, those listed in `painted` in the
// colour of the SGR parameters `colour` (e.g. "1;32"), the bell after them when `bell`.
struct FullScreen {
    std::vector<std::string> rows;
    std::vector<size_t> painted;
    std::string colour;
    // Parts of rows in colours of their own (several verdicts side by side): the row, its first
    // byte and how many, the SGR parameters.
    struct Paint {
        size_t row = 0;
        size_t first = 0;
        size_t length = 0;
        std::string colour;
    };
    std::vector<Paint> paints;
    bool bell = false;
    // What stands on the screen after the key on a terminal without an alternate screen (the Linux
    // console), where the screen as found cannot come back: the lines it had last.
    std::vector<std::string> after;
};

// The size of the terminal on `fd`, or nothing where it is no terminal or cannot place the cursor
// (TERM=dumb): no full screen goes there.
std::optional<TerminalSize> full_screen_size(int fd);

// Shows `screen` on the terminal on `out_fd` (a full_screen_size was given for it). With `wait`
// and a terminal on `in_fd`, holds it until a key and then gives the terminal back as it found it:
// its screen (the alternate screen is left), its settings and the cursor, also when a signal or a
// hang-up ends the wait. Otherwise it leaves the screen standing, the cursor on the row after it.
// What cannot be written changes nothing of the run.
void show_full_screen(const FullScreen& screen, int in_fd, int out_fd, bool wait);

} // namespace host
