// SPDX-License-Identifier: GPL-2.0-or-later
// The real terminal: raw mode, difference rendering, keys and size; the signal side is in signals.cpp.
#include "terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "run.h"
#include "signals.h"
#include "terminal_answers.h"
#include "utf8.h"

namespace host {
namespace {

constexpr char HOME_AND_CLEAR[] = "\x1b[H\x1b[2J";
// Mouse (X10, button, any-motion, UTF-8, SGR, urxvt), focus and bracketed-paste reports off: the
// program reads keys only, and a report would arrive as keys.
constexpr char REPORTS_OFF[] =
    "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l\x1b[?1015l\x1b[?1004l\x1b[?2004l";
// The Linux console has none of these modes, and an old one shows the unknown sequences as text.
constexpr char LINUX_CONSOLE_TERM[] = "linux";
// A terminal that cannot place the cursor.
constexpr char DUMB_TERM[] = "dumb";

// Equal cells between two changed ones that are written through rather than jumped over: a cursor
// move costs up to 8 bytes.
constexpr int MAX_GAP_CELLS = 6;
// Bytes taken from the terminal per read; more stay in the kernel until the program takes these.
constexpr size_t READ_CHUNK_BYTES = 256;
// How often the too-small notice looks at the size again, should a resize signal be missed.
constexpr int SIZE_RECHECK_MS = 250;
// How long a write waits for a terminal that takes no more output for now.
constexpr int OUTPUT_WAIT_MS = 100;
// A delay watches the keys until this long before its deadline, and then leaves the rest to the
// clock's exact wait; a poll may wake late by its timer slack, 1/1000 of its length (here taken
// twice), which comes on top.
constexpr uint64_t EXACT_WAIT_NS = 2'000'000; // 2 ms
constexpr uint64_t POLL_SLACK_DIVISOR = 500;
// Key codes taken in during delays before the rest is left in the kernel: far more than anyone
// types ahead, and a bound on what a paste into a running test costs.
constexpr size_t MAX_QUEUED_CODES = 4096;

using signals::handled_set;
using signals::HIDE_CURSOR;
using signals::restore_settings_now;
using signals::SHOW_CURSOR;
using signals::tty;
using signals::write_fully;

Terminal* current = nullptr;

std::optional<TerminalSize> query_size(int fd) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return std::nullopt;
    return TerminalSize{ws.ws_col, ws.ws_row};
}

bool fits(const TerminalSize& s) { return s.cols >= MIN_COLS && s.rows >= MIN_ROWS; }

std::string size_words(const TerminalSize& s) {
    return std::to_string(s.cols) + " columns and " + std::to_string(s.rows) + " rows";
}

const std::string MIN_SIZE = std::to_string(MIN_COLS) + " columns and " + std::to_string(MIN_ROWS) + " rows";
const std::string NEEDED = "vantrok needs at least " + MIN_SIZE;

char shown(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F ? c : '?'; // a control byte would act on the terminal
}

void append_move(std::string& out, int col, int row) {
    out += "\x1b[";
    out += std::to_string(row);
    out += ';';
    out += std::to_string(col);
    out += 'H';
}

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME];
}

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The time the questions wait on: the real one, whatever clock the terminal was made with, since the
// answers come from a real terminal in real time.
uint64_t monotonic_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(t.tv_nsec);
}

void copy_sequence(const std::string& bytes, char (&to)[signals::KEY_MODES_BYTES], size_t& length) {
    if (bytes.size() > sizeof to) throw std::logic_error("key modes longer than their room");
    std::memcpy(to, bytes.data(), bytes.size());
    length = bytes.size();
}

} // namespace

std::optional<std::string> terminal_refusal(int in_fd, int out_fd) {
    if (!isatty(in_fd)) {
        return "standard input is not a terminal: run vantrok at a terminal of at least " + MIN_SIZE;
    }
    if (!isatty(out_fd)) {
        return "standard output is not a terminal: run vantrok at a terminal of at least " + MIN_SIZE;
    }
    if (const char* term = std::getenv("TERM"); term && std::strcmp(term, DUMB_TERM) == 0) {
        return std::string("the terminal cannot place the cursor (TERM=") + DUMB_TERM +
               "): run vantrok at a terminal that can, of at least " + MIN_SIZE;
    }
    auto size = query_size(out_fd);
    if (!size || (size->cols == 0 && size->rows == 0)) {
        return "the terminal does not tell its size; " + NEEDED + " (set them with: stty cols 80 rows 25)";
    }
    if (!fits(*size)) return "the terminal has " + size_words(*size) + "; " + NEEDED;
    return std::nullopt;
}

