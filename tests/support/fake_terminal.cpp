// SPDX-License-Identifier: GPL-2.0-or-later
// A terminal on a pseudo terminal that behaves as one emulator does: it answers the questions that
// emulator answers, reads what it misreads as that emulator misreads it, sends its keys' bytes in
// the keypad mode it is in, and keeps a screen and a cursor. For the emulators that cannot run here
// (Konsole, kitty) and as a replay of st's, xterm's and rxvt-unicode's, as they were seen under Xvfb.
//
// usage: fake_terminal PERSONA REPORT STEP... -- COMMAND [ARG...]
//   PERSONA  konsole | st | kitty | kitty-flags-left-on | xterm | xterm-modifyotherkeys-left-on |
//            xterm-late (xterm answering each question LATE_ANSWER_MS after it came) | rxvt-unicode
//   STEP     wait:TEXT (until the screen shows TEXT), key:NAME (Delete Insert Up Home Escape Ctrl-C,
//            the keypad's KP_Insert KP_End KP_Down KP_Next KP_Left KP_Begin KP_Right KP_Home KP_Up
//            KP_Prior KP_Delete, Num_Lock, which toggles NumLock (off at the start, as on an X
//            server), or one character), sleep:MS
// REPORT gets the screen's rows, "cursor ROW COL" (1-based) once the command has ended, "status N",
// and a line "wrong: ..." for every sequence that emulator does not have or misreads, and for a
// start-up question asked after the time the program gives all of them together had run out.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int COLS = 80;
constexpr int ROWS = 25;
constexpr int STEP_TIMEOUT_MS = 10'000;
constexpr int KEY_GAP_MS = 100; // more than the ESC timeout, so that no two keys make one
// How long the xterm-late persona takes to answer: less than the program's wait for all the
// start-up's rounds, more than half of it, so that a second round's answer always comes too late.
constexpr int LATE_ANSWER_MS = 150;
// The program's wait for the answers to all its start-up questions together (vantrok(1) KEYS).
constexpr int QUESTIONS_WAIT_MS = 200;

using Clock = std::chrono::steady_clock;

// The keypad's keys by their X names with NumLock off, and what each types with NumLock on.
constexpr const char* KEYPAD_NAMES[] = {"KP_Insert", "KP_End",  "KP_Down", "KP_Next",  "KP_Left",  "KP_Begin",
                                        "KP_Right",  "KP_Home", "KP_Up",   "KP_Prior", "KP_Delete"};
constexpr char KEYPAD_NUMLOCK_ON[] = "0123456789.";
// What each sends with NumLock off in keypad transmit mode (smkx: cursor keys and keypad in
// application mode), in the order of KEYPAD_NAMES.
using KeypadBytes = std::array<const char*, std::size(KEYPAD_NAMES)>;
constexpr KeypadBytes XTERM_KEYPAD = {"\x1b[2~", "\x1bOF", "\x1bOB", "\x1b[6~", "\x1bOD", "\x1bOE",
                                      "\x1bOC",  "\x1bOH", "\x1bOA", "\x1b[5~", "\x1b[3~"};
constexpr KeypadBytes ST_KEYPAD = {"\x1b[2~", "\x1b[4~", "\x1bOr", "\x1b[6~", "\x1bOt", "\x1b[E",
                                   "\x1bOv",  "\x1b[1~", "\x1bOx", "\x1b[5~", "\x1b[3~"};
constexpr KeypadBytes RXVT_KEYPAD = {"\x1bOp", "\x1bOq", "\x1bOr", "\x1bOs", "\x1bOt", "\x1bOu",
                                     "\x1bOv", "\x1bOw", "\x1bOx", "\x1bOy", "\x1bOn"};

