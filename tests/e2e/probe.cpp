// SPDX-License-Identifier: GPL-2.0-or-later
// A program for the end-to-end tests of the terminal: shows key codes, draws screens that test the
// renderer, and takes the exit paths the real program can take, on a bus with no card behind it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "backend.h"
#include "conio.h"
#include "dos.h"
#include "messages.h"
#include "run.h"

namespace {

constexpr int KEY_ESC = 27;
constexpr int KEY_CLEAR = 12; // Ctrl-L: start a new line of codes

const char* dump_path = nullptr;

// No card: every port is refused as the hardware back end refuses a port outside the card.
class NoCard final : public machine::Bus {
public:
    uint8_t in(uint16_t port) override { refuse(port); }
    void out(uint16_t port, uint8_t) override { refuse(port); }
    void int1a(REGS& regs) override {
        regs.h.ah = 0x81; // function not supported
        regs.x.cflag = 1;
    }

private:
    [[noreturn]] static void refuse(uint16_t port) {
        char message[64];
        std::snprintf(message, sizeof message, "port %04X refused: no card here", port);
        machine::fail(machine::EXIT_PLATFORM_ERROR, message);
    }
};

// The screen model as the tests compare it with the terminal: rows, then "cursor COL ROW".
void dump(const char* name) {
    if (!dump_path) return;
    std::ofstream out(std::string(dump_path) + "." + name);
    const machine::Screen& s = machine::screen();
    for (int r = 1; r <= machine::Screen::ROWS; ++r) out << s.row_trimmed(r) << '\n';
    out << "cursor " << s.cursor_col() << ' ' << s.cursor_row() << '\n';
}

// Key codes in hex, one key after another, until ESC twice; with a dump path, also one code a
// line in that file, for a terminal whose screen the test cannot read.
int keys(void) {
    std::FILE* log = dump_path ? std::fopen(dump_path, "w") : nullptr;
    if (dump_path && !log) machine::fail(machine::EXIT_PLATFORM_ERROR, std::string("cannot write ") + dump_path);
    clrscr();
    cputs("key codes; Ctrl-L starts again, ESC twice ends\n\r");
    cputs("codes:");
    int last = -1;
    for (;;) {
        const int c = getch();
        if (log) {
            std::fprintf(log, "%02X\n", c);
            std::fflush(log);
        }
        if (c == KEY_ESC && last == KEY_ESC) {
            if (log) std::fclose(log);
            return 0;
        }
        last = c;
        if (c == KEY_CLEAR) {
            clrscr();
            cputs("key codes; Ctrl-L starts again, ESC twice ends\n\r");
            cputs("codes:");
            last = -1;
            continue;
        }
        cprintf(" %02X", c);
    }
}

// Screens that a renderer gets wrong when it leans on the terminal's wrap or sends stale cells.
int render(void) {
    clrscr();
    for (int r = 1; r <= 4; ++r) {
        for (int c = 1; c <= 80; ++c) putch(static_cast<char>('a' + (r * 7 + c) % 26));
    }
    cputs("after the wrap\n\r");
    gotoxy(75, 8);
    cputs("0123456789ABCDEF"); // through column 80 and on into the next row
    gotoxy(80, 10);
    putch('Z');
    putch('Y');
    gotoxy(3, 12);
    cputs("down\ndown\n\rleft");
    dump("1");
    getch();

    gotoxy(10, 2);
    cputs("XYZ");
    gotoxy(40, 3);
    cputs("   ");
    gotoxy(1, 20);
    cputs("short");
    gotoxy(80, 23);
    putch('#');
    gotoxy(1, 24);
    for (int c = 1; c <= 80; ++c) putch('='); // the last change, and the cursor right after column 80
    dump("2");
    getch();

    gotoxy(1, 25);
    cputs("last row\n\rscrolled once\n\r");
    dump("3");
    getch();

    clrscr();
    gotoxy(30, 12);
    cputs("cleared");
    dump("4");
    getch();
    return 0;
}

// A loop that never waits, as the input monitor: a counter on one line until ESC.
int busy(void) {
    clrscr();
    cputs("busy; ESC ends\n\r");
    for (unsigned long n = 0;; ++n) {
        gotoxy(1, 3);
        cprintf("%10lu", n);
        if (kbhit() && getch() == KEY_ESC) return 0;
    }
}

// A loop that waits in delay, as the chip tests do.
int waits(void) {
    clrscr();
    cputs("waits; ESC ends\n\r");
    for (unsigned n = 0;; ++n) {
        gotoxy(1, 3);
        cprintf("%6u", n);
        delay(200);
        if (kbhit() && getch() == KEY_ESC) return 0;
    }
}

int port(void) {
    clrscr();
    cputs("touching a port");
    outportb(0x300, 1);
    return 0;
}

int internal_error(void) {
    clrscr();
    cputs("about to fail");
    throw std::runtime_error("the probe threw");
}

int crash(void) {
    clrscr();
    cputs("about to abort");
    std::abort();
}

// Ends with the cursor inside a line, as the menu does after ESC.
int mid_line(void) {
    clrscr();
    cputs("Choose:");
    return getch() == KEY_ESC ? 0 : 5;
}

struct Mode {
    const char* name;
    int (*program)(void);
};
// clang-format off
constexpr Mode MODES[] = {
    {"keys", keys}, {"render", render}, {"busy", busy}, {"waits", waits},
    {"port", port}, {"throw", internal_error}, {"abort", crash}, {"midline", mid_line},
};
// clang-format on

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s keys|render|busy|waits|port|throw|abort|midline [DUMP-PATH]\n", argv[0]);
        return 64;
    }
    if (argc > 2) dump_path = argv[2];
    for (const Mode& m : MODES) {
        if (std::strcmp(argv[1], m.name) == 0) {
            NoCard bus;
            if (auto why = host::terminal_refusal(STDIN_FILENO, STDOUT_FILENO)) {
                host::print_message(*why);
                return machine::EXIT_PLATFORM_ERROR;
            }
            host::TerminalSession session(bus, nullptr);
            return session.run(m.program);
        }
    }
    std::fprintf(stderr, "%s: unknown mode %s\n", argv[0], argv[1]);
    return 64;
}
