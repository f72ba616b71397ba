// SPDX-License-Identifier: GPL-2.0-or-later
// Which unit a run tests, who tests it and where: the serial, the operator, the fixture and the
// station's name that every record line of the run carries, the rules of their values, and the
// pattern a serial must match.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prompt.h"

namespace station {

// The most characters (not bytes) a serial, an operator, a fixture or a station name may have.
constexpr size_t MAX_UNIT_VALUE_CHARS = 64;

// Why `value` cannot be given as `what` (an option, "--serial", or "serial" at the prompt), or
// nothing when it can: 1 to MAX_UNIT_VALUE_CHARS characters of well-formed UTF-8, none of them a
// control character or a format character (Unicode's Cf: zero-width and bidirectional marks, which
// make one serial look like another). The message shows the value made printable.
std::optional<std::string> unit_value_refusal(std::string_view what, std::string_view value);

// The most memory RE2 may take for a pattern, its program and its matching together: far beyond
// any serial's rule, and a bound on a pattern written to be huge.
constexpr int64_t SERIAL_PATTERN_MAX_MEM = 1 << 20; // 1 MiB

// --serial-pattern: a regular expression in RE2's syntax (POSIX ERE and Perl's classes, no
// back-references), over characters of UTF-8, that the whole serial must match. Matching takes time
// linear in the serial and memory within SERIAL_PATTERN_MAX_MEM, whatever the pattern.
class SerialPattern {
public:
    // Nothing, and `error` saying why, when `text` is no pattern RE2 takes within the memory bound.
    static std::optional<SerialPattern> compile(const std::string& text, std::string& error);

    bool matches(std::string_view serial) const;
    const std::string& text() const { return text_; }

private:
    struct Compiled;
    SerialPattern(std::string text, std::shared_ptr<const Compiled> compiled);
    std::string text_;
    std::shared_ptr<const Compiled> compiled_;
};

// --serial-pattern and --serial-hint: the pattern, and its rule in words for the operator.
struct SerialRule {
    std::optional<SerialPattern> pattern;
    std::optional<std::string> hint; // "TV and six digits, as on the card's label"
};

// Why `serial` is refused, or nothing: the rules of every value, then the pattern when there is one,
// said in the hint's words where there is one. `what` names where it came from, as in
// unit_value_refusal.
std::optional<std::string> serial_refusal(std::string_view what, std::string_view serial, const SerialRule& rule);

// What the record says of the unit and the station; empty where not given.
struct UnitIdentity {
    std::optional<std::string> serial;        // --serial, or as typed at --ask-serial's prompt
    std::optional<std::string> operator_name; // --operator
    std::optional<std::string> fixture;       // --fixture
    std::optional<std::string> station;       // --station: the record's host instead of the host name
};

// With several cards: a serial given for one socket (--serial SOCKET=SN), the socket as written.
struct SocketSerial {
    std::string socket;
    std::string serial;
    bool operator==(const SocketSerial&) const = default;
};

// Why the values of --serial, given with several cards, are refused, or nothing: each must be
// SOCKET=SN, SN by the rules and `rule` (serial_refusal), no serial given twice, and no socket
// written twice.
std::optional<std::string> socket_serials_refusal(const std::vector<std::string>& values, const SerialRule& rule);
// Those values split at their first '=' (socket_serials_refusal has passed them).
std::vector<SocketSerial> socket_serials(const std::vector<std::string>& values);

// The command line's part of it.
struct UnitOptions {
    UnitIdentity identity;
    std::vector<std::string> serials;         // every --serial as given
    std::vector<SocketSerial> socket_serials; // with several cards: each socket's (identity has none)
    SerialRule rule;                          // --serial-pattern, --serial-hint
    bool ask_serial = false;                  // --ask-serial: the serial typed at the terminal first
    bool ask_verdict = false;                 // --ask-verdict: the operator's verdict after a judged test
    bool given() const {
        return identity.serial || identity.operator_name || identity.fixture || identity.station || rule.pattern ||
               rule.hint || ask_serial || ask_verdict;
    }
};

// The words --ask-serial asks with, and --repeat for each card after the first.
constexpr char SERIAL_PROMPT[] = "Serial";
constexpr char NEXT_SERIAL_PROMPT[] = "Next card's serial";
// "Serial: ", or "Serial (HINT): " with a hint.
std::string serial_prompt(std::string_view words, const SerialRule& rule);

// The terminal --ask-serial asks at: its keys on standard input, the prompt and the echo on standard
// output, or on standard error where only that is a terminal (a --loopback run whose verdict goes
// to a pipe). Nothing, and `error` saying why, where there is none.
std::optional<int> serial_prompt_fd(std::string& error);

// Asks at `prompt` for a serial until one is taken: an empty line asks again, a serial refused by
// the rules or by `rule` is said with why, and asked again. Nothing after ESC.
std::optional<std::string> read_serial(host::TerminalPrompt& prompt, std::string_view words, const SerialRule& rule);

// --ask-serial: asks for the serial at the terminal (serial_prompt_fd), touching nothing else, on a
// line of its own where the cursor is (a scanner types the label and Enter). Sets `identity.serial`
// and returns nothing once a serial is taken; otherwise returns the exit status: 0 after ESC, 2
// when there is no terminal to ask at (said on standard error), or what a signal or a hang-up
// gives a run.
std::optional<int> ask_for_serial(UnitIdentity& identity, const SerialRule& rule);

// --ask-serial with several cards: asks as ask_for_serial does, once per socket, with the words of
// `prompts` in their order (serial_prompt: the hint and ": " after them); a serial taken already for an earlier socket is refused ("TV000061 is
// already the serial of the card in " and `already` of that socket's index) and asked again. Sets
// `serials`, one per prompt, and returns nothing once every one is taken; otherwise the status as
// ask_for_serial's.
std::optional<int> ask_for_serials(const std::vector<std::string>& prompts, const SerialRule& rule,
                                   const std::function<std::string(size_t earlier)>& already,
                                   std::vector<std::string>& serials);

} // namespace station
