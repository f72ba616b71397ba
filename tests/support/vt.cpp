// SPDX-License-Identifier: GPL-2.0-or-later
// The harness's terminal: cursor motion, erasing and text; colours and modes are accepted and ignored.
#include "vt.h"

#include <algorithm>
#include <charconv>

namespace testing_support {

// The cells are one flat row-major array that starts blank: 0-based row r, column c is at r * cols
// + c, so on an 80-column screen row 1, column 5 is index 85.
VtScreen::VtScreen(int rows, int cols) : rows_(rows), cols_(cols), cells_(static_cast<size_t>(rows * cols), ' ') {}

// Rows are counted from 1 here, as in the escape sequences, though row_ inside is 0-based. A
// number outside the screen gives an empty string.
std::string VtScreen::row(int r) const {
    if (r < 1 || r > rows_) return {};
    auto begin = cells_.begin() + (r - 1) * cols_;
    return std::string(begin, begin + cols_);
}

// Each row is searched on its own, so a text that wraps from one row to the next is not found.
bool VtScreen::contains(std::string_view text) const {
    for (int r = 1; r <= rows_; ++r) {
        if (row(r).find(text) != std::string::npos) return true;
    }
    return false;
}

std::string VtScreen::take_replies() {
    std::string out;
    // The swap leaves replies_ empty, so an answer is handed out once.
    out.swap(replies_);
    return out;
}

// Skips a private marker, then one semicolon per index. In "3;20" index 1 gives 20. A field that
// is missing, empty or too large for an int gives the fallback, but a written 0 comes back as 0
// and is left to the caller.
int VtScreen::param(std::string_view params, int index, int fallback) const {
    if (!params.empty() && (params[0] == '?' || params[0] == '>')) params.remove_prefix(1);
    for (int i = 0; i < index; ++i) {
        const size_t semi = params.find(';');
        if (semi == std::string_view::npos) return fallback;
        params.remove_prefix(semi + 1);
    }
    int value = 0;
    const auto [end, ec] = std::from_chars(params.data(), params.data() + params.size(), value);
    if (ec != std::errc() || end == params.data()) return fallback;
    return value;
}

void VtScreen::clear_cells(int from, int to) {
    from = std::clamp(from, 0, rows_ * cols_);
    // Clamping with from as the lower bound turns a reversed range into an empty one.
    to = std::clamp(to, from, rows_ * cols_);
    std::fill(cells_.begin() + from, cells_.begin() + to, ' ');
}

// The wrap is deferred: a character in the last column leaves the cursor there, and only the next
// character moves to a new line. On the bottom row nothing scrolls, so that character overwrites
// the start of the same row.
void VtScreen::put(char c) {
    if (pending_wrap_) {
        pending_wrap_ = false;
        col_ = 0;
        if (row_ + 1 < rows_) ++row_;
    }
    cells_[static_cast<size_t>(row_ * cols_ + col_)] = c;
    if (col_ + 1 < cols_) {
        ++col_;
    } else {
        pending_wrap_ = true;
    }
}

void VtScreen::csi(char final, std::string_view params) {
    const bool priv = !params.empty() && params[0] == '?';
    // Dropped before the sequence acts, so motion and erasing count from the last column itself.
    pending_wrap_ = false;
    switch (final) {
    case 'H':
    case 'f':
        // Positions arrive 1-based: "3;20" becomes row_ 2, col_ 19, and missing or zero values
        // mean the home position.
        row_ = std::clamp(param(params, 0, 1), 1, rows_) - 1;
        col_ = std::clamp(param(params, 1, 1), 1, cols_) - 1;
        return;
    // The four relative moves treat a count of 0 as 1 and stop at the screen's edge.
    case 'A': row_ = std::max(0, row_ - std::max(1, param(params, 0, 1))); return;
    case 'B': row_ = std::min(rows_ - 1, row_ + std::max(1, param(params, 0, 1))); return;
    case 'C': col_ = std::min(cols_ - 1, col_ + std::max(1, param(params, 0, 1))); return;
    case 'D': col_ = std::max(0, col_ - std::max(1, param(params, 0, 1))); return;
    case 'G': col_ = std::clamp(param(params, 0, 1), 1, cols_) - 1; return;
    case 'd': row_ = std::clamp(param(params, 0, 1), 1, rows_) - 1; return;
    case 'J': {
        const int here = row_ * cols_ + col_;
        switch (param(params, 0, 0)) {
        case 0: clear_cells(here, rows_ * cols_); break;
        // The cell under the cursor is erased too, hence the + 1 on a half-open range.
        case 1: clear_cells(0, here + 1); break;
        default: clear_cells(0, rows_ * cols_); break;
        }
        return;
    }
    case 'K': {
        const int start = row_ * cols_;
        switch (param(params, 0, 0)) {
        case 0: clear_cells(start + col_, start + cols_); break;
        case 1: clear_cells(start, start + col_ + 1); break;
        default: clear_cells(start, start + cols_); break;
        }
        return;
    }
    case 'n':
        // Only the plain request 6 is answered, in 1-based coordinates; other forms break out to
        // the unknown list.
        if (!priv && param(params, 0, 0) == 6) {
            replies_ += "\x1b[" + std::to_string(row_ + 1) + ";" + std::to_string(col_ + 1) + "R";
            return;
        }
        break;
    case 'c':
        // The primary device attributes, which every terminal answers: this one as a VT100 with
        // advanced video, as st does, so that the program asks nothing more of it.
        if (!priv && param(params, 0, 0) == 0) {
            replies_ += "\x1b[?1;2c";
            return;
        }
        break;
    case 'm': // colours: the cells keep only the characters
    case 'h': // modes: the alternate screen, cursor visibility, wrap
    case 'l':
    case 'r': // scrolling region (the program never scrolls), or private modes restored
    case 't': // window reports and title stack
    case 's': // private modes saved
    case 'u': // the keyboard protocol's flags pushed and popped
        return;
    default: break;
    }
    unknown_.push_back("CSI " + std::string(params) + final);
}

void VtScreen::feed(std::string_view bytes) {
    for (char c : bytes) {
        // Plain char may be signed; without this copy bytes from 0x80 up would be negative and
        // fail the range tests.
        const auto u = static_cast<unsigned char>(c);
        switch (state_) {
        case State::ground:
            if (u == 0x1b) {
                state_ = State::escape;
                seq_.clear();
            } else if (c == '\r') {
                col_ = 0;
                pending_wrap_ = false;
            } else if (c == '\n') {
                // A line feed keeps the column, so only '\r' returns to the left edge.
                if (row_ + 1 < rows_) ++row_;
                pending_wrap_ = false;
            } else if (c == '\b') {
                if (col_ > 0) --col_;
                pending_wrap_ = false;
            } else if (u >= 0x20 && u != 0x7f) {
                put(c);
            }
            break;
        case State::escape:
            if (c == '[') {
                state_ = State::csi;
            } else if (c == ']') {
                state_ = State::osc;
            } else if (c == '(' || c == ')') {
                state_ = State::charset;
            } else {
                // ESC 7 / ESC 8 and keypad modes carry no cells.
                if (c != '7' && c != '8' && c != '=' && c != '>' && c != '\\')
                    unknown_.push_back(std::string("ESC ") + c);
                state_ = State::ground;
            }
            break;
        case State::csi:
            // A byte in this range ends the sequence; the ones before it are gathered as its
            // parameters.
            if (u >= 0x40 && u <= 0x7e) {
                csi(c, seq_);
                state_ = State::ground;
                // Runs after csi() has acted, so the callback sees the cells and cursor as the
                // sequence left them.
                if (after_sequence) after_sequence(*this);
            } else {
                seq_ += c;
            }
            break;
        case State::osc:
            // The string's text is dropped. ESC may begin its two-byte terminator, whose backslash
            // the escape state accepts silently.
            if (u == 0x07 || u == 0x1b) state_ = u == 0x1b ? State::escape : State::ground;
            break;
        case State::charset: state_ = State::ground; break;
        }
    }
}

} // namespace testing_support
