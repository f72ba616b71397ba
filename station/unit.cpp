// SPDX-License-Identifier: GPL-2.0-or-later
// The unit's identity: the values' rules, and the serial's pattern through regcomp.
#include "unit.h"

#include <unistd.h>

#include <algorithm>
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

std::optional<std::string> socket_serials_refusal(const std::vector<std::string>& values,
                                                  const std::optional<SerialPattern>& pattern) {
    const std::vector<SocketSerial> given = socket_serials(values);
    for (size_t i = 0; i < given.size(); ++i) {
        const SocketSerial& g = given[i];
        if (values[i].find('=') == std::string::npos || g.socket.empty()) {
            return "--serial '" + text::printable(values[i]) +
                   "' names no socket: with several cards give --serial SOCKET=SN for each socket (e.g. "
                   "--serial slot3=TV000061)";
        }
        if (auto why = unit_value_refusal("--serial's socket", g.socket)) return why;
        if (auto why = serial_refusal("--serial for " + text::printable(g.socket), g.serial, pattern)) return why;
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
        const size_t eq = v.find('=');
        if (eq == std::string::npos) given.push_back({"", v});
        else given.push_back({v.substr(0, eq), v.substr(eq + 1)});
    }
    return given;
}

std::optional<int> ask_for_serial(UnitIdentity& identity, const std::optional<SerialPattern>& pattern) {
    std::vector<std::string> serials;
    if (auto status = ask_for_serials({SERIAL_PROMPT}, pattern, {}, serials)) return status;
    identity.serial = std::move(serials.front());
    return std::nullopt;
}

std::optional<int> ask_for_serials(const std::vector<std::string>& prompts, const std::optional<SerialPattern>& pattern,
                                   const std::function<std::string(size_t earlier)>& already,
                                   std::vector<std::string>& serials) {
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
    std::vector<std::string> taken;
    int status = machine::EXIT_PLATFORM_ERROR;
    try {
        host::TerminalPrompt prompt(STDIN_FILENO, out);
        status = prompt.run([&](host::TerminalPrompt& p) {
            while (taken.size() < prompts.size()) {
                const std::optional<std::string> line = p.read_line(prompts[taken.size()]);
                if (!line) return machine::EXIT_MENU_ESC;
                if (line->empty()) continue;
                if (auto why = serial_refusal("serial", *line, pattern)) {
                    p.write(*why + "\r\n");
                    continue;
                }
                const auto earlier = std::find(taken.begin(), taken.end(), *line);
                if (earlier != taken.end()) {
                    p.write(text::printable(*line) + " is already the serial of the card in " +
                            already(static_cast<size_t>(earlier - taken.begin())) + "\r\n");
                    continue;
                }
                taken.push_back(*line);
            }
            return 0;
        });
    } catch (const std::exception& e) {
        return refused(e.what());
    }
    if (taken.size() < prompts.size()) return status;
    serials = std::move(taken);
    return std::nullopt;
}

} // namespace station
