// SPDX-License-Identifier: GPL-2.0-or-later
// /proc read for a process's id, its start and the boot.
#include "process.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace journal {
namespace {

struct Stat {
    int64_t pid = 0;
    char state = '?';
    uint64_t start = 0;
};

// PROC/WHO/stat: "pid (comm) state ppid ... starttime ...", the name in parentheses may hold
// spaces and parentheses of its own, so the fields are counted from the last ')'.
std::optional<Stat> read_stat(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    if (!in || !std::getline(in, text)) return std::nullopt;
    const size_t open = text.find(" (");
    const size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    Stat st;
    char* end = nullptr;
    st.pid = std::strtoll(text.c_str(), &end, 10);
    if (end != text.c_str() + open || st.pid <= 0) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // Field 3 is the state; starttime is field 22, the 20th after the parenthesis.
    for (int n = 3; n <= 22; ++n) {
        if (!(fields >> field)) return std::nullopt;
        if (n == 3) st.state = field[0];
        if (n == 22) {
            st.start = std::strtoull(field.c_str(), &end, 10);
            if (*end != '\0') return std::nullopt;
        }
    }
    return st;
}

} // namespace

std::string boot_id(const std::string& proc_root) {
    std::ifstream in(proc_root + "/sys/kernel/random/boot_id");
    std::string id;
    if (!in || !std::getline(in, id)) return {};
    return id;
}

std::optional<ProcessMark> this_process(const std::string& proc_root) {
    const std::optional<Stat> st = read_stat(proc_root + "/self/stat");
    if (!st) return std::nullopt;
    return ProcessMark{st->pid, st->start, boot_id(proc_root)};
}

Liveness liveness_of(const ProcessMark& mark, const std::string& proc_root, const std::string& boot_now) {
    if (mark.boot_id != boot_now) return Liveness::BootOver;
    const std::optional<Stat> st = read_stat(proc_root + "/" + std::to_string(mark.pid) + "/stat");
    if (!st || st->start != mark.start) return Liveness::Gone;
    // A zombie has ended: its parent has only not reaped it yet. X: dead, as some kernels show it.
    if (st->state == 'Z' || st->state == 'X') return Liveness::Gone;
    return Liveness::Running;
}

} // namespace journal
