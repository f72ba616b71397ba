// SPDX-License-Identifier: GPL-2.0-or-later
// A small terminal for the tests and the benchmarks: keeps the cells that a VT100-style byte stream draws.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class VtScreen {
public:
    VtScreen(int rows, int cols);

    // Interprets the bytes; a sequence cut between two calls is carried over.
    void feed(std::string_view bytes);
    // Row 1..rows as text, trailing blanks kept.
    std::string row(int r) const;
    bool contains(std::string_view text) const;
    // Answers the terminal owes the program (cursor position reports, the device attributes),
    // taken out once read.
    std::string take_replies();
    // Sequences this terminal did not know, for the report; a benchmark should see none.
    const std::vector<std::string>& unknown() const { return unknown_; }
    // Called after every escape sequence, to see the screen between two drawings that arrived in
    // one read (a last frame, then the screen that replaced it).
    std::function<void(const VtScreen&)> after_sequence;
    int cursor_row() const { return row_ + 1; }
    int cursor_col() const { return col_ + 1; }

private:
    void put(char c);
    void csi(char final, std::string_view params);
    void clear_cells(int from, int to); // cell indices, half open
    int param(std::string_view params, int index, int fallback) const;

    int rows_, cols_;
    int row_ = 0, col_ = 0; // 0-based
    bool pending_wrap_ = false;
    std::vector<char> cells_;
    enum class State { ground, escape, csi, osc, charset } state_ = State::ground;
    std::string seq_;
    std::string replies_;
    std::vector<std::string> unknown_;
};

} // namespace testing_support
