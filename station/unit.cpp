// SPDX-License-Identifier: GPL-2.0-or-later
// The unit's identity: the values' rules, the serial's pattern through RE2, and the serial's prompt.
#include "unit.h"

#include <unistd.h>

#include <algorithm>
#include <exception>

#include <re2/re2.h>

#include "backend.h"
#include "format.h"
#include "messages.h"
#include "prompt.h"
#include "utf8.h"

namespace station {
namespace {

// Checks the values that identify a unit and asks for serials at a terminal. A check returns the
// reason for refusal as a string, or nothing when the value is accepted, so checks chain by early
// return. serial_refusal applies the general rules and then the compiled pattern, both to option
// values and to typed lines. Asking is layered: ask_for_serials finds a terminal and loops over
// read_serial, which repeats until serial_refusal accepts a line, and the caller's list is set
// only when the whole set has been taken.
constexpr char PROMPT_VALUE[] = "serial"; // what a value typed at the prompt is called in a message

} // namespace

std::optional<std::string> unit_value_refusal(std::string_view what, std::string_view value) {
    const std::string rule = "give 1 to " + std::to_string(MAX_UNIT_VALUE_CHARS) + " printable characters";
    if (value.empty()) return std::string(what) + " is empty: " + rule;
    // printable() escapes every control character, format character and byte that is not UTF-8.
    const std::string shown = text::printable(value);
    // Comparing the escaped form with the original finds any forbidden byte without a second scan,
    // and the same string is then fit to show in the message.
    if (shown != value) {
        return std::string(what) + " '" + shown +
               "' has a control character, a format character (zero-width or bidirectional) or a byte that is not "
               "UTF-8: " +
               rule;
    }
    // Counting lead bytes is enough here because malformed UTF-8 has already been refused above.
    // For example, C3 A9 is two bytes but one character: C3 is counted, while A9 masked with C0
    // gives 80 and is skipped.
    size_t chars = 0;
    for (char c : value) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars; // not a continuation byte
    }
    if (chars > MAX_UNIT_VALUE_CHARS) {
        return std::string(what) + " '" + shown + "' has " + std::to_string(chars) + " characters: " + rule;
    }
    return std::nullopt;
}

// RE2 can be neither copied nor moved, so it lives in this holder behind a shared pointer. Copies
// of a SerialPattern then share one compiled expression, and the header needs no RE2 include.
struct SerialPattern::Compiled {
    explicit Compiled(const std::string& text, const RE2::Options& options) : re(text, options) {}
    RE2 re;
};

SerialPattern::SerialPattern(std::string text, std::shared_ptr<const Compiled> compiled)
    : text_(std::move(text)), compiled_(std::move(compiled)) {}

std::optional<SerialPattern> SerialPattern::compile(const std::string& text, std::string& error) {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8); // '.' is a character, not a byte
    options.set_max_mem(SERIAL_PATTERN_MAX_MEM);
    options.set_log_errors(false); // the message is ours
    auto compiled = std::make_shared<const Compiled>(text, options);
    // RE2's constructor reports a bad pattern through ok() rather than by throwing, so this test
    // must come before the object is handed out; matches() relies on it.
    if (!compiled->re.ok()) {
        // Chooses which explanation follows RE2's own error: a{1001} exceeds the repeat limit and
        // gets the size text, while an unclosed parenthesis gets the syntax text. The shift turns
        // 1048576 bytes into 1024 KiB.
        const bool too_big =
            compiled->re.error_code() == RE2::ErrorPatternTooLarge || compiled->re.error_code() == RE2::ErrorRepeatSize;
        error = "--serial-pattern '" + text::printable(text) +
                "' is refused: " + text::printable(compiled->re.error()) +
                (too_big ? " (a pattern may take at most " + std::to_string(SERIAL_PATTERN_MAX_MEM >> 10) +
                               " KiB to match, and repeat at most 1000 times)"
                         : " (RE2's syntax: POSIX extended regular expressions and Perl's classes, without "
                           "back-references)");
        return std::nullopt;
    }
    return SerialPattern(text, std::move(compiled));
}

bool SerialPattern::matches(std::string_view serial) const {
    // The whole serial, as a POSIX leftmost-longest match from its first character to its last.
    return RE2::FullMatch(re2::StringPiece(serial.data(), serial.size()), compiled_->re);
}

// The general rules run first, so the pattern sees only non-empty, well-formed text of bounded
// length. Without a pattern, the hint alone refuses nothing.
std::optional<std::string> serial_refusal(std::string_view what, std::string_view serial, const SerialRule& rule) {
    if (auto why = unit_value_refusal(what, serial)) return why;
    if (!rule.pattern || rule.pattern->matches(serial)) return std::nullopt;
    if (rule.hint) {
        // At the prompt the operator sees what was scanned; on the command line, which option.
        const std::string given = what == PROMPT_VALUE ? "" : std::string(what) + " ";
        return given + text::printable(serial) + " is not a serial here: " + *rule.hint;
    }
    return std::string(what) + " '" + text::printable(serial) + "' does not match --serial-pattern '" +
           text::printable(rule.pattern->text()) + "'";
}

std::string serial_prompt(std::string_view words, const SerialRule& rule) {
    return std::string(words) + (rule.hint ? " (" + *rule.hint + ")" : std::string()) + ": ";
}

