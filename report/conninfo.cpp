// SPDX-License-Identifier: GPL-2.0-or-later
// Passwords found in a connection string by its two grammars, whether libpq could parse it or not.
#include "conninfo.h"

#include <vector>

namespace report {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(s[i + 1]) << 4 | hex_digit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The passwords of a URL: the userinfo's after its colon, and any password= of the query.
void url_passwords(std::string_view url, std::vector<std::string>& out) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return;
    const std::string_view rest = url.substr(scheme + 3);
    const size_t at = rest.find('@');
    const size_t slash = rest.find_first_of("/?");
    if (at != std::string_view::npos && (slash == std::string_view::npos || at < slash)) {
        const std::string_view userinfo = rest.substr(0, at);
        const size_t colon = userinfo.find(':');
        if (colon != std::string_view::npos) out.emplace_back(userinfo.substr(colon + 1));
    }
    const size_t query = rest.find('?');
    if (query == std::string_view::npos) return;
    std::string_view q = rest.substr(query + 1);
    while (!q.empty()) {
        const size_t amp = q.find('&');
        const std::string_view pair = q.substr(0, amp);
        if (pair.substr(0, 9) == "password=") out.emplace_back(pair.substr(9));
        if (amp == std::string_view::npos) break;
        q.remove_prefix(amp + 1);
    }
}

// The values of password= in key=value words: plain, or in single quotes with \' and \\.
void keyword_passwords(std::string_view words, std::vector<std::string>& out) {
    for (size_t at = words.find("password"); at != std::string_view::npos; at = words.find("password", at + 1)) {
        size_t i = at + 8;
        while (i < words.size() && words[i] == ' ') ++i;
        if (i >= words.size() || words[i] != '=') continue;
        ++i;
        while (i < words.size() && words[i] == ' ') ++i;
        std::string value;
        if (i < words.size() && words[i] == '\'') {
            for (++i; i < words.size() && words[i] != '\''; ++i) {
                if (words[i] == '\\' && i + 1 < words.size()) ++i;
                value += words[i];
            }
        } else {
            while (i < words.size() && words[i] != ' ') value += words[i++];
        }
        out.push_back(value);
    }
}

} // namespace

std::string redact(std::string_view message, std::string_view conninfo) {
    std::vector<std::string> secrets;
    url_passwords(conninfo, secrets);
    keyword_passwords(conninfo, secrets);
    const size_t given = secrets.size();
    for (size_t i = 0; i < given; ++i) secrets.push_back(percent_decoded(secrets[i]));
    std::string out(message);
    for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3)) {
            out.replace(at, secret.size(), "***");
        }
    }
    // libpq's messages end in a newline and may hold more lines, the next ones indented: one line.
    std::string line;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '\n') {
            line += out[i];
            continue;
        }
        while (i + 1 < out.size() && (out[i + 1] == '\t' || out[i + 1] == ' ' || out[i + 1] == '\n')) ++i;
        if (i + 1 < out.size()) line += "; ";
    }
    return line;
}

} // namespace report
