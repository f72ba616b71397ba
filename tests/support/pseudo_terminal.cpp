// SPDX-License-Identifier: GPL-2.0-or-later
// The pseudo terminals of the tests and the benchmarks: openpty for a terminal in this process;
// forkpty for a program, key presses in, output read as it comes.
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace testing_support {

namespace {
constexpr size_t READ_CHUNK_BYTES = 65536;
}

uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

Pty::Pty(int cols, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    // Openpty fills both descriptors or neither. A throw here skips the destructor, which has
    // nothing to close in that case.
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
}

Pty::~Pty() {
    close_master();
    close(slave_);
}

void Pty::close_master() {
    if (master_ >= 0) close(master_);
    // The -1 makes a second call harmless, which the destructor relies on when a test has already
    // closed this side.
    master_ = -1;
}

void Pty::type(const std::string& bytes) {
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("typing at the pseudo terminal: " + std::string(std::strerror(errno)));
    }
}

std::string Pty::output() {
    std::string got;
    char buffer[4096];
    pollfd p{master_, POLLIN, 0};
    // The wait is 1000 ms only while nothing has arrived. After the first bytes it drops to 0, so
    // the loop ends as soon as nothing more is pending.
    while (poll(&p, 1, got.empty() ? 1000 : 0) > 0 && (p.revents & POLLIN)) {
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

PtySession::PtySession(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra) {
    if (argv.empty()) throw std::invalid_argument("no program to start");
    std::vector<char*> args;
    // The pointers borrow the strings of `argv`, so nothing is copied. The cast only satisfies
    // execv's signature, and the list must end in a null pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    winsize ws{};
    ws.ws_row = ROWS;
    ws.ws_col = COLS;
    // Taken before the fork, so times measured from it include the cost of forking and of loading
    // the program.
    started_ns_ = monotonic_ns();
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
    if (pid_ == 0) {
        setenv("TERM", "xterm-256color", 1);
        // putenv keeps the pointer rather than a copy. The strings live on in the child's memory
        // until execv replaces it.
        for (const std::string& e : env_extra) putenv(const_cast<char*>(e.c_str()));
        execv(args[0], args.data());
        std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers the child
        // inherited, which belong to the parent.
        _exit(127);
    }
    // Without blocking, a full terminal gives send() EAGAIN, and it can then read output instead
    // of deadlocking with a child that is itself stuck writing.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtySession::~PtySession() {
    // Once `exited_` is set the child has been reaped and its pid may belong to another process,
    // so it must not be signalled.
    if (!exited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
}

void PtySession::send(std::string_view keys) {
    while (!keys.empty()) {
        const ssize_t n = write(master_, keys.data(), keys.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                read_once(1); // the child blocks on its output: make room so that it reads its keys
                continue;
            }
            throw std::runtime_error(std::string("write to the terminal: ") + std::strerror(errno));
        }
        // A write may take only part of the keys; the rest goes round the loop again.
        keys.remove_prefix(static_cast<size_t>(n));
    }
}

bool PtySession::read_once(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    const int ready = poll(&p, 1, timeout_ms);
    // False means that no bytes were read, whether from a timeout, an error or a closed terminal.
    // Callers find out through wait4 whether the child has ended.
    if (ready <= 0) return false;
    char buffer[READ_CHUNK_BYTES];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false; // EIO once the child has closed its side
    // Stamped before the screen interprets the bytes, so that work does not count in the arrival
    // time.
    const uint64_t now = monotonic_ns();
    bytes_read_ += static_cast<uint64_t>(n);
    const std::string_view bytes(buffer, static_cast<size_t>(n));
    screen_.feed(bytes);
    if (on_output) on_output(bytes, now);
    const std::string replies = screen_.take_replies();
    // Answers the screen owes the program go back as if typed. On a full terminal send() calls
    // read_once() again, so the two can nest.
    if (!replies.empty()) send(replies);
    return true;
}

uint64_t PtySession::read_until(const std::function<bool()>& done, uint64_t timeout_ns) {
    if (done()) return monotonic_ns();
    const uint64_t end = monotonic_ns() + timeout_ns;
    while (monotonic_ns() < end) {
        // Waiting in slices of 10 ms keeps the deadline checked. The child's end is looked for
        // only when a read brought nothing, so pending output is taken first.
        if (read_once(10)) {
            if (done()) return monotonic_ns();
        } else if (!exited_ && wait4(pid_, &status_, WNOHANG, &usage_) == pid_) {
            // wait4 has stored the status and usage, so a later wait_exit() skips its loop and
            // still returns the right code.
            exited_ = true;
            return 0;
        }
    }
    return 0;
}

void PtySession::drain(uint64_t quiet_ns) {
    // Whole milliseconds only: 10'000'000 ns waits 10 ms per read, while anything under 1'000'000
    // ns polls without waiting. The first quiet gap ends it.
    while (read_once(static_cast<int>(quiet_ns / 1'000'000u))) {
    }
}

int PtySession::wait_exit(uint64_t timeout_ns) {
    const uint64_t end = monotonic_ns() + timeout_ns;
    while (!exited_) {
        // Reading goes on while waiting, since a child blocked on a full terminal could never
        // exit.
        read_once(10);
        const pid_t r = wait4(pid_, &status_, WNOHANG, &usage_);
        if (r == pid_) {
            exited_ = true;
            break;
        }
        if (monotonic_ns() > end) {
            kill(pid_, SIGKILL);
            wait4(pid_, &status_, 0, &usage_);
            exited_ = true;
            return -1;
        }
    }
    drain(10'000'000);
    // An exit code of 3 returns 3, and death by SIGKILL (9) returns 137, as a shell reports it.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

} // namespace testing_support
