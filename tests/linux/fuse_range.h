// SPDX-License-Identifier: GPL-2.0-or-later
// A FUSE file that stands in for a card's sysfs I/O range file: each byte read or written is a port
// access on a simulated card.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "backend.h"

struct fuse;

namespace linux_tests {

class FuseRange {
public:
    // Mounts over the existing regular `file` a file whose byte n is port first_port + n of
    // `card`, so that the file is still no link, as a range file must be. When FUSE is not usable
    // here, mounted() is false and why_not() says what failed.
    FuseRange(machine::Bus& card, uint16_t first_port, uint32_t port_count, std::string file);
    ~FuseRange();
    FuseRange(const FuseRange&) = delete;
    FuseRange& operator=(const FuseRange&) = delete;

    bool mounted() const { return fuse_ != nullptr; }
    const std::string& why_not() const { return why_not_; }
    const std::string& file() const { return file_; }

    // From now on every write fails with this errno (0: writes go through), as a kernel in
    // lockdown answers them.
    void refuse_writes(int error);
    // The processes that opened the file so far.
    std::set<pid_t> openers();
    void opened_by(pid_t pid);

    // The file system's callbacks, public for the C table in the .cpp file.
    int read(char* buffer, size_t size, off_t offset);
    int write(const char* buffer, size_t size, off_t offset);
    uint32_t port_count() const { return port_count_; }

private:
    machine::Bus& card_;
    uint16_t first_port_;
    uint32_t port_count_;
    std::string file_;
    std::string why_not_;
    std::mutex mutex_; // the card is driven from the file system's thread
    int write_error_ = 0;
    std::set<pid_t> openers_;
    fuse* fuse_ = nullptr;
    std::thread loop_;
};

} // namespace linux_tests
