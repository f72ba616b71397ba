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
// test on a card without a base ran nothing and is not asked about. Keys typed before the question
// appears answer nothing.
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

// What the loopback's verdict in large letters says: the word, the unit's serial, the lines of
// detail (the faults, each whole, or what to check), one short summary, and notes (keys typed
// during the test, ignored).
struct BigVerdict {
    enum class Word { Pass, Fail, CheckFixture };
    Word word = Word::Fail;
    std::optional<std::string> serial;
    std::vector<std::string> details;
    std::string summary;
    std::vector<std::string> notes;
    // Where the details that do not fit are: "(2 more faults: WHERE)".
    std::string more_where = "in the record and after the verdict";
};

// The foot of a verdict held for a key.
constexpr char KEY_REQUEST[] = "Press any key";

// The word in large letters: "PASS", "FAIL", "CHECK FIXTURE".
const char* big_word(BigVerdict::Word word);
// The colours of the words, as SGR parameters.
constexpr char PASS_COLOUR[] = "1;32";  // bold green
constexpr char FAIL_COLOUR[] = "1;31";  // bold red
constexpr char CHECK_COLOUR[] = "1;33"; // bold yellow: the card was not judged

// The large letters: `word` (of the letters they have, and spaces) scaled to `cols` by `rows`
// (nearest neighbour; narrower than its own size, each letter thinned to as many of its columns as
// fit, at least three), each row without its trailing blanks; nothing where a letter of it has no
// large form or the letters would be thinner than that.
std::optional<std::vector<std::string>> large_word(std::string_view word, int cols, int rows);
// The columns `word` takes in large letters at their own size, LARGE_WORD_ROWS high.
int large_word_cols(std::string_view word);
constexpr int LARGE_WORD_ROWS = 7;
// The rows the large letters take on a screen of `room` rows (its rows less the last one): whole
// multiples of LARGE_WORD_ROWS with BIG_VERDICT_TEXT_ROWS left for the text and a blank row above
// and below the letters (14 at 80x24 and 80x25, 28 at 132x43), one size at a screen size whatever
// the verdicts; on a smaller screen as many as there are. Under LARGE_WORD_ROWS / 2 none are drawn.
constexpr int BIG_VERDICT_TEXT_ROWS = 7;
int big_letter_rows(int room);

// `text` (made printable) cut into rows of at most `width` columns as a terminal shows them, at a
// space where there is one, never inside a character.
std::vector<std::string> wrapped(const std::string& text, size_t width);

// The text of a verdict in `rows` rows of `width`: the serial, the details, the summary and the
// notes, each wrapped at words by its display width, and `foot` (the request for a key) last.
// Details that do not fit are left out whole, and the row before the foot says how many and where
// they are; nothing more than `rows` rows.
std::vector<std::string> verdict_text(const BigVerdict& verdict, size_t width, int rows,
                                      const std::vector<std::string>& foot);

// The rows of the verdict filling a screen of `size`: a blank row, the word in large letters
// (big_letter_rows), a blank row, then verdict_text. At most size.rows - 1 rows, so that a newline
// after the last one scrolls nothing and a question can go on the row after them.
std::vector<std::string> verdict_screen(const BigVerdict& verdict, host::TerminalSize size,
                                        const std::vector<std::string>& foot);

// The screen as host::show_full_screen draws it: the rows, the letters painted in the verdict's
// colour (green PASS, red FAIL, yellow CHECK FIXTURE), the bell unless it passed with nothing
// typed, and `after` where the terminal cannot give back its own screen.
host::FullScreen verdict_full_screen(const BigVerdict& verdict, host::TerminalSize size,
                                     const std::vector<std::string>& foot, const std::vector<std::string>& after);

// Shows verdict_screen on standard output when it is a terminal that places the cursor. With
// `wait` (and a terminal on standard input too) the screen is held until a key and the terminal
// then given back as it was found, with `after` on it (the verdict's lines) where the screen as
// found cannot come back; without, the big verdict stays and the cursor is on its last row.
void show_loopback_verdict(const BigVerdict& verdict, const std::vector<std::string>& after, bool wait);

} // namespace station
