// SPDX-License-Identifier: GPL-2.0-or-later
// The operator's verdict through the program's services, and the loopback's verdict in large letters.
#include "verdict_question.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "conio.h"
#include "prompt.h"
#include "utf8.h"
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
    // Keys typed before the question is there (a key typed ahead with the ESC that ended the test)
    // answer nothing: taken and dropped, as a DOS program empties the keyboard before it asks.
    while (kbhit()) getch();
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
constexpr int GLYPH_ROWS = LARGE_WORD_ROWS;
constexpr int MIN_LETTER_COLS = 3; // a letter thinned further is not read
constexpr char INK = '#';

struct Glyph {
    char letter;
    const char* rows[GLYPH_ROWS];
};

// clang-format off
constexpr Glyph GLYPHS[] = {
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'I', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
};
// clang-format on

// The letter's glyph; null for a letter without one.
const Glyph* glyph(char letter) {
    for (const Glyph& g : GLYPHS) {
        if (g.letter == letter) return &g;
    }
    return nullptr;
}

// Whether the unit at `unit` (0..large_word_cols(word)-1) of glyph row `row` of the word is inked.
bool inked(std::string_view word, int unit, int row) {
    const int letter = unit / (GLYPH_COLS + 1);
    const int col = unit % (GLYPH_COLS + 1);
    if (col == GLYPH_COLS) return false; // the gap
    const Glyph* g = glyph(word[static_cast<size_t>(letter)]);
    return g && g->rows[row][col] == '#';
}

void append(std::vector<std::string>& rows, const std::vector<std::string>& more) {
    rows.insert(rows.end(), more.begin(), more.end());
}

} // namespace

const char* big_word(BigVerdict::Word word) {
    switch (word) {
    case BigVerdict::Word::Pass: return "PASS";
    case BigVerdict::Word::Fail: return "FAIL";
    case BigVerdict::Word::CheckFixture: return "CHECK FIXTURE";
    }
    return "FAIL";
}

int large_word_cols(std::string_view word) {
    return word.empty() ? 0 : static_cast<int>(word.size()) * (GLYPH_COLS + 1) - 1;
}