struct Persona {
    std::string name;
    std::string device_attributes; // its answer to CSI c
    bool kitty = false;            // has kitty's keyboard protocol
    int kitty_flags = 0;
    bool decrqm = false;                 // answers DECRQM
    bool alt_modes = false;              // has modes 1036 and 1039 (xterm's)
    int modify_other_keys = -1;          // answers XTQMODKEYS with this, -1: has it not
    bool st_keys = false;                // st's Delete and Insert outside keypad transmit mode
    bool pop_restores_cursor = false;    // Konsole reads CSI < u as "restore the cursor"
    bool logs_questions = false;         // st logs a question it does not know; Konsole ignores it
    int answer_delay_ms = 0;             // how long it takes to answer a question
    const KeypadBytes* keypad = nullptr; // its keypad with NumLock off, where replayed
};

Persona persona(const std::string& name) {
    Persona p;
    p.name = name;
    if (name == "konsole") {
        p.device_attributes = "\x1b[?62;c";
        p.pop_restores_cursor = true;
    } else if (name == "st") {
        p.device_attributes = "\x1b[?6c";
        p.st_keys = true;
        p.logs_questions = true;
        p.keypad = &ST_KEYPAD;
    } else if (name == "kitty" || name == "kitty-flags-left-on") {
        p.device_attributes = "\x1b[?62;c";
        p.kitty = true;
        p.kitty_flags = name == "kitty" ? 0 : 5;
        p.decrqm = true;
    } else if (name == "xterm" || name == "xterm-modifyotherkeys-left-on" || name == "xterm-late") {
        p.device_attributes = "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";
        p.decrqm = true;
        p.alt_modes = true;
        p.modify_other_keys = name == "xterm-modifyotherkeys-left-on" ? 2 : 0;
        p.answer_delay_ms = name == "xterm-late" ? LATE_ANSWER_MS : 0;
        p.keypad = &XTERM_KEYPAD;
    } else if (name == "rxvt-unicode") {
        // As 9.30 was seen: a VT100 with options by its DA, no answer to kitty's question or to
        // XTQMODKEYS, and DECRQM answered with 1036 and 1039 not recognised.
        p.device_attributes = "\x1b[?1;2c";
        p.decrqm = true;
        p.keypad = &RXVT_KEYPAD;
    } else {
        std::fprintf(stderr, "fake_terminal: no such terminal: %s\n", name.c_str());
        std::exit(64);
    }
    return p;
}

// The private modes every one of these terminals has (cursor keys, cursor shown, mouse, focus and
// paste reports).
const std::set<int> COMMON_MODES = {1, 25, 1000, 1002, 1003, 1004, 1005, 1006, 1015, 2004};

class Emulator {
public:
    explicit Emulator(Persona p) : p_(std::move(p)) { clear(); }

    // Reads what the program sent at `now`; its answers fall due after the persona's delay.
    void feed(const char* bytes, size_t n, Clock::time_point now) {
        now_ = now;
        for (size_t i = 0; i < n; ++i) byte(static_cast<uint8_t>(bytes[i]));
    }
    // When the next answer falls due, if one waits.
    std::optional<Clock::time_point> next_answer_due() const {
        if (pending_.empty()) return std::nullopt;
        return pending_.front().due;
    }
    // The answers due by `now`, to be sent now.
    std::string answers_due(Clock::time_point now) {
        std::string out;
        while (!pending_.empty() && pending_.front().due <= now) {
            if (pending_.front().start_up && first_question_ &&
                now - *first_question_ >= std::chrono::milliseconds(QUESTIONS_WAIT_MS)) {
                answered_after_the_wait_ = true;
            }
            out += pending_.front().bytes;
            pending_.pop_front();
        }
        return out;
    }

