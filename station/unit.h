// SPDX-License-Identifier: GPL-2.0-or-later
// Which unit a run tests, who tests it and where: the serial, the operator, the fixture and the
// station's name that every record line of the run carries, the rules of their values, and the
// pattern a serial must match.
#pragma once

#include <regex.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace station {

// The most characters (not bytes) a serial, an operator, a fixture or a station name may have.
constexpr size_t MAX_UNIT_VALUE_CHARS = 64;

// Why `value` cannot be given as `what` (an option, "--serial", or "serial" at the prompt), or
// nothing when it can: 1 to MAX_UNIT_VALUE_CHARS characters of well-formed UTF-8, none of them a
// control character. The message shows the value made printable.
std::optional<std::string> unit_value_refusal(std::string_view what, std::string_view value);

// --serial-pattern: a POSIX extended regular expression (regcomp) that the whole serial must match.
class SerialPattern {
public:
    // Nothing, and `error` saying why, when `text` is no regular expression.
    static std::optional<SerialPattern> compile(const std::string& text, std::string& error);

    bool matches(std::string_view serial) const;
    const std::string& text() const { return text_; }

private:
    struct Compiled;
    SerialPattern(std::string text, std::shared_ptr<const Compiled> compiled);
    std::string text_;
    std::shared_ptr<const Compiled> compiled_;
};

// Why `serial` is refused, or nothing: the rules of every value, then the pattern when there is one.
// `what` names where it came from, as in unit_value_refusal.
std::optional<std::string> serial_refusal(std::string_view what, std::string_view serial,
                                          const std::optional<SerialPattern>& pattern);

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
// SOCKET=SN, SN by the rules and `pattern` (serial_refusal), no serial given twice, and no socket
// written twice.
std::optional<std::string> socket_serials_refusal(const std::vector<std::string>& values,
                                                  const std::optional<SerialPattern>& pattern);
// Those values split at their first '=' (socket_serials_refusal has passed them).
std::vector<SocketSerial> socket_serials(const std::vector<std::string>& values);

// The command line's part of it.
struct UnitOptions {
    UnitIdentity identity;
    std::vector<std::string> serials;         // every --serial as given
    std::vector<SocketSerial> socket_serials; // with several cards: each socket's (identity has none)
    std::optional<SerialPattern> pattern;     // --serial-pattern
    bool ask_serial = false;                  // --ask-serial: the serial typed at the terminal first
    bool ask_verdict = false;                 // --ask-verdict: the operator's verdict after a judged test
    bool given() const {
        return identity.serial || identity.operator_name || identity.fixture || identity.station || pattern ||
               ask_serial || ask_verdict;
    }
};

// The words --ask-serial asks with.
constexpr char SERIAL_PROMPT[] = "Serial: ";

// --ask-serial: asks for the serial at the terminal, touching nothing else, on a line of its own
// where the cursor is: the keys of standard input (a scanner types the label and Enter), the
// prompt and the echo on standard output, or on standard error where only that is a terminal (a
// --loopback run whose verdict goes to a pipe). An empty line asks again; a serial refused by the
// rules or by `pattern` is said with why, and asked again. Sets `identity.serial` and returns
// nothing once a serial is taken; otherwise returns the exit status: 0 after ESC, 2 when there
// is no terminal to ask at (said on standard error), or what a signal or a hang-up gives a run.
std::optional<int> ask_for_serial(UnitIdentity& identity, const std::optional<SerialPattern>& pattern);

// --ask-serial with several cards: asks as ask_for_serial does, once per socket, with the words of
// `prompts` in their order; a serial taken already for an earlier socket is refused ("TV000061 is
// already the serial of the card in " and `already` of that socket's index) and asked again. Sets
// `serials`, one per prompt, and returns nothing once every one is taken; otherwise the status as
// ask_for_serial's.
std::optional<int> ask_for_serials(const std::vector<std::string>& prompts, const std::optional<SerialPattern>& pattern,
                                   const std::function<std::string(size_t earlier)>& already,
                                   std::vector<std::string>& serials);

} // namespace station
