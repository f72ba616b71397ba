// SPDX-License-Identifier: GPL-2.0-or-later
// The 80x25 text screen as a model: cells, a cursor and the console writer's rules. No I/O.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace machine {

class Screen {
public:
    static constexpr int COLS = 80;
    static constexpr int ROWS = 25;

    Screen() { clear(); }

    // Blanks every cell; cursor to column 1, row 1.
    void clear();
    // Cursor to column `col`, row `row` (1-based); off the screen leaves the cursor where it is.
    void move_to(int col, int row);
    // One character through the console writer: '\n' down a row keeping the column, '\r' to
    // column 1, anything else stored at the cursor, which moves right and wraps after column 80.
    // Moving down past the last row scrolls the screen up by one row.
    void put(char c);
    void write(std::string_view s);

    int cursor_col() const { return col_; } // 1..80
    int cursor_row() const { return row_; } // 1..25
    char at(int col, int row) const { return cells_[row - 1][col - 1]; }
    // Row `row` (1-based) as 80 characters.
    std::string row_text(int row) const;
    // Row text without trailing blanks.
    std::string row_trimmed(int row) const;
    // The whole screen, rows without trailing blanks, joined by '\n'.
    std::string dump() const;

    // Bumped on every change of a cell or of the cursor, so a sink can skip a redraw.
    uint64_t generation() const { return generation_; }
    // Bumped on every scroll, so a sink that mirrors the screen knows rows moved.
    uint64_t scrolls() const { return scrolls_; }

private:
    void line_feed();

    std::array<std::array<char, COLS>, ROWS> cells_{};
    int col_ = 1;
    int row_ = 1;
    uint64_t generation_ = 0;
    uint64_t scrolls_ = 0;
};

} // namespace machine