    std::string key(const std::string& name) {
        const bool app_cursor = modes_.count(1) != 0;
        if (name == "Num_Lock") {
            num_lock_ = !num_lock_;
            return "";
        }
        for (size_t i = 0; i < std::size(KEYPAD_NAMES); ++i) {
            if (name != KEYPAD_NAMES[i]) continue;
            if (num_lock_) return std::string(1, KEYPAD_NUMLOCK_ON[i]);
            if (!p_.keypad) wrong_.push_back("the keypad, which this replay does not have");
            if (!keypad_transmit_ || !app_cursor)
                wrong_.push_back(name + " outside keypad transmit mode, not replayed");
            return p_.keypad ? (*p_.keypad)[i] : "";
        }
        if (name == "Delete") return p_.st_keys && !keypad_transmit_ ? "\x1b[P" : "\x1b[3~";
        if (name == "Insert") return p_.st_keys && !keypad_transmit_ ? "\x1b[4h" : "\x1b[2~";
        if (name == "Up") return app_cursor ? "\x1bOA" : "\x1b[A";
        if (name == "Home") return app_cursor ? "\x1bOH" : "\x1b[H";
        if (name == "Escape") return "\x1b";
        if (name == "Ctrl-C") return "\x03";
        return name;
    }

    // Searches row by row, so a text that wraps from one row to the next is not found.
    bool shows(const std::string& text) const {
        for (const auto& row : cells_) {
            if (std::string(row.data(), COLS).find(text) != std::string::npos) return true;
        }
        return false;
    }

    void report(std::ostream& out) const {
        for (const auto& row : cells_) {
            std::string r(row.data(), COLS);
            // In a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
            // row is erased and an empty line is written.
            r.erase(r.find_last_not_of(' ') + 1);
            out << r << '\n';
        }
        out << "cursor " << row_ + 1 << ' ' << col_ + 1 << '\n';
        // One entry per push that has not been popped: a program that cleans up after itself
        // leaves the stack empty.
        if (!kitty_stack_.empty()) out << "wrong: kitty's flags left pushed " << kitty_stack_.size() << " times\n";
        if (keypad_transmit_) out << "wrong: the keypad left in transmit mode\n";
        for (const std::string& w : wrong_) out << "wrong: " << w << '\n';
    }

private:
    void clear() {
        for (auto& row : cells_) row.fill(' ');
    }
    void line_feed() {
        if (row_ < ROWS - 1) {
            ++row_;
            return;
        }
        for (int r = 0; r < ROWS - 1; ++r) cells_[r] = cells_[r + 1];
        cells_[ROWS - 1].fill(' ');
    }
    void put(uint8_t b) {
        if (wrap_pending_) {
            col_ = 0;
            line_feed();
            wrap_pending_ = false;
        }
        cells_[row_][col_] = static_cast<char>(b);
        if (col_ == COLS - 1) {
            wrap_pending_ = true;
        } else {
            ++col_;
        }
    }
    void byte(uint8_t b) {
        if (state_ == State::Csi) {
            seq_ += static_cast<char>(b);
            if (b >= 0x40 && b <= 0x7E) {
                csi();
                state_ = State::Ground;
            } else if (seq_.size() > 64) {
                wrong_.push_back("an over-long sequence");
                state_ = State::Ground;
            }
            return;
        }
        if (state_ == State::Esc) {
            state_ = State::Ground;
            if (b == '[') {
                state_ = State::Csi;
                seq_.clear();
            } else if (b == '=') {
                keypad_transmit_ = true;
            } else if (b == '>') {
                keypad_transmit_ = false;
            } else if (b == '7') {
                saved_ = {row_, col_};
            } else if (b == '8') {
                row_ = saved_[0], col_ = saved_[1];
            } else {
                wrong_.push_back(std::string("ESC ") + static_cast<char>(b));
            }
            return;
        }
        if (b == 0x1B) {
            state_ = State::Esc;
        } else if (b == '\r') {
            col_ = 0;
            wrap_pending_ = false;
        } else if (b == '\n') {
            line_feed();
            wrap_pending_ = false;
        } else if (b == '\b') {
            if (col_ > 0) --col_;
            wrap_pending_ = false;
        } else if (b >= 0x20 && b < 0x7F) {
            put(b);
        } else {
            wrong_.push_back("control byte " + std::to_string(b));
        }
    }