std::optional<std::vector<std::string>> large_word(std::string_view word, int cols, int rows) {
    for (const char c : word) {
        if (!glyph(c)) return std::nullopt;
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

int big_letter_rows(int room) {
    const int most = room - 2 - BIG_VERDICT_TEXT_ROWS; // a blank row above the letters, one below
    if (most >= GLYPH_ROWS) return most / GLYPH_ROWS * GLYPH_ROWS;
    return most;
}

std::vector<std::string> wrapped(const std::string& text, size_t width) {
    const std::string rest = text::printable(text);
    std::vector<std::string> rows;
    size_t start = 0;
    while (start < rest.size()) {
        size_t columns = 0, at = start, space = std::string::npos;
        while (at < rest.size()) {
            const text::Utf8Char u = text::utf8_char(std::string_view(rest).substr(at));
            const int w = text::display_width(u.code_point);
            const size_t step = u.kind == text::Utf8Char::Kind::Char ? u.length : 1;
            if (columns + static_cast<size_t>(w < 0 ? 0 : w) > width) break;
            if (rest[at] == ' ') space = at;
            columns += static_cast<size_t>(w < 0 ? 0 : w);
            at += step;
        }
        if (at >= rest.size()) {
            rows.push_back(rest.substr(start));
            break;
        }
        size_t cut = space != std::string::npos && space > start ? space : at;
        if (cut == space) {
            // A word longer than a row is cut where the row ends rather than left alone after a break.
            const size_t word_end = std::min(rest.find(' ', space + 1), rest.size());
            if (text::display_width(std::string_view(rest).substr(space + 1, word_end - space - 1)) > width) cut = at;
        }
        if (cut == start) cut = start + 1; // a character wider than the row: alone on it
        rows.push_back(rest.substr(start, cut - start));
        start = cut;
        while (start < rest.size() && rest[start] == ' ') ++start;
    }
    if (rows.empty()) rows.emplace_back();
    return rows;
}

std::vector<std::string> verdict_text(const BigVerdict& verdict, size_t width, int rows,
                                      const std::vector<std::string>& foot) {
    // The serial, the summary, the notes and the foot always; the details as many as fit, whole.
    const std::vector<std::string> serial =
        wrapped("serial: " + (verdict.serial ? *verdict.serial : std::string("none given")), width);
    std::vector<std::string> tail;
    if (!verdict.summary.empty()) tail = wrapped(verdict.summary, width);
    for (const std::string& note : verdict.notes) append(tail, wrapped(note, width));
    const int fixed = static_cast<int>(serial.size() + tail.size() + foot.size());
    std::vector<std::vector<std::string>> details;
    int detail_rows = 0;
    for (const std::string& d : verdict.details) {
        details.push_back(wrapped(d, width));
        detail_rows += static_cast<int>(details.back().size());
    }
    size_t shown = details.size();
    std::vector<std::string> more;
    if (fixed + detail_rows > rows) {
        // As many whole details as leave a row to count the rest.
        int used = 0;
        shown = 0;
        while (shown < details.size()) {
            const int next = static_cast<int>(details[shown].size());
            if (fixed + used + next + 1 > rows) break;
            used += next;
            ++shown;
        }
        const size_t left = details.size() - shown;
        more = wrapped("(" + std::to_string(left) + " more " + (left == 1 ? "fault" : "faults") + ": " +
                           verdict.more_where + ")",
                       width);
        // Where not even that fits whole (a narrow column), none of it.
        if (fixed + used + static_cast<int>(more.size()) > rows) more.clear();
    }
    std::vector<std::string> text = serial;
    for (size_t i = 0; i < shown; ++i) append(text, details[i]);
    append(text, tail);
    append(text, more);
    append(text, foot);
    if (static_cast<int>(text.size()) > rows) text.resize(static_cast<size_t>(std::max(rows, 0)));
    return text;
}

std::vector<std::string> verdict_screen(const BigVerdict& verdict, host::TerminalSize size,
                                        const std::vector<std::string>& foot) {
    const std::string_view word = big_word(verdict.word);
    const size_t width = size.cols > 0 ? static_cast<size_t>(size.cols) : 80;
    const int room = (size.rows > 1 ? size.rows : 24) - 1;

    std::vector<std::string> screen;
    const int letters_rows = big_letter_rows(room);
    const int letters_cols = static_cast<int>(width) - 2;
    if (letters_rows >= GLYPH_ROWS / 2 && letters_cols >= large_word_cols(word)) {
        screen.emplace_back();
        for (const std::string& row :
             large_word(word, letters_cols, letters_rows).value_or(std::vector<std::string>{})) {
            screen.push_back(row.empty() ? row : " " + row);
        }
        screen.emplace_back();
    } else {
        screen.emplace_back(word); // no room for large letters: the word as it stands
    }
    append(screen, verdict_text(verdict, width, room - static_cast<int>(screen.size()), foot));
    return screen;
}

host::FullScreen verdict_full_screen(const BigVerdict& verdict, host::TerminalSize size,
                                     const std::vector<std::string>& foot, const std::vector<std::string>& after) {
    host::FullScreen screen;
    screen.rows = verdict_screen(verdict, size, foot);
    // The letters' rows: those above the serial's.
    for (size_t i = 0; i < screen.rows.size() && screen.rows[i].rfind("serial: ", 0) != 0; ++i) {
        if (screen.rows[i].find(INK) != std::string::npos) screen.painted.push_back(i);
    }
    switch (verdict.word) {
    case BigVerdict::Word::Pass: screen.colour = PASS_COLOUR; break;
    case BigVerdict::Word::Fail: screen.colour = FAIL_COLOUR; break;
    case BigVerdict::Word::CheckFixture: screen.colour = CHECK_COLOUR; break;
    }
    screen.bell = verdict.word != BigVerdict::Word::Pass || !verdict.notes.empty();
    screen.after = after;
    return screen;
}

void show_loopback_verdict(const BigVerdict& verdict, const std::vector<std::string>& after, bool wait) {
    const std::optional<host::TerminalSize> size = host::full_screen_size(STDOUT_FILENO);
    if (!size) return;
    const bool waits = wait && host::is_terminal(STDIN_FILENO);
    const std::vector<std::string> foot = waits ? std::vector<std::string>{KEY_REQUEST} : std::vector<std::string>{};
    show_full_screen(verdict_full_screen(verdict, *size, foot, after), STDIN_FILENO, STDOUT_FILENO, waits);
}

} // namespace station
