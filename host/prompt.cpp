// SPDX-License-Identifier: GPL-2.0-or-later
// Questions at the terminal: a line editor over the program's own terminal and key decoder.
#include "prompt.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "backend.h"
#include "format.h"
#include "keys.h"
#include "run.h"
#include "utf8.h"

namespace host {
namespace {

constexpr int ENTER_CODE = '\r';
constexpr int LINE_FEED_CODE = '\n'; // Ctrl-Enter, and a scanner set to end with LF
constexpr int TAB_CODE = '\t';       // a scanner set to end with Tab
// A scanner that ends with CR LF sends the LF at once: the CR's line is ended by both.
constexpr uint64_t LINE_FEED_AFTER_CR_NS = 100'000'000; // 100 ms
constexpr int BACKSPACE_CODE = 8;
constexpr int DEL_CODE = 0x7F; // Ctrl-Backspace
constexpr int ESC_CODE = 27;
constexpr int EXTENDED_CODE = 0; // a function or cursor key: its scan code follows
constexpr char BELL[] = "\a";
constexpr char RUB_OUT[] = "\b \b";
constexpr char ALTERNATE_SCREEN_ON[] = "\x1b[?1049h";
constexpr char ALTERNATE_SCREEN_OFF[] = "\x1b[?1049l";
constexpr char ALTERNATE_SCREEN_OFF_AND_CURSOR[] = "\x1b[?25h\x1b[?1049l\r";
constexpr char HOME_AND_CLEAR[] = "\x1b[H\x1b[2J";
constexpr char HIDE_CURSOR[] = "\x1b[?25l";
constexpr char SHOW_CURSOR[] = "\x1b[?25h";
constexpr char PLAIN[] = "\x1b[m";

bool term_starts(const char* prefix) {
    const char* term = std::getenv("TERM");
    return term && std::strncmp(term, prefix, std::strlen(prefix)) == 0;
}

// The rows as one text, each but the last ended with `newline`, the painted ones in their colour.
std::string drawn(const FullScreen& screen, const char* newline) {
    std::string out;
    for (size_t i = 0; i < screen.rows.size(); ++i) {
        const bool painted = std::find(screen.painted.begin(), screen.painted.end(), i) != screen.painted.end();
        std::string row = text::printable(screen.rows[i]);
        // The parts in colours of their own, from the last so that the first bytes stay where they were.
        if (!painted && row == screen.rows[i]) {
            for (auto p = screen.paints.rbegin(); p != screen.paints.rend(); ++p) {
                if (p->row != i || p->first >= row.size() || p->length == 0) continue;
                const size_t end = std::min(row.size(), p->first + p->length);
                row.insert(end, PLAIN);
                row.insert(p->first, "\x1b[" + p->colour + "m");
            }
        }
        out += painted && !row.empty() ? "\x1b[" + screen.colour + "m" + row + PLAIN : row;
        if (i + 1 < screen.rows.size()) out += newline;
    }
    if (screen.bell) out += BELL;
    return out;
}

// The Unicode character behind each code page 437 code from 0x80 up, as the key decoder gives it.
const std::array<uint32_t, 128>& code_page_characters() {
    static const std::array<uint32_t, 128> table = [] {
        std::array<uint32_t, 128> t{};
        // Code page 437 draws from Latin-1, Greek, the arrows and box drawing: all below U+2600.
        for (uint32_t cp = 0x80; cp < 0x2600; ++cp) {
            const uint8_t code = keys::code_page_437(cp);
            if (code >= 0x80 && t[code - 0x80] == 0) t[code - 0x80] = cp;
        }
        return t;
    }();
    return table;
}

std::string utf8(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | cp >> 6);
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | cp >> 12);
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | cp >> 18);
        s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// The character a key types: `character` as the terminal sent it where there is one (a key outside
// ASCII), else the code's own; nothing for a code that types none.
std::optional<uint32_t> typed(int code, uint32_t character) {
    if (character != 0) return character;
    if (code >= 0x20 && code < 0x7F) return static_cast<uint32_t>(code);
    if (code >= 0x80 && code <= 0xFF) {
        if (const uint32_t cp = code_page_characters()[static_cast<size_t>(code - 0x80)]) return cp;
    }
    return std::nullopt;
}

// Where the last character of `line` starts.
size_t last_character_start(const std::string& line) {
    size_t at = line.size();
    while (at > 0 && (static_cast<uint8_t>(line[at - 1]) & 0xC0) == 0x80) --at;
    return at > 0 ? at - 1 : 0;
}

// What takes the last character of `line` off the screen, the cursor after the one before it: its
// columns rubbed out, or, for a mark drawn over the character before it, that character drawn again.
std::string rub_out(const std::string& line) {
    const size_t start = last_character_start(line);
    const int width = text::display_width(text::utf8_char(std::string_view(line).substr(start)).code_point);
    if (width == 2) return "\b\b  \b\b";
    if (width == 1) return RUB_OUT;
    const std::string before = line.substr(0, start);
    if (before.empty()) return "";
    const std::string base = before.substr(last_character_start(before));
    const std::string back(text::display_width(base), '\b');
    return back + base;
}

} // namespace

TerminalPrompt::TerminalPrompt(int in_fd, int out_fd) : terminal_(in_fd, out_fd, clock_) {
    terminal_.set_size_needed(false); // a question takes one line of any terminal
}

TerminalPrompt::~TerminalPrompt() { terminal_.restore(); }