    // An answer to a question, sent once the persona's delay has passed; `start_up`: to one of the
    // questions the program asks when it takes the terminal over.
    void answer(const std::string& bytes, bool start_up) {
        pending_.push_back({now_ + std::chrono::milliseconds(p_.answer_delay_ms), bytes, start_up});
    }
    // One of those questions came: after an answer sent once the program's wait was over, it is one
    // the program should not have asked.
    void start_up_question(const std::string& shown) {
        if (!first_question_) first_question_ = now_;
        if (answered_after_the_wait_ && !asked_too_late_) {
            asked_too_late_ = true;
            wrong_.push_back(shown + " asked after an answer that came " + std::to_string(QUESTIONS_WAIT_MS) +
                             " ms or more after the first question: the questions waited longer than that");
        }
    }

    void csi() {
        const std::string shown = "CSI " + seq_;
        char marker = 0;
        std::string body = seq_.substr(0, seq_.size() - 1);
        const char final = seq_.back();
        if (!body.empty() && std::strchr("<=>?", body[0])) {
            marker = body[0];
            body.erase(0, 1);
        }
        std::string intermediate;
        while (!body.empty() && body.back() >= 0x20 && body.back() <= 0x2F) {
            intermediate.insert(0, 1, body.back());
            body.pop_back();
        }
        std::vector<int> n;
        for (size_t at = 0; at <= body.size();) {
            const size_t semi = body.find(';', at);
            const std::string field = body.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
            n.push_back(field.empty() ? -1 : std::atoi(field.c_str()));
            if (semi == std::string::npos) break;
            at = semi + 1;
        }
        const int n0 = n.empty() ? -1 : n[0];
        const int n1 = n.size() > 1 ? n[1] : -1;
        auto nope = [&](const std::string& why) { wrong_.push_back(shown + ": " + why); };

        if (!marker && intermediate.empty()) {
            switch (final) {
            case 'H':
            case 'f':
                row_ = std::max(1, n0) - 1, col_ = std::max(1, n1) - 1;
                row_ = std::min(row_, ROWS - 1), col_ = std::min(col_, COLS - 1);
                wrap_pending_ = false;
                return;
            case 'J':
                if (n0 == 2) clear();
                return;
            case 'K':
                for (int c = col_; c < COLS; ++c) cells_[row_][c] = ' ';
                return;
            case 'm': return;
            case 'c':
                start_up_question(shown);
                answer(p_.device_attributes, true);
                return;
            case 'n':
                if (n0 == 6) answer("\x1b[" + std::to_string(row_ + 1) + ';' + std::to_string(col_ + 1) + 'R', false);
                return;
            case 's': saved_ = {row_, col_}; return;
            case 'u': row_ = saved_[0], col_ = saved_[1]; return;
            }
        }
        if (marker == '?' && intermediate.empty() && (final == 'h' || final == 'l')) {
            for (int mode : n) {
                const bool has = COMMON_MODES.count(mode) || (p_.alt_modes && (mode == 1036 || mode == 1039));
                if (!has) {
                    nope("mode " + std::to_string(mode) + " it does not have");
                    continue;
                }
                if (final == 'h') {
                    modes_.insert(mode);
                } else {
                    modes_.erase(mode);
                }
            }
            return;
        }
        if (marker == '?' && intermediate == "$" && final == 'p') {
            start_up_question(shown);
            if (!p_.decrqm) {
                if (p_.logs_questions) nope("DECRQM, which it has not and logs");
                return;
            }
            const bool has = COMMON_MODES.count(n0) || (p_.alt_modes && (n0 == 1036 || n0 == 1039));
            const int state = !has ? 0 : modes_.count(n0) ? 1 : 2;
            answer("\x1b[?" + std::to_string(n0) + ';' + std::to_string(state) + "$y", true);
            return;
        }
        if (final == 'u' && intermediate.empty() && (marker == '?' || marker == '>' || marker == '<')) {
            if (marker == '?') start_up_question(shown);
            if (p_.kitty) {
                if (marker == '?') answer("\x1b[?" + std::to_string(kitty_flags_) + 'u', true);
                if (marker == '>') {
                    kitty_stack_.push_back(kitty_flags_);
                    kitty_flags_ = std::max(0, n0);
                }
                if (marker == '<') {
                    if (kitty_stack_.empty()) return nope("a pop of flags never pushed");
                    kitty_flags_ = kitty_stack_.back();
                    kitty_stack_.pop_back();
                }
                return;
            }
            // Konsole and st read `CSI ? u` as "restore the cursor": the question is harmless only
            // before the screen is drawn, which is when it comes.
            if (marker == '?' && !drawn_after_questions()) {
                row_ = saved_[0], col_ = saved_[1];
                return;
            }
            if (marker == '<' && p_.pop_restores_cursor) row_ = saved_[0], col_ = saved_[1];
            return nope("kitty's keyboard protocol, which it has not");
        }
        if (marker == '>' && intermediate.empty() && final == 'm' && n0 == 4) {
            if (p_.modify_other_keys < 0) return nope("modifyOtherKeys, which it has not");
            p_.modify_other_keys = n1 < 0 ? 0 : n1;
            return;
        }
        if (marker == '?' && intermediate.empty() && final == 'm' && n0 == 4) {
            start_up_question(shown);
            if (p_.modify_other_keys < 0) return nope("XTQMODKEYS, which it has not (st underlines)");
            answer("\x1b[>4;" + std::to_string(p_.modify_other_keys) + 'm', true);
            return;
        }
        nope("not a sequence it has");
    }

