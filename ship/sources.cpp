// SPDX-License-Identifier: GPL-2.0-or-later
// The record files listed with the report's name rules, and put in the order logrotate made them.
#include "sources.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "reader.h"

namespace ship {
namespace {

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A record file's place among its rotated copies: the family (the live file's path), then oldest
// first: the dated copies by date, the numbered ones from the highest number, the live file; a
// compressed copy after an uncompressed one of the same place (logrotate's compressing of it).
struct Place {
    std::string family;
    int kind = 2; // 0 dated, 1 numbered, 2 the live file
    std::string stamp;
    uint64_t number = 0;
    bool compressed = false;
    auto key() const { return std::tie(family, kind, stamp); }
};

Place place_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = path.substr(folder.size());
    Place p;
    if (ends_with(name, ".gz")) p.compressed = true, name.resize(name.size() - 3);
    const size_t at = name.rfind(".jsonl");
    if (at == std::string::npos || at + 6 == name.size()) {
        p.family = folder + name;
        return p;
    }
    const std::string tail = name.substr(at + 7);
    p.family = folder + name.substr(0, at + 6);
    if (name[at + 6] == '-') {
        p.kind = 0;
        p.stamp = std::string(20 - std::min<size_t>(tail.size(), 20), '0') + tail;
    } else {
        p.kind = 1;
        p.number = tail.size() > 18 ? UINT64_MAX : std::stoull(tail);
    }
    return p;
}

bool before(const std::string& a, const std::string& b) {
    const Place pa = place_of(a), pb = place_of(b);
    if (pa.key() != pb.key()) return pa.key() < pb.key();
    if (pa.number != pb.number) return pa.number > pb.number;
    if (pa.compressed != pb.compressed) return !pa.compressed;
    return a < b;
}

} // namespace

std::string state_beside(const Argument& argument) {
    if (argument.folder) return argument.path + (ends_with(argument.path, "/") ? "" : "/") + ".vantrok-ship";
    const size_t slash = argument.path.rfind('/');
    if (slash == std::string::npos) return "." + argument.path + ".vantrok-ship";
    return argument.path.substr(0, slash + 1) + "." + argument.path.substr(slash + 1) + ".vantrok-ship";
}

bool rotated_copy_of(const std::string& name, const std::string& base) {
    if (name.size() <= base.size() + 1 || name.compare(0, base.size(), base) != 0) return false;
    std::string tail = name.substr(base.size() + 1);
    if (ends_with(tail, ".gz")) tail.resize(tail.size() - 3);
    const char mark = name[base.size()];
    return (mark == '.' || mark == '-') && all_digits(tail);
}

bool list_sources(const std::vector<Argument>& arguments, std::vector<Source>& out, std::string& error) {
    bool ok = true;
    out.clear();
    for (const Argument& a : arguments) {
        std::vector<std::string> paths;
        if (a.folder) {
            std::string why;
            const std::optional<std::vector<report::Input>> inputs = report::expand_inputs({a.path}, why);
            if (!inputs) {
                if (ok) error = why;
                ok = false;
                continue;
            }
            for (const report::Input& i : *inputs) paths.push_back(i.name);
        } else {
            const size_t slash = a.path.rfind('/');
            const std::string folder = slash == std::string::npos ? "" : a.path.substr(0, slash + 1);
            const std::string base = a.path.substr(folder.size());
            paths.push_back(a.path);
            if (DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str())) {
                while (const dirent* e = ::readdir(dir)) {
                    if (rotated_copy_of(e->d_name, base)) paths.push_back(folder + e->d_name);
                }
                ::closedir(dir);
            } else {
                if (ok) error = (folder.empty() ? "." : folder) + ": " + std::strerror(errno);
                ok = false;
            }
        }
        std::sort(paths.begin(), paths.end(), before);
        for (std::string& p : paths) out.push_back({std::move(p), a.state});
    }
    return ok;
}

} // namespace ship