bool is_terminal(int fd) { return isatty(fd) == 1; }

TerminalFacts terminal_facts(int in_fd, int out_fd) {
    TerminalFacts facts;
    facts.attached = isatty(in_fd) && isatty(out_fd);
    if (!facts.attached) return facts;
    if (const char* term = std::getenv("TERM")) facts.term = term;
    if (auto size = query_size(out_fd)) facts.size = *size;
    facts.refusal = terminal_refusal(in_fd, out_fd);
    return facts;
}

ProgressLine::ProgressLine(int fd) : fd_(isatty(fd) ? fd : -1) {}

void ProgressLine::show(std::string_view text) {
    if (fd_ < 0) return;
    std::string line = "\r";
    line += text;
    const ssize_t ignored = ::write(fd_, line.data(), line.size());
    (void)ignored; // a progress line that does not show changes nothing
    shown_ = true;
}

void ProgressLine::clear() {
    if (fd_ < 0 || !shown_) return;
    static const char CLEAR[] = "\r\x1b[K";
    const ssize_t ignored = ::write(fd_, CLEAR, sizeof CLEAR - 1);
    (void)ignored;
    shown_ = false;
}

ProgressRows::ProgressRows(int out_fd) {
    if (isatty(out_fd)) out_fd_ = out_fd;
}

void ProgressRows::show(const std::vector<std::string>& rows) {
    if (out_fd_ < 0) return;
    const size_t width = static_cast<size_t>(query_size(out_fd_).value_or(TerminalSize{MIN_COLS, MIN_ROWS}).cols);
    std::string out;
    if (shown_ > 0) out += "\x1b[" + std::to_string(shown_) + "A";
    for (const std::string& row : rows) {
        out += "\r\x1b[2K";
        // One row each: a row as wide as the terminal would wrap, or leave the cursor past its end.
        out += text::fit_columns(text::printable(row), width > 0 ? width - 1 : 0);
        out += "\r\n";
    }
    if (rows.size() < shown_) out += "\x1b[J"; // fewer rows than before: the rest off
    write_fully(out_fd_, out.data(), out.size());
    shown_ = rows.size();
}

void ProgressRows::clear() {
    if (out_fd_ < 0 || shown_ == 0) return;
    const std::string off = "\x1b[" + std::to_string(shown_) + "A\r\x1b[J";
    write_fully(out_fd_, off.data(), off.size());
    shown_ = 0;
}

Terminal::Terminal(int in_fd, int out_fd, machine::Clock& clock)
    : in_fd_(in_fd), out_fd_(out_fd), clock_(clock), keys_(keys::esc_timeout_ns(std::getenv("ESCDELAY"))) {
    if (current) throw std::logic_error("only one Terminal at a time");
    termios saved{};
    if (tcgetattr(in_fd, &saved) != 0) throw std::runtime_error(system_error("cannot read the terminal's settings"));
    size_ = query_size(out_fd).value_or(TerminalSize{MIN_COLS, MIN_ROWS});

    int wake_pipe[2];
    if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error(system_error("cannot make a pipe"));

    tty = signals::TtyState{};
    tty.in_fd = in_fd;
    tty.out_fd = out_fd;
    tty.wake_read = wake_pipe[0];
    tty.wake_write = wake_pipe[1];
    tty.saved = saved;
    tty.raw = saved;
    tty.raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    tty.raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tty.raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    tty.raw.c_lflag |= ISIG; // Ctrl-C and Ctrl-Z stay the terminal's
    tty.raw.c_cc[VMIN] = 1;
    tty.raw.c_cc[VTIME] = 0;
    current = this;

    signals::catch_signals();

    sigset_t handled, before;
    handled_set(&handled);
    sigprocmask(SIG_BLOCK, &handled, &before);
    termios now{};
    const bool ok =
        tcsetattr(in_fd, TCSADRAIN, &tty.raw) == 0 && tcgetattr(in_fd, &now) == 0 && same_settings(now, tty.raw);
    const std::string why = ok ? "" : system_error("cannot put the terminal in raw mode");
    tty.raw_on = 1; // even a partly applied change is undone by the restore
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (!ok) {
        restore();
        throw std::runtime_error(why);
    }
    write_fully(out_fd, REPORTS_OFF, sizeof REPORTS_OFF - 1);
    const char* term = std::getenv("TERM");
    if (!(term && std::strncmp(term, LINUX_CONSOLE_TERM, sizeof LINUX_CONSOLE_TERM - 1) == 0)) set_key_modes();
}