// Standard input is checked first, since no output terminal helps if keys cannot be read. The
// error string is written only when nothing is returned.
std::optional<int> serial_prompt_fd(std::string& error) {
    if (!host::is_terminal(STDIN_FILENO)) {
        error = "--ask-serial reads the serial at a terminal: standard input is not one";
        return std::nullopt;
    }
    if (host::is_terminal(STDOUT_FILENO)) return STDOUT_FILENO;
    if (host::is_terminal(STDERR_FILENO)) return STDERR_FILENO;
    error = "--ask-serial asks at a terminal: neither standard output nor standard error is one";
    return std::nullopt;
}

std::optional<std::string> socket_serials_refusal(const std::vector<std::string>& values, const SerialRule& rule) {
    // The split yields one entry per value in the same order, so values[i] and given[i] describe
    // the same option.
    const std::vector<SocketSerial> given = socket_serials(values);
    for (size_t i = 0; i < given.size(); ++i) {
        const SocketSerial& g = given[i];
        // A value such as =TV000061 has the sign but an empty socket, and is refused with the same
        // message as a bare serial.
        if (values[i].find('=') == std::string::npos || g.socket.empty()) {
            return "--serial '" + text::printable(values[i]) +
                   "' names no socket: with several cards give --serial SOCKET=SN for each socket (e.g. "
                   "--serial slot3=TV000061)";
        }
        if (auto why = unit_value_refusal("--serial's socket", g.socket)) return why;
        if (auto why = serial_refusal("--serial for " + text::printable(g.socket), g.serial, rule)) return why;
        // Looking only at earlier entries compares each pair once and never an entry with itself.
        // Both comparisons are exact, so sockets differing only in letter case count as different
        // here.
        for (size_t j = 0; j < i; ++j) {
            if (given[j].socket == g.socket) {
                return "--serial gives the socket " + text::printable(g.socket) + " twice: give each socket one serial";
            }
            if (given[j].serial == g.serial) {
                return "--serial gives " + text::printable(g.serial) + " for " + text::printable(given[j].socket) +
                       " and for " + text::printable(g.socket) + ": each card has a serial of its own";
            }
        }
    }
    return std::nullopt;
}

std::vector<SocketSerial> socket_serials(const std::vector<std::string>& values) {
    std::vector<SocketSerial> given;
    for (const std::string& v : values) {
        // Only the first sign separates, so slot3=A=B gives the socket slot3 and the serial A=B. A
        // value with no sign is kept whole as the serial with an empty socket, which
        // socket_serials_refusal reports.
        const size_t eq = v.find('=');
        if (eq == std::string::npos) given.push_back({"", v});
        else given.push_back({v.substr(0, eq), v.substr(eq + 1)});
    }
    return given;
}

// Leaves the loop only with a non-empty line that passed the rule, or with nothing when read_line
// gives nothing. Duplicates are left to the caller, which knows the serials already taken.
std::optional<std::string> read_serial(host::TerminalPrompt& prompt, std::string_view words, const SerialRule& rule) {
    const std::string question = serial_prompt(words, rule);
    for (;;) {
        const std::optional<std::string> line = prompt.read_line(question);
        if (!line) return std::nullopt;
        if (line->empty()) continue;
        if (auto why = serial_refusal(PROMPT_VALUE, *line, rule)) {
            prompt.write(*why + "\r\n");
            continue;
        }
        return line;
    }
}

std::optional<int> ask_for_serial(UnitIdentity& identity, const SerialRule& rule) {
    std::vector<std::string> serials;
    // The empty callback is never called: with a single prompt, no earlier serial exists to
    // collide with. Success means one serial per prompt, so front() below is valid, and on failure
    // the identity stays unchanged.
    if (auto status = ask_for_serials({SERIAL_PROMPT}, rule, {}, serials)) return status;
    identity.serial = std::move(serials.front());
    return std::nullopt;
}

std::optional<int> ask_for_serials(const std::vector<std::string>& prompts, const SerialRule& rule,
                                   const std::function<std::string(size_t earlier)>& already,
                                   std::vector<std::string>& serials) {
    const auto refused = [](const std::string& why) {
        host::print_message(why);
        return machine::EXIT_PLATFORM_ERROR;
    };
    std::string error;
    const std::optional<int> out = serial_prompt_fd(error);
    if (!out) return refused(error);
    // Collected locally so that ESC, a signal or an exception partway through leaves the caller's
    // vector as it was.
    std::vector<std::string> taken;
    int status = machine::EXIT_PLATFORM_ERROR;
    try {
        host::TerminalPrompt prompt(STDIN_FILENO, *out);
        status = prompt.run([&](host::TerminalPrompt& p) {
            // The number taken is also the index of the next prompt, so a duplicate, which adds
            // nothing, brings the same prompt up again.
            while (taken.size() < prompts.size()) {
                std::optional<std::string> line = read_serial(p, prompts[taken.size()], rule);
                if (!line) return machine::EXIT_MENU_ESC;
                const auto earlier = std::find(taken.begin(), taken.end(), *line);
                if (earlier != taken.end()) {
                    p.write(text::printable(*line) + " is already the serial of the card in " +
                            already(static_cast<size_t>(earlier - taken.begin())) + "\r\n");
                    continue;
                }
                taken.push_back(std::move(*line));
            }
            return 0;
        });
    } catch (const std::exception& e) {
        return refused(e.what());
    }
    // The count decides, not the status, because ESC also gives status 0 and would otherwise pass
    // for a complete set.
    if (taken.size() < prompts.size()) return status;
    serials = std::move(taken);
    return std::nullopt;
}

} // namespace station
