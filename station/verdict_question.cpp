// SPDX-License-Identifier: GPL-2.0-or-later
// The operator's verdict through the program's services, and the loopback's verdict in large letters.
#include "verdict_question.h"

#include <unistd.h>

#include "conio.h"
#include "prompt.h"
#include "vocabulary.h"

namespace station {
namespace {

constexpr int KEY_ESC_CODE = 27;
constexpr int EXTENDED_CODE = 0; // a function or cursor key: its scan code follows

} // namespace

void VerdictQuestion::on_test_begin(int key, uint16_t base, uint16_t) {
    key_ = key;
    base_ = base;
}

int VerdictQuestion::question_row(const machine::Screen& screen) {
    const auto blank = [&](int row) {
        for (int col = 1; col <= machine::Screen::COLS; ++col) {
            if (screen.at(col, row) != ' ') return false;
        }
        return true;
    };
    int lowest = 0;
    for (int row = 1; row <= host::MIN_ROWS; ++row) {
        if (!blank(row)) lowest = row;
    }
    for (int row = lowest + 2; row <= host::MIN_ROWS; ++row) {
        if (blank(row)) return row;
    }
    for (int row = host::MIN_ROWS; row >= 1; --row) {
        if (blank(row)) return row;
    }
    return host::MIN_ROWS;
}

void VerdictQuestion::on_test_end() {
    const int key = key_;
    key_ = 0;
    if (!vocabulary::is_judged_key(key) || base_ == 0) return;
    gotoxy(1, question_row(machine::screen()));
    cputs(QUESTION);
    for (;;) {
        const int code = getch();
        switch (code) {
        case 'P':
        case 'p': record_.set_operator_verdict(Record::OperatorVerdict::Pass); return;
        case 'F':
        case 'f': record_.set_operator_verdict(Record::OperatorVerdict::Fail); return;
        case KEY_ESC_CODE: return;
        case EXTENDED_CODE: getch(); break; // its scan code: no answer
        default: break;
        }
    }
}

// ---- the loopback's verdict in large letters ------------------------------------------------------

namespace {

constexpr int GLYPH_COLS = 5;
constexpr int GLYPH_ROWS = 7;
constexpr int WORD_LETTERS = 4;
constexpr int MIN_LETTER_COLS = 3;                                         // a letter thinned further is not read
constexpr int WORD_UNITS = WORD_LETTERS * GLYPH_COLS + (WORD_LETTERS - 1); // a column apart
constexpr char INK = '#';

struct Glyph {
    char letter;
    const char* rows[GLYPH_ROWS];
};

// clang-format off
constexpr Glyph GLYPHS[] = {
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'I', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
};
// clang-format on

// The letter's glyph; null for a letter without one.
const Glyph* glyph(char letter) {
    for (const Glyph& g : GLYPHS) {
        if (g.letter == letter) return &g;
    }
    return nullptr;
}

// Whether the unit at `unit` (0..large_word_cols(word)-1) of glyph row `row` of the word is inked;
// a space is a blank letter.
bool inked(std::string_view word, int unit, int row) {
    const int letter = unit / (GLYPH_COLS + 1);
    const int col = unit % (GLYPH_COLS + 1);
    if (col == GLYPH_COLS) return false; // the gap
    const Glyph* g = glyph(word[static_cast<size_t>(letter)]);
    return g && g->rows[row][col] == '#';
}

// `text` cut into rows of at most `width` bytes (the lines are ASCII), at a space where there is one.
void wrap_into(std::vector<std::string>& rows, const std::string& text, size_t width) {
    std::string rest = text;
    while (rest.size() > width) {
        size_t cut = rest.rfind(' ', width);
        if (cut == std::string::npos || cut == 0) cut = width;
        rows.push_back(rest.substr(0, cut));
        rest = rest.substr(cut);
        if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    }
    rows.push_back(rest);
}

constexpr char KEY_REQUEST[] = "Press any key";

} // namespace

int large_word_cols(std::string_view word) {
    return word.empty() ? 0 : static_cast<int>(word.size()) * (GLYPH_COLS + 1) - 1;
}

std::optional<std::vector<std::string>> large_word(std::string_view word, int cols, int rows) {
    for (const char c : word) {
        if (c != ' ' && !glyph(c)) return std::nullopt;
    }
    const int units = large_word_cols(word);
    const int letters = static_cast<int>(word.size());
    // Narrower than the letters: each letter's columns thinned alike, taken from the middle of each
    // part of the glyph (of five, 0 2 4 for three), a column between letters; below three a
    // letter is not read.
    const int thinned = letters > 0 ? (cols + 1) / letters - 1 : 0;
    if (cols < units && thinned < MIN_LETTER_COLS) return std::nullopt;
    std::vector<std::string> drawn;
    for (int y = 0; y < rows; ++y) {
        const int glyph_row = y * GLYPH_ROWS / rows;
        std::string row;
        if (cols >= units) {
            // Nearest-neighbour scaling of the word's units to the room there is.
            for (int x = 0; x < cols; ++x) row += inked(word, x * units / cols, glyph_row) ? INK : ' ';
        } else {
            for (int l = 0; l < letters; ++l) {
                if (l > 0) row += ' ';
                for (int x = 0; x < thinned; ++x) {
                    const int glyph_col = (2 * x + 1) * GLYPH_COLS / (2 * thinned);
                    row += inked(word, l * (GLYPH_COLS + 1) + glyph_col, glyph_row) ? INK : ' ';
                }
            }
        }
        const size_t end = row.find_last_not_of(' ');
        row.erase(end == std::string::npos ? 0 : end + 1);
        drawn.push_back(row);
    }
    return drawn;
}

std::vector<std::string> wrapped(const std::string& text, size_t width) {
    std::vector<std::string> rows;
    wrap_into(rows, text, width);
    return rows;
}

std::vector<std::string> verdict_screen(bool passed, const std::optional<std::string>& serial,
                                        const std::vector<std::string>& lines, host::TerminalSize size, bool waits) {
    const char* word = passed ? "PASS" : "FAIL";
    const size_t width = size.cols > 0 ? static_cast<size_t>(size.cols) : 80;
    const int rows = size.rows > 1 ? size.rows : 24;

    std::vector<std::string> text;
    wrap_into(text, "serial: " + (serial ? *serial : std::string("none given")), width);
    // The faults first: they are what a repair bench reads from a step away, and a failing card's
    // summary line, which lists every failing pin, could otherwise push them off the screen. The
    // summary follows as far as it fits; the terminal keeps every line in full after the verdict.
    for (size_t i = 1; i < lines.size(); ++i) wrap_into(text, lines[i], width);
    if (!lines.empty()) wrap_into(text, lines.front(), width);
    if (waits) text.push_back(KEY_REQUEST);
    // The letters keep at least their own height where the screen has it; the text gives way.
    const int room = rows - 1;
    const int most_text = room - 2 - GLYPH_ROWS;
    const size_t key_rows = waits ? 1 : 0;
    if (most_text >= 2 + static_cast<int>(key_rows) && static_cast<int>(text.size()) > most_text) {
        // As many as fit, a row that counts the rest, and the key's.
        const size_t kept = static_cast<size_t>(most_text) - 1 - key_rows;
        const size_t dropped = text.size() - key_rows - kept;
        std::vector<std::string> shorter(text.begin(), text.begin() + static_cast<long>(kept));
        shorter.push_back("(" + std::to_string(dropped) + " more lines, on the terminal after the verdict)");
        if (waits) shorter.push_back(KEY_REQUEST);
        text = std::move(shorter);
    }

    std::vector<std::string> screen;
    const int letters_rows = room - 2 - static_cast<int>(text.size()); // a row above, one below
    const int letters_cols = static_cast<int>(width) - 2;
    if (letters_rows >= GLYPH_ROWS / 2 && letters_cols >= WORD_UNITS) {
        screen.emplace_back();
        const std::vector<std::string> letters =
            large_word(word, letters_cols, letters_rows).value_or(std::vector<std::string>{});
        for (const std::string& row : letters) screen.push_back(row.empty() ? row : " " + row);
        screen.emplace_back();
    } else {
        screen.push_back(word); // no room for large letters: the word as it stands
    }
    screen.insert(screen.end(), text.begin(), text.end());
    if (static_cast<int>(screen.size()) > room) screen.resize(static_cast<size_t>(room));
    return screen;
}

void show_loopback_verdict(bool passed, const std::optional<std::string>& serial, const std::vector<std::string>& lines,
                           bool wait) {
    const std::optional<host::TerminalSize> size = host::full_screen_size(STDOUT_FILENO);
    if (!size) return;
    const bool waits = wait && host::is_terminal(STDIN_FILENO);
    host::FullScreen screen;
    screen.rows = verdict_screen(passed, serial, lines, *size, waits);
    // The letters' rows: those above the serial's.
    for (size_t i = 0; i < screen.rows.size() && screen.rows[i].rfind("serial: ", 0) != 0; ++i) {
        if (screen.rows[i].find(INK) != std::string::npos) screen.painted.push_back(i);
    }
    screen.colour = passed ? PASS_COLOUR : FAIL_COLOUR;
    screen.bell = !passed;
    screen.after = lines;
    show_full_screen(screen, STDIN_FILENO, STDOUT_FILENO, waits);
}

} // namespace station