bool Terminal::ask(const char* questions, uint64_t deadline, answers::Answers& a, std::vector<uint8_t>& unfinished,
                   std::vector<uint8_t>& typed) {
    if (monotonic_ns() >= deadline) return false; // no time left to wait for an answer
    write_fully(out_fd_, questions, std::strlen(questions));
    a.device_level.reset();
    while (!a.device_level) {
        const uint64_t now = monotonic_ns();
        if (now >= deadline) return false;
        const int wait_ms = static_cast<int>((deadline - now + 999'999) / 1'000'000);
        pollfd fds[2] = {{in_fd_, POLLIN, 0}, {tty.wake_read, POLLIN, 0}};
        const int n = ::poll(fds, 2, wait_ms);
        if (n < 0 && errno == EINTR) continue;
        // A signal's news is acted on at the program's first service; a terminal gone, at its first read.
        if (n < 0 || fds[1].revents || (fds[0].revents & ~POLLIN)) return false;
        if (!(fds[0].revents & POLLIN)) continue;
        uint8_t buffer[READ_CHUNK_BYTES];
        const ssize_t got = ::read(in_fd_, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return false;
        unfinished.insert(unfinished.end(), buffer, buffer + got);
        const size_t used = answers::take(unfinished, false, a, typed);
        unfinished.erase(unfinished.begin(), unfinished.begin() + static_cast<std::ptrdiff_t>(used));
    }
    return true;
}

void Terminal::set_key_modes() {
    answers::Answers a;
    std::vector<uint8_t> unfinished;
    std::vector<uint8_t> typed; // keys pressed while the terminal answered
    // One wait for all the rounds, from the first question on.
    const uint64_t deadline = monotonic_ns() + answers::ANSWERS_WAIT_NS;
    if (ask(answers::FIRST_QUESTIONS, deadline, a, unfinished, typed) && answers::asks_modes(a) &&
        ask(answers::MODE_QUESTIONS, deadline, a, unfinished, typed) && answers::asks_modify_keys(a)) {
        ask(answers::MODIFY_KEYS_QUESTIONS, deadline, a, unfinished, typed);
    }
    answers::take(unfinished, true, a, typed);
    keys_.feed(typed, clock_.now_ns());

    const answers::KeyModes modes = answers::key_modes(a);
    copy_sequence(modes.on, tty.key_modes_set, tty.key_modes_set_length);
    copy_sequence(modes.back, tty.key_modes_back, tty.key_modes_back_length);
    tty.key_modes_on = 1;
    write_fully(out_fd_, tty.key_modes_set, tty.key_modes_set_length);
}

void Terminal::set_leave_text(const std::string& text) {
    if (text.size() > sizeof tty.leave_text) throw std::logic_error("a leave text longer than its room");
    sigset_t handled, before;
    handled_set(&handled);
    sigprocmask(SIG_BLOCK, &handled, &before);
    tty.leave_text_length = 0;
    std::memcpy(tty.leave_text, text.data(), text.size());
    tty.leave_text_length = static_cast<sig_atomic_t>(text.size());
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

Terminal::~Terminal() { restore(); }

Terminal* Terminal::active() { return current; }

void Terminal::restore() noexcept {
    if (restored_) return;
    restoring_ = true;
    sigset_t handled, before;
    handled_set(&handled);
    sigprocmask(SIG_BLOCK, &handled, &before);
    if (tty.raw_on && screen_ && fits(size_)) {
        try {
            render(*screen_);
        } catch (...) {
            // The screen stays as far as it got; the settings come back all the same.
        }
    }
    signals::leave_now();
    tty.leave_text_length = 0; // this terminal's, sent or not: not the next one's
    restore_settings_now(TCSADRAIN);
    tty.key_modes_on = 0;
    signals::release_signals();
    const int wake_read = tty.wake_read;
    const int wake_write = tty.wake_write;
    tty.wake_read = tty.wake_write = -1;
    close(wake_read);
    close(wake_write);
    tty.ending_signal = 0;
    tty.resumed = 0;
    tty.resized = 0;
    tty.news = 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    restored_ = true;
    if (current == this) current = nullptr;
}

void Terminal::service() {
    act_on_signals();
    show_if_due();
}

void Terminal::act_on_signals() {
    if (restoring_ || !tty.news) return;
    tty.news = 0;
    signals::take_news();
    if (!tty.resized && !tty.resumed) return;
    const bool resumed = tty.resumed;
    tty.resized = 0;
    tty.resumed = 0;
    if (auto s = query_size(out_fd_)) size_ = *s;
    if (size_needed_ && !fits(size_)) wait_until_big_enough();
    front_valid_ = false; // a resize reflows the screen, a resume finds the shell's output on it
    if (screen_) {
        render(*screen_);
    } else if (resumed && !resume_text_.empty()) {
        // The shell wrote its lines meanwhile: the question again, on the line it left the cursor on.
        write_text(std::string(tty.at_line_start ? "" : "\r\n") + resume_text_);
    }
}

void Terminal::wait_until_big_enough() {
    std::string shown_notice;
    while (!fits(size_)) {
        const std::string notice = std::string(HOME_AND_CLEAR) + "The terminal has " + size_words(size_) + ".\r\n" +
                                   NEEDED + ".\r\nEnlarge it to go on, or press Ctrl-C to end.";
        if (notice != shown_notice) {
            write_out(notice);
            tty.at_line_start = 0;
            shown_notice = notice;
        }
        pollfd fds[2] = {{tty.wake_read, POLLIN, 0}, {in_fd_, 0, 0}}; // keys wait in the kernel
        if (::poll(fds, 2, SIZE_RECHECK_MS) < 0 && errno != EINTR)
            machine::fail(machine::EXIT_PLATFORM_ERROR, system_error("cannot wait"));
        if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) fail_hung_up("the terminal hung up");
        signals::take_news();
        if (tty.resumed) shown_notice.clear();
        tty.resized = 0;
        tty.resumed = 0;
        if (auto s = query_size(out_fd_)) size_ = *s;
    }
}

void Terminal::show_if_due() {
    if (flush_due_ns_ && screen_ && clock_.now_ns() >= *flush_due_ns_) render(*screen_);
}

void Terminal::changed(const machine::Screen& screen) {
    screen_ = &screen;
    // A due drawing goes out at the next key check or wait, so a character costs no clock reading;
    // the signals are taken at the port accesses, key checks and waits around it.
    if (!flush_due_ns_) flush_due_ns_ = clock_.now_ns() + FLUSH_INTERVAL_NS;
}

void Terminal::flush(const machine::Screen& screen) {
    screen_ = &screen;
    act_on_signals();
    render(screen);
}

void Terminal::render(const machine::Screen& s) {
    flush_due_ns_.reset();
    if (front_valid_ && s.generation() == shown_generation_) return;
    const int rows = shown_rows();
    std::string out;
    bool cells_written = false;

    bool model_blank = true;
    bool front_blank = true;
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= machine::Screen::COLS; ++c) {
            model_blank = model_blank && s.at(c, r) == ' ';
            front_blank = front_blank && front_[r - 1][c - 1] == ' ';
        }
    }
    if (!front_valid_ || (model_blank && !front_blank)) {
        out += HOME_AND_CLEAR;
        for (auto& row : front_) row.fill(' ');
        front_valid_ = true;
        front_col_ = front_row_ = 1;
        cells_written = true;
    }

    // Where the terminal's cursor is; unknown after a character in the last column, where
    // terminals differ on when they wrap.
    int col = front_col_;
    int row = front_row_;
    bool known = true;
    for (int r = 1; r <= rows; ++r) {
        auto& front = front_[r - 1];
        auto differs = [&](int c) { return s.at(c, r) != front[c - 1]; };
        for (int c = 1; c <= machine::Screen::COLS; ++c) {
            if (!differs(c)) continue;
            int end = c;
            for (int j = c + 1; j <= machine::Screen::COLS && j - end <= MAX_GAP_CELLS; ++j) {
                if (differs(j)) end = j;
            }
            if (!(known && row == r && col == c)) append_move(out, c, r);
            for (int k = c; k <= end; ++k) {
                out += shown(s.at(k, r));
                front[k - 1] = s.at(k, r);
            }
            cells_written = true;
            known = end < machine::Screen::COLS;
            col = end + 1;
            row = r;
            c = end;
        }
    }

    const int target_col = s.cursor_col();
    const int target_row = s.cursor_row() < rows ? s.cursor_row() : rows;
    if (!(known && row == target_row && col == target_col)) append_move(out, target_col, target_row);
    front_col_ = target_col;
    front_row_ = target_row;
    shown_generation_ = s.generation();
    if (out.empty()) return;
    if (cells_written) out = HIDE_CURSOR + out + SHOW_CURSOR; // no cursor flying over the screen
    write_out(out);
    tty.at_line_start = target_col == 1;
}

void Terminal::write_text(std::string_view bytes) {
    if (bytes.empty()) return;
    write_out(std::string(bytes));
    tty.at_line_start = bytes.back() == '\n' || bytes.back() == '\r';
}

void Terminal::write_out(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(out_fd_, bytes.data() + done, bytes.size() - done);
        ++writes_;
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            if (!restoring_ && tty.ending_signal) {
                front_valid_ = false;
                throw RunEnded{machine::exit_status_for_signal(tty.ending_signal)};
            }
            continue;
        }
        if (n < 0 && errno == EAGAIN) { // someone left the terminal non-blocking
            pollfd p{out_fd_, POLLOUT, 0};
            ::poll(&p, 1, OUTPUT_WAIT_MS);
            continue;
        }
        if (restoring_) return;
        front_valid_ = false;
        fail_hung_up(n < 0 ? system_error("the terminal hung up (writing)") : "the terminal hung up");
    }
}

