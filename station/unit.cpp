// SPDX-License-Identifier: GPL-2.0-or-later
// The unit's identity: the values' rules, and the serial's pattern through regcomp.
#include "unit.h"

#include <unistd.h>

#include <exception>

#include "backend.h"
#include "format.h"
#include "messages.h"
#include "prompt.h"
#include "utf8.h"

namespace station {

std::optional<std::string> unit_value_refusal(std::string_view what, std::string_view value) {
    const std::string rule = "give 1 to " + std::to_string(MAX_UNIT_VALUE_CHARS) + " printable characters";
    if (value.empty()) return std::string(what) + " is empty: " + rule;
    const std::string shown = text::printable(value);
    if (shown != value) {
        return std::string(what) + " '" + shown + "' has a control character or a byte that is not UTF-8: " + rule;
    }
    size_t chars = 0;
    for (char c : value) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars; // not a continuation byte
    }
    if (chars > MAX_UNIT_VALUE_CHARS) {
        return std::string(what) + " '" + shown + "' has " + std::to_string(chars) + " characters: " + rule;
    }
    return std::nullopt;
}

struct SerialPattern::Compiled {
    regex_t regex{};
    bool made = false; // regcomp succeeded: there is something to free
    ~Compiled() {
        if (made) regfree(&regex);
    }
};

SerialPattern::SerialPattern(std::string text, std::shared_ptr<const Compiled> compiled)
    : text_(std::move(text)), compiled_(std::move(compiled)) {}

std::optional<SerialPattern> SerialPattern::compile(const std::string& text, std::string& error) {
    auto compiled = std::make_shared<Compiled>();
    if (const int code = regcomp(&compiled->regex, text.c_str(), REG_EXTENDED); code != 0) {
        char why[256];
        regerror(code, &compiled->regex, why, sizeof why);
        error = "--serial-pattern '" + text::printable(text) + "' is not a regular expression: " + why;
        return std::nullopt;
    }
    compiled->made = true;
    return SerialPattern(text, std::move(compiled));
}

bool SerialPattern::matches(std::string_view serial) const {
    const std::string text(serial);
    regmatch_t match{};
    // The leftmost match is the longest there: the whole serial matches when it starts at the start
    // and ends at the end.
    if (regexec(&compiled_->regex, text.c_str(), 1, &match, 0) != 0) return false;
    return match.rm_so == 0 && static_cast<size_t>(match.rm_eo) == text.size();
}

std::optional<std::string> serial_refusal(std::string_view what, std::string_view serial,
                                          const std::optional<SerialPattern>& pattern) {
    if (auto why = unit_value_refusal(what, serial)) return why;
    if (pattern && !pattern->matches(serial)) {
        return std::string(what) + " '" + text::printable(serial) + "' does not match --serial-pattern '" +
               text::printable(pattern->text()) + "'";
    }
    return std::nullopt;
}

std::optional<int> ask_for_serial(UnitIdentity& identity, const std::optional<SerialPattern>& pattern) {
    const auto refused = [](const std::string& why) {
        host::print_message(why);
        return machine::EXIT_PLATFORM_ERROR;
    };
    if (!host::is_terminal(STDIN_FILENO)) {
        return refused("--ask-serial reads the serial at a terminal: standard input is not one");
    }
    const int out = host::is_terminal(STDOUT_FILENO)   ? STDOUT_FILENO
                    : host::is_terminal(STDERR_FILENO) ? STDERR_FILENO
                                                       : -1;
    if (out < 0) {
        return refused("--ask-serial asks at a terminal: neither standard output nor standard error is one");
    }
    std::optional<std::string> taken;
    int status = machine::EXIT_PLATFORM_ERROR;
    try {
        host::TerminalPrompt prompt(STDIN_FILENO, out);
        status = prompt.run([&](host::TerminalPrompt& p) {
            for (;;) {
                const std::optional<std::string> line = p.read_line(SERIAL_PROMPT);
                if (!line) return machine::EXIT_MENU_ESC;
                if (line->empty()) continue;
                if (auto why = serial_refusal("serial", *line, pattern)) {
                    p.write(*why + "\r\n");
                    continue;
                }
                taken = *line;
                return 0;
            }
        });
    } catch (const std::exception& e) {
        return refused(e.what());
    }
    if (!taken) return status;
    identity.serial = std::move(taken);
    return std::nullopt;
}

} // namespace station
