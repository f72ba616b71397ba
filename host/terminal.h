// SPDX-License-Identifier: GPL-2.0-or-later
// The real terminal: raw keys through the decoder, the screen model drawn by difference, signals and size.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"
#include "keys.h"
#include "screen.h"
#include "terminal_answers.h"
#include "turns.h"

namespace host {

// The least the program's screens need.
constexpr int MIN_COLS = 80;
constexpr int MIN_ROWS = 23;

// A loop that changes the screen without ever waiting is shown at most this often, so it runs at the
// speed of the card rather than of the terminal.
constexpr uint64_t FLUSH_INTERVAL_NS = 10'000'000; // 10 ms

// Thrown out of a service call to end the run with `status`: a signal asked for the end, or the
// platform failed. Only the start-up code catches it; it is not an std::exception so that nothing
// else swallows it on the way.
struct RunEnded {
    int status;
};

struct TerminalSize {
    int cols = 0;
    int rows = 0;
};

// Why these descriptors cannot carry the program's screens and keys, or nothing when they can.
std::optional<std::string> terminal_refusal(int in_fd, int out_fd);

// Whether `fd` is a terminal: the station's question before it asks or waits at one.
bool is_terminal(int fd);

// What the station check says of the terminal on these descriptors, asked without touching it.
struct TerminalFacts {
    bool attached = false;              // both descriptors are terminals
    TerminalSize size;                  // as the terminal tells it (0x0 where it does not)
    std::string term;                   // TERM, as it is (empty where unset)
    std::optional<std::string> refusal; // terminal_refusal's answer
};
TerminalFacts terminal_facts(int in_fd, int out_fd);

// One line of progress on a terminal that nobody has taken over (the unattended loopback's): shown
// over itself with a carriage return and taken off with clear(); nothing where `fd` is no terminal.
class ProgressLine {
public:
    explicit ProgressLine(int fd);
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool shown_anywhere() const { return fd_ >= 0; }
    void show(std::string_view text);
    void clear();

private:
    int fd_ = -1; // -1: not a terminal
    bool shown_ = false;
};

// Rows of progress on a terminal that nobody has taken over (several cards' runs at once), one per
// run: drawn in place and over themselves, taken off with clear(). Keys typed meanwhile would
// shift them: the caller holds the input with the cursor off (host::InputHold). Nothing where
// `out_fd` is no terminal.
class ProgressRows {
public:
    explicit ProgressRows(int out_fd);
    ~ProgressRows() { clear(); }
    ProgressRows(const ProgressRows&) = delete;
    ProgressRows& operator=(const ProgressRows&) = delete;

    bool shown_anywhere() const { return out_fd_ >= 0; }
    // The rows, each cut to the terminal's width, over those shown last (as many of them).
    void show(const std::vector<std::string>& rows);
    // The terminal was given back and taken again, or resized: the rows are drawn anew under
    // whatever is on it now.
    void lost() { shown_ = 0; }
    void clear();

private:
    int out_fd_ = -1;
    size_t shown_ = 0; // rows on the terminal, the cursor at the start of the line under them
};

// One at a time: the signal handlers reach it through process-wide state.
class Terminal final : public machine::KeySource, public machine::Display, public Turns {
public:
    // Takes over the terminal: signal handlers, raw input without echo (signals kept), output
    // without post-processing, mouse, focus and paste reports off, the keypad in transmit mode and
    // the key modes the terminal says it has in their classic forms. `clock` times the flushes, the
    // ESC timeout and the waits. Throws std::runtime_error when the terminal cannot be set up.
    Terminal(int in_fd, int out_fd, machine::Clock& clock);
    ~Terminal() override;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // The terminal taken over now, or null.
    static Terminal* active();

    // Shows the screen model as it is, puts the cursor on a fresh line when it is not in column 1,
    // restores the settings exactly and shows the cursor; the signal handlers go. Safe to call twice.
    void restore() noexcept;

    // Acts on what signals asked for since the last call (end, resume, resize), and shows a change
    // whose flush is due. Called at the program's key checks and waits.
    void service();
    // Only the first half of service(), with no clock reading: a port access's turn, so that a signal
    // ends even a loop of port accesses at once while the loop is not slowed by the clock.
    void act_on_signals();

