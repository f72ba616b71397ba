// SPDX-License-Identifier: GPL-2.0-or-later
// The text screen model: the console writer's cursor rules, applied to 80x25 cells.
#include "screen.h"

#include <algorithm>

namespace machine {

void Screen::clear() {
    for (auto& row : cells_) row.fill(' ');
    col_ = 1;
    row_ = 1;
    // The counter goes on rather than restarting, so a sink comparing generations sees a clear as
    // one more change.
    ++generation_;
}

void Screen::move_to(int col, int row) {
    if (col < 1 || col > COLS || row < 1 || row > ROWS) return;
    col_ = col;
    row_ = row;
    ++generation_;
}

void Screen::line_feed() {
    if (row_ < ROWS) {
        ++row_;
        return;
    }
    // The rows move towards the front, which a forward std::move may do over its own range. The
    // cursor stays on row 25, now blank.
    std::move(cells_.begin() + 1, cells_.end(), cells_.begin());
    cells_.back().fill(' ');
    ++scrolls_;
}

void Screen::put(char c) {
    ++generation_;
    if (c == '\n') {
        line_feed();
    } else if (c == '\r') {
        col_ = 1;
    } else {
        cells_[row_ - 1][col_ - 1] = c;
        // The wrap comes at once, not with the next character: writing column 80 of row 25 scrolls
        // the screen and leaves the cursor at column 1 of row 25.
        if (++col_ > COLS) {
            col_ = 1;
            line_feed();
        }
    }
}

void Screen::write(std::string_view s) {
    for (char c : s) put(c);
}

std::string Screen::row_text(int row) const {
    const auto& r = cells_[row - 1];
    return std::string(r.begin(), r.end());
}

std::string Screen::row_trimmed(int row) const {
    std::string s = row_text(row);
    // On a blank row the search gives npos, and npos + 1 is 0, so the whole string is erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string Screen::dump() const {
    std::string out;
    for (int row = 1; row <= ROWS; ++row) {
        if (row > 1) out += '\n';
        out += row_trimmed(row);
    }
    return out;
}

} // namespace machine