    // Drawn means that some cell holds something other than a space, so a screen that has been
    // cleared counts as not drawn again.
    bool drawn_after_questions() const { return shows_anything(); }
    bool shows_anything() const {
        for (const auto& row : cells_) {
            for (char c : row) {
                if (c != ' ') return true;
            }
        }
        return false;
    }

    enum class State { Ground, Esc, Csi };
    Persona p_;
    std::array<std::array<char, COLS>, ROWS> cells_{};
    int row_ = 0, col_ = 0;
    bool wrap_pending_ = false;
    std::array<int, 2> saved_{0, 0};
    bool keypad_transmit_ = false;
    std::set<int> modes_;
    int kitty_flags_ = p_.kitty_flags;
    std::vector<int> kitty_stack_;
    State state_ = State::Ground;
    std::string seq_;
    std::vector<std::string> wrong_;
    bool num_lock_ = false;
    struct Pending {
        Clock::time_point due;
        std::string bytes;
        bool start_up;
    };
    std::deque<Pending> pending_;
    Clock::time_point now_{};
    std::optional<Clock::time_point> first_question_;
    bool answered_after_the_wait_ = false;
    bool asked_too_late_ = false;
};

// Reads what the program sent (waiting up to `ms`) and sends the answers that fall due meanwhile,
// as the emulator does; false at the program's end.
bool pump(int master, Emulator& e, int ms) {
    int wait_ms = ms;
    if (auto due = e.next_answer_due()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
        wait_ms = static_cast<int>(std::clamp<int64_t>(left, 0, ms));
    }
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, wait_ms) > 0) {
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) return false;
        e.feed(buffer, static_cast<size_t>(n), Clock::now());
    }
    const std::string answers = e.answers_due(Clock::now());
    if (!answers.empty() && write(master, answers.data(), answers.size()) < 0) return false;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int dashes = 1;
    while (dashes < argc && std::strcmp(argv[dashes], "--") != 0) ++dashes;
    // Without a "--" the search stops at argc, and with nothing after it at argc - 1. Both are
    // refused, so argv[dashes + 1] is a real argument further down.
    if (argc < 4 || dashes >= argc - 1) {
        std::fprintf(stderr, "usage: fake_terminal PERSONA REPORT STEP... -- COMMAND [ARG...]\n");
        return 64;
    }
    Emulator e(persona(argv[1]));
    const std::string report_path = argv[2];

    // Passed to forkpty so that the command finds the 80 by 25 size from its first moment and
    // needs no resize.
    winsize ws{};
    ws.ws_col = COLS;
    ws.ws_row = ROWS;
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, &ws);
    if (child < 0) {
        std::perror("forkpty");
        return 70;
    }
    if (child == 0) {
        // The same TERM for every persona: the command can tell them apart by their answers, not
        // by this name.
        setenv("TERM", "xterm-256color", 1);
        execvp(argv[dashes + 1], argv + dashes + 1);
        std::perror("exec");
        // Reached only if exec failed. _exit skips the exit handlers and stdio buffers copied from
        // the parent. The perror text goes to the pseudo terminal and so shows up on the reported
        // screen.
        _exit(127);
    }

    bool alive = true;
    std::string failed;
    // Stops at the first step that fails, or when the pseudo terminal closes. The steps left over
    // are skipped, and the report is still written.
    for (int i = 3; i < dashes && alive && failed.empty(); ++i) {
        const std::string step = argv[i];
        const size_t colon = step.find(':');
        const std::string what = step.substr(0, colon);
        // Split at the first colon only, so wait:a:b waits for "a:b".
        const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
        if (what == "wait") {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(STEP_TIMEOUT_MS);
            while (alive && !e.shows(arg) && std::chrono::steady_clock::now() < until) alive = pump(master, e, 50);
            // Looks at the screen once more instead of trusting the reason the loop ended: the
            // text may have come with the last bytes before the command closed the terminal.
            if (!e.shows(arg)) failed = "the screen never showed \"" + arg + "\"";
        } else if (what == "key") {
            const std::string bytes = e.key(arg);
            if (write(master, bytes.data(), bytes.size()) < 0) alive = false;
            // Keeps reading and answering during the gap. A plain sleep would leave the program's
            // questions unanswered and could block it on a full terminal buffer.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(KEY_GAP_MS);
            while (alive && std::chrono::steady_clock::now() < until) alive = pump(master, e, 10);
        } else if (what == "sleep") {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(arg.c_str()));
            while (alive && std::chrono::steady_clock::now() < until) alive = pump(master, e, 10);
        } else {
            failed = "no such step: " + step;
        }
    }
    // The command's end: all it sent read, then its status.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(STEP_TIMEOUT_MS);
    int status = -1;
    while (std::chrono::steady_clock::now() < until) {
        if (alive) alive = pump(master, e, 20);
        // Polls while output may still come. Once the terminal has closed there is nothing left to
        // read, so it waits for the child without a limit.
        if (waitpid(child, &status, alive ? WNOHANG : 0) == child) break;
        // Keeps -1 as the mark for "not ended yet", which the code after the loop tests.
        status = -1;
    }
    // The child may be gone while its last output is still unread. This reads on for about a
    // second at most when nothing comes (20 times 50 ms) and stops early when the terminal closes.
    for (int i = 0; alive && i < 20; ++i) alive = pump(master, e, 50); // what is left after the end
    if (status == -1) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        // An earlier failure is kept, since a step that failed is usually why the command is still
        // running.
        failed += failed.empty() ? "the command did not end" : "";
    }

    std::ofstream out(report_path);
    e.report(out);
    // A command ended by a signal is reported as 128 plus the signal number, as shells do. For one
    // that had to be killed above, status is still -1, which on Linux comes out as 128 + 127 =
    // 255.
    out << "status " << (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) << '\n';
    if (!failed.empty()) out << "wrong: " << failed << '\n';
    // Ends with 0 even when something went wrong in the run. The result is in the report, so a
    // caller has to look there for "wrong:" lines and the status.
    return 0;
}
