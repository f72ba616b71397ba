// SPDX-License-Identifier: GPL-2.0-or-later
// A strict reader of the waveform files the simulator writes, for the tests: signals, changes, levels at a time.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vcd_testing {

struct Signal {
    std::string scope;
    std::string name;
    std::string id;
    std::vector<std::pair<uint64_t, char>> changes; // time, value; the first at time 0
};

struct Dump {
    std::vector<std::string> header; // the lines before $enddefinitions
    std::vector<Signal> signals;     // in declaration order
    std::map<std::string, size_t> by_name;
    uint64_t end = 0;        // the last time stamp
    size_t stamps = 0;       // time stamps after the first
    size_t change_lines = 0; // value changes after the initial values

    const Signal& signal(const std::string& name) const {
        const auto it = by_name.find(name);
        if (it == by_name.end()) throw std::runtime_error("no signal " + name);
        return signals[it->second];
    }
    // The value of `name` during time unit `t`.
    char at(const std::string& name, uint64_t t) const {
        char v = '?';
        for (const auto& [time, value] : signal(name).changes) {
            if (time > t) break;
            v = value;
        }
        return v;
    }
    // Times at which `name` changes after the initial value.
    std::vector<uint64_t> edges(const std::string& name) const {
        std::vector<uint64_t> times;
        const auto& changes = signal(name).changes;
        for (size_t i = 1; i < changes.size(); ++i) times.push_back(changes[i].first);
        return times;
    }
};

// Throws std::runtime_error at anything but whole, well-formed lines of the form the writer uses:
// a time stamp that does not grow, an unknown identifier, a value other than 0 1 x z, a line cut short.
inline Dump parse(const std::string& text) {
    if (!text.empty() && text.back() != '\n') throw std::runtime_error("the file ends inside a line");
    Dump d;
    std::map<std::string, size_t> by_id;
    std::istringstream in(text);
    std::string line, scope;
    bool definitions = true, dumpvars = false, first_stamp = true;
    uint64_t time = 0;
    while (std::getline(in, line)) {
        if (definitions) {
            d.header.push_back(line);
            std::istringstream words(line);
            std::string w0, w1, w2, w3, w4, w5;
            words >> w0 >> w1 >> w2 >> w3 >> w4 >> w5;
            if (w0 == "$scope") scope = w2;
            if (w0 == "$upscope") scope.clear();
            if (w0 == "$var") {
                if (w1 != "wire" || w2 != "1" || w5 != "$end") throw std::runtime_error("bad $var: " + line);
                if (by_id.count(w3)) throw std::runtime_error("identifier used twice: " + line);
                if (d.by_name.count(w4)) throw std::runtime_error("name used twice: " + line);
                by_id[w3] = d.signals.size();
                d.by_name[w4] = d.signals.size();
                d.signals.push_back(Signal{scope, w4, w3, {}});
            }
            if (w0 == "$enddefinitions") definitions = false;
            continue;
        }
        if (line == "$dumpvars") {
            dumpvars = true;
            continue;
        }
        if (line == "$end") {
            dumpvars = false;
            continue;
        }
        if (line.empty()) throw std::runtime_error("empty line");
        if (line[0] == '#') {
            const uint64_t t = std::stoull(line.substr(1));
            if (!first_stamp && t <= time) throw std::runtime_error("time stamp does not grow: " + line);
            if (!first_stamp) ++d.stamps;
            first_stamp = false;
            time = t;
            d.end = t;
            continue;
        }
        const char v = line[0];
        if (v != '0' && v != '1' && v != 'x' && v != 'z') throw std::runtime_error("bad value: " + line);
        const auto it = by_id.find(line.substr(1));
        if (it == by_id.end()) throw std::runtime_error("unknown identifier: " + line);
        auto& changes = d.signals[it->second].changes;
        if (!dumpvars) ++d.change_lines;
        if (!changes.empty() && changes.back().first == time) changes.back().second = v;
        else changes.emplace_back(time, v);
    }
    for (const Signal& s : d.signals) {
        if (s.changes.empty() || s.changes.front().first != 0) throw std::runtime_error("no initial value: " + s.name);
    }
    return d;
}

inline std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace vcd_testing