void TerminalPrompt::write(std::string_view text) { terminal_.write_text(text); }

int TerminalPrompt::read_key() {
    const int code = terminal_.read();
    if (code == EXTENDED_CODE) terminal_.read(); // the scan code
    return code;
}

std::optional<std::string> TerminalPrompt::read_line(std::string_view prompt) {
    // What was typed before the question was there answers nothing.
    terminal_.discard_input();
    write(prompt);
    std::string line;
    // The question again after a suspend, with what was typed so far.
    struct Resume {
        Terminal& terminal;
        ~Resume() { terminal.set_resume_text({}); }
    } resume{terminal_};
    for (;;) {
        terminal_.set_resume_text(screen_shown_ + std::string(prompt) + line);
        const int code = terminal_.read();
        if (code == ESC_CODE) {
            write("\r\n");
            return std::nullopt;
        }
        if (code == ENTER_CODE || code == LINE_FEED_CODE || code == TAB_CODE) {
            if (code == ENTER_CODE) terminal_.take_if_next(LINE_FEED_CODE, LINE_FEED_AFTER_CR_NS);
            write("\r\n");
            return line;
        }
        if (code == EXTENDED_CODE) {
            terminal_.read(); // its scan code: a function or cursor key types nothing
            continue;
        }
        if (code == BACKSPACE_CODE || code == DEL_CODE) {
            if (line.empty()) continue;
            write(rub_out(line));
            line.erase(last_character_start(line)); // the last character, continuation bytes and all
            continue;
        }
        const std::optional<uint32_t> character = typed(code, terminal_.last_character());
        if (!character) continue;
        // A format character (zero-width, a bidirectional override) would make the line look like
        // another, and reorder what the terminal shows after it: refused as it is typed.
        const std::string bytes = utf8(*character);
        if (text::is_format(*character) || line.size() + bytes.size() > MAX_LINE_BYTES) {
            write(BELL);
            continue;
        }
        line += bytes;
        write(bytes);
    }
}

int TerminalPrompt::run_program(machine::Bus& bus, machine::ServiceListener* listener, machine::KeySource& keys,
                                int (*program)(void), bool& typed) {
    const int status = run_with_turns(terminal_, bus, listener, keys, program);
    typed = terminal_.discard_input();
    return status;
}

bool TerminalPrompt::discard_input() { return terminal_.discard_input(); }

void TerminalPrompt::show_screen(const FullScreen& screen) {
    std::string out;
    if (!alternate_screen_ && !term_starts("linux")) {
        out += ALTERNATE_SCREEN_ON;
        alternate_screen_ = true;
        terminal_.set_leave_text(ALTERNATE_SCREEN_OFF_AND_CURSOR); // however the session ends
    }
    screen_shown_ = HOME_AND_CLEAR + drawn(screen, "\r\n") + "\r\n";
    write(out + screen_shown_);
}

void TerminalPrompt::clear_screen() {
    screen_shown_.clear();
    write(HOME_AND_CLEAR);
}

int TerminalPrompt::run(const std::function<int(TerminalPrompt&)>& ask) {
    machine::set_fail_handler(end_on_failure);
    int status = machine::EXIT_PLATFORM_ERROR;
    try {
        status = ask(*this);
    } catch (const RunEnded& ended) {
        status = ended.status; // a platform error's message is out, on a terminal given back
    }
    terminal_.restore();
    machine::set_fail_handler(nullptr);
    return status;
}

namespace {

void write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (!(n < 0 && errno == EINTR)) {
            return;
        }
    }
}

} // namespace

std::optional<TerminalSize> full_screen_size(int fd) {
    if (!isatty(fd) || term_starts("dumb")) return std::nullopt;
    const TerminalFacts facts = terminal_facts(fd, fd);
    if (facts.size.cols <= 0 || facts.size.rows <= 0) return std::nullopt;
    return facts.size;
}

void show_full_screen(const FullScreen& screen, int in_fd, int out_fd, bool wait) {
    if (!wait || !isatty(in_fd)) {
        // Output as it is set (a newline goes to the next line's start): the screen stays.
        write_all(out_fd, std::string(HOME_AND_CLEAR) + drawn(screen, "\n") + "\n");
        return;
    }
    const bool linux_console = term_starts("linux"); // it has no alternate screen
    try {
        TerminalPrompt prompt(in_fd, out_fd);
        prompt.run([&](TerminalPrompt& p) {
            p.write(std::string(linux_console ? "" : ALTERNATE_SCREEN_ON) + HIDE_CURSOR + HOME_AND_CLEAR +
                    drawn(screen, "\r\n"));
            // The screen as found, however the wait ends: the key, a signal, a hang-up.
            struct GiveBack {
                TerminalPrompt& p;
                const FullScreen& screen;
                bool linux_console;
                ~GiveBack() {
                    std::string back = SHOW_CURSOR;
                    if (linux_console) {
                        back += HOME_AND_CLEAR;
                        for (const std::string& line : screen.after) back += text::printable(line) + "\r\n";
                    } else {
                        back += std::string(ALTERNATE_SCREEN_OFF) + "\r";
                    }
                    try {
                        p.write(back);
                    } catch (...) {
                        // The terminal went away: nothing to give back.
                    }
                }
            } give_back{p, screen, linux_console};
            p.read_key();
            return 0;
        });
    } catch (const std::exception&) {
        // A terminal that cannot be taken over keeps what was written on it.
    }
}

} // namespace host
