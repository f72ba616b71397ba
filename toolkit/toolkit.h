// SPDX-License-Identifier: GPL-2.0-or-later
// The command-line tools' shared pieces, written once: an option named as the operator typed it
// (getopt_long moves the arguments about, so argv's order says nothing), getopt's two errors in
// words, and a whole number in digits alone.
#pragma once

#include <getopt.h>

#include <string>
#include <string_view>

namespace toolkit {

// "--name" for a long option's code in `table` (ended by a zero entry), "-c" for a short one.
inline std::string option_name(const option* table, int code) {
    for (const option* o = table; o->name; ++o) {
        if (o->val == code) return std::string("--") + o->name;
    }
    return std::string("-") + static_cast<char>(code);
}

// getopt_long's ':' (a value missing) or '?' (not an option, or a value given to an option that
// takes none) as the message to show, from optopt and optind as getopt_long left them. An option
// is named as such, not by the argument that happened to stand before it: "vantrok-report FILE
// --since" is about --since.
inline std::string getopt_error(int c, const option* table, char** argv) {
    if (c == ':') return "option '" + option_name(table, optopt) + "' needs a value";
    const std::string_view given = argv[optind - 1];
    if (optopt && given.substr(0, 2) == "--") {
        for (const option* o = table; o->name; ++o) {
            if (o->val == optopt) return "option '--" + std::string(o->name) + "' takes no value";
        }
    }
    if (optopt) return "unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'";
    return "unknown option '" + std::string(given.substr(0, given.find('='))) + "'";
}

// A whole number from `low` to `high`, in digits alone (no sign, blank or exponent).
inline bool parse_count(std::string_view text, unsigned long low, unsigned long high, unsigned long& out) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    unsigned long value = 0;
    for (const char c : text) value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value < low || value > high) return false;
    out = value;
    return true;
}

} // namespace toolkit
