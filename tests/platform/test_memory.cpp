// SPDX-License-Identifier: GPL-2.0-or-later
// Out of memory: the reserve given back at the first failed allocation, so that the run can end in
// order; with nothing left, a message and status 2, never std::terminate.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend.h"
#include "memory.h"

namespace {

// The address space in use now, in bytes.
rlim_t address_space() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

// Runs `body` in a child under an address-space limit `room` bytes above what it uses; its status.
template <typename Body>
int under_a_limit(rlim_t room, Body body) {
    const pid_t child = fork();
    if (child == 0) {
        const rlimit limit{address_space() + room, RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(90);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTROK_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(VANTROK_UNDER_ASAN)
#define SKIP_UNDER_A_SANITIZER() GTEST_SKIP() << "a sanitizer's allocator answers a failed allocation itself"
#else
#define SKIP_UNDER_A_SANITIZER()
#endif

TEST(Memory, AFailedAllocationGivesTheReserveBackAndIsToldOnce) {
    SKIP_UNDER_A_SANITIZER();
    // 200 KiB does not fit in 100 KiB of room; with the reserve (256 KiB) given back it does.
    const int status = under_a_limit(100 * 1024, [] {
        if (platform::memory::take_ran_out()) return 91;
        std::vector<char> block(200 * 1024, 'x');
        if (!platform::memory::take_ran_out()) return 92;
        if (platform::memory::take_ran_out()) return 93; // told once
        return block.back() == 'x' ? 0 : 94;
    });
    EXPECT_EQ(status, 0);
}

TEST(Memory, WithTheReserveGoneTheProcessEndsWithAMessageAndStatus2) {
    SKIP_UNDER_A_SANITIZER();
    char said[] = "/tmp/vantrok-memory-XXXXXX";
    const int fd = mkstemp(said);
    ASSERT_GE(fd, 0);
    const int status = under_a_limit(100 * 1024, [fd] {
        dup2(fd, STDERR_FILENO);
        std::vector<char> block(64 * 1024 * 1024, 'x'); // far beyond the reserve
        return static_cast<int>(block.size() & 1) + 95;
    });
    ::close(fd);
    EXPECT_EQ(status, platform::EXIT_PLATFORM_ERROR);
    std::ifstream in(said);
    std::string message;
    std::getline(in, message);
    EXPECT_EQ(message, "vantrok: out of memory");
    std::remove(said);
}

} // namespace
