// SPDX-License-Identifier: GPL-2.0-or-later
// A process as the journal knows it again later: its id and start time as /proc shows them, and
// the boot it ran in. The proc file system's root is a parameter, so that tests run on a fixture
// tree (the real one is "/proc").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace journal {

struct ProcessMark {
    int64_t pid = 0;
    uint64_t start = 0;  // /proc/PID/stat's starttime: clock ticks from the boot to the process's start
    std::string boot_id; // /proc/sys/kernel/random/boot_id without its newline; empty where unreadable
};

// This process: its id and start from PROC/self/stat (as that /proc sees it, which is what a later
// look at PROC/PID answers for, in a PID namespace too) and the boot id. Nothing where
// PROC/self/stat cannot be read.
std::optional<ProcessMark> this_process(const std::string& proc_root);

// The boot id PROC/sys/kernel/random/boot_id holds now; empty where it cannot be read.
std::string boot_id(const std::string& proc_root);

// Whether the process of `mark` is still at work, as seen now: a process whose boot is over (the
// boot id differs; the PC stopped and started again) or that is gone (no PROC/PID, or a process
// started at another time under the same id, or one that has ended and waits to be reaped) never
// comes back.
enum class Liveness { Running, Gone, BootOver };
Liveness liveness_of(const ProcessMark& mark, const std::string& proc_root, const std::string& boot_now);

} // namespace journal
