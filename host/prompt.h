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

struct FullScreen;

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

    // Throws away what was typed before, writes `prompt` and takes one line: a printable key is
    // echoed, Backspace takes the last character back, Enter, line feed or Tab ends the line (a
    // scanner's ending; a line feed right after Enter ends the same line) and the cursor goes on
    // to the next one, ESC ends it with nothing. A character outside ASCII goes into the line as
    // the terminal sent it, as UTF-8; a format character (Unicode's Cf) rings the bell and is not
    // taken, nor are the keys past MAX_LINE_BYTES bytes; function and cursor keys do nothing.
    // After a suspend and a resume the prompt is written again with what was typed.
    std::optional<std::string> read_line(std::string_view prompt);
    static constexpr size_t MAX_LINE_BYTES = 256;

    // Waits for one key and returns its code (a function key's two codes count as one key).
    int read_key();
    // Writes `text` as it stands: the output is raw, so a line ends with "\r\n".
    void write(std::string_view text);
    // Throws away what was typed and not read yet; true when there was any.
    bool discard_input();

    // Runs `program` on this terminal with `keys` behind its key reads, `bus` behind its ports and no
    // display (run_with_turns): a signal or a hang-up ends it as a run on the terminal, nothing typed
    // meanwhile is echoed, and what was typed is thrown away at its end (`typed` says whether
    // anything was). Returns the run's status. Inside run().
    int run_program(machine::Bus& bus, machine::ServiceListener* listener, machine::KeySource& keys,
                    int (*program)(void), bool& typed);

    // Runs `ask` on this terminal as the program's run is run: a signal whose default ends a
    // process, a hang-up or a platform error ends it (the message said once the terminal is given
    // back) with the status it would give a run (130 for Ctrl-C, 2 for a hang-up). Returns `ask`'s
    // result, or that status; the terminal is given back in either case.
    int run(const std::function<int(TerminalPrompt&)>& ask);

    // Draws `screen` (FullScreen, below) over the whole terminal, the cursor on the row after it for
    // the next question: on the alternate screen (entered once; left as the terminal is given back)
    // but on the Linux console, which has none. After a suspend and a resume it is drawn again with
    // the question.
    void show_screen(const FullScreen& screen);
    // Clears the terminal, the cursor at its top.
    void clear_screen();

private:
    MonotonicClock clock_;
    Terminal terminal_;
    bool alternate_screen_ = false;
    std::string screen_shown_; // the bytes of the screen shown, written again after a resume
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