    bool available() override;
    int read() override;
    // The character outside ASCII that the code read() gave last was typed as, or 0
    // (keys::KeyQueue::popped_character): what a line editor takes, where the program takes the code.
    uint32_t last_character() const { return keys_.popped_character(); }
    // Takes the next code when it is `code` and comes within `within_ns`; leaves any other. A
    // scanner's CR LF is one Enter.
    bool take_if_next(int code, uint64_t within_ns);
    // Throws away what was typed and not read yet, the keys taken in and those the kernel holds;
    // true when there was any. Keys typed before a question, or during a run, answer nothing.
    bool discard_input();
    // What a resume writes again on a terminal whose screen the program does not draw (a question
    // and what was typed to it), on the line the shell left the cursor on.
    void set_resume_text(std::string text) { resume_text_ = std::move(text); }
    // Whether a terminal made smaller than the program's screens (MIN_COLS by MIN_ROWS) is waited
    // for, as the program's screens need (the default); a question on a line does not.
    void set_size_needed(bool needed) { size_needed_ = needed; }
    // Bytes the restore writes before the settings go back (the alternate screen left), on every
    // way out that restores: the end, a platform error, a signal at a service, and the handlers
    // that end the process themselves (a second ending signal, a crash).
    void set_leave_text(const std::string& text);
    // Returns at `deadline_ns` on the terminal's clock as exactly as the clock's own wait, taking
    // the keys that come meanwhile as they come, so that each is dated when it was pressed; a
    // Ctrl-C during it ends the run.
    void wait_until_ns(uint64_t deadline_ns) override;
    machine::Clock& clock() const { return clock_; }
    // The terminal's turns between the program's services (host/turns.h).
    void port_turn() override { act_on_signals(); }
    void service_turn() override { service(); }
    uint64_t now_ns() const override { return clock_.now_ns(); }
    void changed(const machine::Screen& screen) override;
    void flush(const machine::Screen& screen) override;

    // Writes `bytes` as they stand, outside the screen model: a question asked before the
    // program's screens or after them (host/prompt.*), on a terminal whose screen nobody draws.
    void write_text(std::string_view bytes);

    TerminalSize size() const { return size_; }
    // How many write() calls went to the terminal, for the tests and the benchmarks.
    uint64_t writes() const { return writes_; }

private:
    using Cells = std::array<std::array<char, machine::Screen::COLS>, machine::Screen::ROWS>;

    // Asks what the terminal has (terminal_answers.h) and sets the key modes that the answers
    // allow, for the restore to give back; keys typed meanwhile are kept.
    void set_key_modes();
    // One round of questions, asked only before `deadline` (monotonic, the rounds' together): true
    // once its DA answer came, false when the deadline came first.
    bool ask(const char* questions, uint64_t deadline, answers::Answers& a, std::vector<uint8_t>& unfinished,
             std::vector<uint8_t>& typed);
    void wait_until_big_enough();
    void render(const machine::Screen& screen);
    // Reads what the terminal has sent (unless `take_input` is false), waiting up to `timeout_ns`
    // (-1: no limit) for it or for a signal's news.
    void pump(int64_t timeout_ns, bool take_input = true);
    void show_if_due();
    void write_out(const std::string& bytes);
    int shown_rows() const { return size_.rows < machine::Screen::ROWS ? size_.rows : machine::Screen::ROWS; }

    int in_fd_;
    int out_fd_;
    machine::Clock& clock_;
    TerminalSize size_;
    keys::KeyQueue keys_;
    const machine::Screen* screen_ = nullptr;

    // What the terminal shows, so only differences go out.
    Cells front_{};
    bool front_valid_ = false;
    int front_col_ = 1; // where the terminal's cursor was left, 1-based
    int front_row_ = 1;
    uint64_t shown_generation_ = 0;
    std::optional<uint64_t> flush_due_ns_;
    uint64_t writes_ = 0;
    bool restored_ = false;
    bool restoring_ = false;
    std::string resume_text_;
    bool size_needed_ = true;
};

} // namespace host
