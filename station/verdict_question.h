// SPDX-License-Identifier: GPL-2.0-or-later
// The verdicts a station adds to the program's: the operator's on a judged test (--ask-verdict), and
// the unattended loopback's as the floor sees it from a step away (PASS or FAIL filling the screen).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"
#include "record.h"
#include "terminal.h"

namespace station {

// --ask-verdict: when a judged test (keys 2 to 8) returns to the menu, asks the operator on one line
// of the program's screen whether what they saw was right, through the program's own services
// (the question written as the program writes, the answer read as the program reads keys): P a
// pass, F a fail, ESC no verdict ("operator" in the record, as without the option). The answer
// goes to `record` before it writes the test's line, so this listener goes before the record. A
// test on a card without a base ran nothing and is not asked about.
class VerdictQuestion final : public machine::ServiceListener {
public:
    static constexpr const char* QUESTION = "Was it right? P: pass  F: fail  ESC: no verdict";

    explicit VerdictQuestion(Record& record) : record_(record) {}

    void on_test_begin(int key, uint16_t base, uint16_t switch_byte) override;
    void on_test_end() override;

    // The row the question goes on: the first blank row two below the lowest written one, within
    // the rows every terminal the program accepts shows; else the lowest blank row above.
    static int question_row(const machine::Screen& screen);

private:
    Record& record_;
    int key_ = 0;
    uint16_t base_ = 0;
};

// The rows of the loopback's verdict filling a screen of `size`: the word PASS (or FAIL) in large
// letters, then the serial and `lines` (the verdict line and those that follow it: the fault lines
// shown before the verdict line), wrapped to the width, and, when `waits`, the request for a key. At most size.rows - 1 rows, so that a newline
// after the last one scrolls nothing.
std::vector<std::string> verdict_screen(bool passed, const std::optional<std::string>& serial,
                                        const std::vector<std::string>& lines, host::TerminalSize size, bool waits);

// The verdict screen's large letters: `word` (of the letters it draws, and spaces) scaled to `cols`
// by `rows` (nearest neighbour; narrower than its own size, each letter thinned to as many of its
// columns as fit, at least three), each row without its trailing blanks; nothing where a letter
// of it has no large form or the letters would be thinner than that.
std::optional<std::vector<std::string>> large_word(std::string_view word, int cols, int rows);
// The columns `word` takes in large letters at their own size, LARGE_WORD_ROWS high.
int large_word_cols(std::string_view word);
constexpr int LARGE_WORD_ROWS = 7;
// `text` (ASCII) cut into rows of at most `width`, at a space where there is one.
std::vector<std::string> wrapped(const std::string& text, size_t width);
// The colours of a pass and a fail, as SGR parameters.
constexpr char PASS_COLOUR[] = "1;32"; // bold green
constexpr char FAIL_COLOUR[] = "1;31"; // bold red

// Shows verdict_screen on standard output when it is a terminal that places the cursor; rings the
// bell on a fail. With `wait` (and a terminal on standard input too) the screen is held until a
// key and the terminal then given back as it was found, the lines that were on it before the big
// verdict included; without, the big verdict stays and the cursor is on its last row.
void show_loopback_verdict(bool passed, const std::optional<std::string>& serial, const std::vector<std::string>& lines,
                           bool wait);

} // namespace station
