// SPDX-License-Identifier: GPL-2.0-or-later
// A /proc of a test's own, for the journal: the processes that exist are the ones written here
// (PROC/PID/stat as Linux writes it), this process is PROC/self/stat, the boot is a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

class ProcFixture {
public:
    explicit ProcFixture(std::filesystem::path root) : root_(std::move(root)) { boot("boot-1"); }

    const std::filesystem::path& root() const { return root_; }
    std::string path() const { return root_.string(); }

    void boot(const std::string& id) { write(root_ / "sys/kernel/random/boot_id", id + "\n"); }
    // A process of id `pid` that started `start` ticks after the boot, in `state` (S, D, Z...).
    void process(int64_t pid, uint64_t start, char state = 'S') {
        write(root_ / std::to_string(pid) / "stat", stat_line(pid, start, state));
    }
    void gone(int64_t pid) { std::filesystem::remove_all(root_ / std::to_string(pid)); }
    // The process that looks next at /proc/self: present under its id too.
    void be(int64_t pid, uint64_t start) {
        process(pid, start);
        write(root_ / "self/stat", stat_line(pid, start, 'R'));
    }

    // A name with a space and parentheses in it, as a process may have; starttime is field 22.
    static std::string stat_line(int64_t pid, uint64_t start, char state) {
        const std::string p = std::to_string(pid);
        return p + " (vantrok (sim)) " + state + " 1 " + p + " " + p + " 0 -1 4194304 0 0 0 0 0 0 0 0 20 0 1 0 " +
               std::to_string(start) + " 1000\n";
    }

private:
    static void write(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::trunc) << text;
    }

    std::filesystem::path root_;
};

} // namespace testing_support
