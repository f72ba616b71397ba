// SPDX-License-Identifier: GPL-2.0-or-later
// Real pseudo terminals for the tests and the benchmarks: a pair whose far side is the caller's own
// descriptor (Pty), and a program run on one with the caller as the terminal (PtySession).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vt.h"

namespace testing_support {

// Nanoseconds on the monotonic clock.
uint64_t monotonic_ns();

// A pseudo terminal of `cols` x `rows`: the program's side (slave) for a Terminal in this process,
// and the terminal's side, where the test types and reads what the program sent.
class Pty {
public:
    explicit Pty(int cols = 80, int rows = 25);
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int slave() const { return slave_; }
    int master() const { return master_; }
    // The terminal goes away: the program's side reads end of input.
    void close_master();
    // Bytes typed at the terminal, written whole (throws otherwise).
    void type(const std::string& bytes);
    // What the program sent so far: waits up to a second for the first byte, then takes what is there.
    std::string output();

private:
    int master_ = -1;
    int slave_ = -1;
};

class PtySession {
public:
    static constexpr int ROWS = 25;
    static constexpr int COLS = 80;

    // Starts `argv[0]` (a path) on a new pseudo terminal with `env_extra` ("NAME=value") added.
    PtySession(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra);
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Monotonic time at which the child was forked, in nanoseconds.
    uint64_t started_ns() const { return started_ns_; }

    void send(std::string_view keys);

    // Reads and interprets output until `done()` holds, or `timeout_ns` passes. Returns the
    // monotonic time at which it was seen to hold, or 0 on timeout or when the child ended.
    uint64_t read_until(const std::function<bool()>& done, uint64_t timeout_ns);
    // Reads whatever comes within `quiet_ns`, for a run that must drain.
    void drain(uint64_t quiet_ns);
    // Called after every read with the bytes and the time they arrived.
    std::function<void(std::string_view, uint64_t)> on_output;

    const VtScreen& screen() const { return screen_; }
    VtScreen& screen() { return screen_; }
    uint64_t bytes_read() const { return bytes_read_; }

    // Waits for the child to end (reading what it still writes); its status and resource usage.
    int wait_exit(uint64_t timeout_ns);
    const rusage& usage() const { return usage_; }
    pid_t pid() const { return pid_; }

private:
    bool read_once(int timeout_ms);

    int master_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
    rusage usage_{};
    uint64_t started_ns_ = 0;
    uint64_t bytes_read_ = 0;
    VtScreen screen_{ROWS, COLS};
};

} // namespace testing_support