void Terminal::pump(int64_t timeout_ns, bool take_input) {
    // A negative descriptor is not watched: input left in the kernel waits there.
    pollfd fds[2] = {{take_input ? in_fd_ : -1, POLLIN, 0}, {tty.wake_read, POLLIN, 0}};
    int n;
    if (timeout_ns == 0) {
        // The look of every key check, a little cheaper than ppoll. It watches the keys alone: what
        // the wake pipe would say, the handlers' flag has said already.
        n = ::poll(fds, 1, 0);
    } else {
        timespec timeout{};
        timeout.tv_sec = static_cast<time_t>(timeout_ns / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(timeout_ns % 1'000'000'000);
        n = ::ppoll(fds, 2, timeout_ns < 0 ? nullptr : &timeout, nullptr);
    }
    if (n < 0 && errno != EINTR) machine::fail(machine::EXIT_PLATFORM_ERROR, system_error("cannot wait for keys"));
    if (n > 0 && (fds[0].revents & POLLIN)) {
        uint8_t buffer[READ_CHUNK_BYTES];
        const ssize_t got = ::read(in_fd_, buffer, sizeof buffer);
        if (got > 0) {
            keys_.feed(std::span<const uint8_t>(buffer, static_cast<size_t>(got)), clock_.now_ns());
        } else if (got == 0) {
            fail_hung_up("end of input on the terminal");
        } else if (errno != EINTR && errno != EAGAIN) {
            fail_hung_up(system_error("the terminal hung up (reading)"));
        }
    } else if (n > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
        fail_hung_up("the terminal hung up");
    }
    if (keys_.held_bytes() > 0) keys_.expire(clock_.now_ns()); // no clock read for a key check with nothing held
}

bool Terminal::available() {
    service();
    if (keys_.has_code()) return true;
    pump(0);
    return keys_.has_code();
}

int Terminal::read() {
    service();
    while (!keys_.has_code()) {
        if (screen_) render(*screen_); // everything shown before the wait
        int64_t timeout_ns = -1;
        if (auto deadline = keys_.deadline_ns()) {
            const uint64_t now = clock_.now_ns();
            timeout_ns = *deadline <= now ? 0 : static_cast<int64_t>(*deadline - now);
        }
        pump(timeout_ns);
        service();
    }
    return keys_.pop();
}

bool Terminal::take_if_next(int code, uint64_t within_ns) {
    const uint64_t deadline = clock_.now_ns() + within_ns;
    for (;;) {
        service();
        if (keys_.has_code()) {
            if (keys_.front() != code) return false;
            keys_.pop();
            return true;
        }
        const uint64_t now = clock_.now_ns();
        if (now >= deadline) return false;
        pump(static_cast<int64_t>(deadline - now));
    }
}

bool Terminal::discard_input() {
    int pending = 0;
    const bool kernel_held = ioctl(in_fd_, FIONREAD, &pending) == 0 && pending > 0;
    const bool taken_in = keys_.has_code() || keys_.held_bytes() > 0;
    tcflush(in_fd_, TCIFLUSH);
    keys_.clear();
    return kernel_held || taken_in;
}

void Terminal::wait_until_ns(uint64_t deadline_ns) {
    for (;;) {
        service(); // a Ctrl-C or a resize during the delay is acted on here
        const uint64_t now = clock_.now_ns();
        const uint64_t left = deadline_ns > now ? deadline_ns - now : 0;
        const uint64_t exact_part = EXACT_WAIT_NS + left / POLL_SLACK_DIVISOR;
        if (left <= exact_part) break;
        // A key that comes is taken, and dated, at once; beyond a full queue the rest waits in the
        // kernel, as it would with nobody reading.
        pump(static_cast<int64_t>(left - exact_part), keys_.queued_codes() < MAX_QUEUED_CODES);
    }
    clock_.wait_until_ns(deadline_ns);
    service();
}

} // namespace host
