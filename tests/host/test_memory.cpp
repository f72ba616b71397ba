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

void* kept[1 << 16]; // what the child holds, outside the heap it fills

// Allocations in a child until one fails: the reserve is given back, that allocation and the end of the
// run get their memory, the failure is told once; at the next failure, with nothing left to give,
// the process ends with a message and status 2.
TEST(Memory, AFailedAllocationGivesTheReserveBackOnceThenEndsTheProcessWithAMessage) {
    SKIP_UNDER_A_SANITIZER();
    char said[] = "/tmp/vantrok-memory-XXXXXX";
    const int fd = mkstemp(said);
    ASSERT_GE(fd, 0);
    const int status = under_a_limit(1024 * 1024, [fd] {
        dup2(fd, STDERR_FILENO);
        constexpr size_t BLOCK = 16 * 1024;
        size_t n = 0;
        while (!host::memory::take_ran_out()) {
            if (n == std::size(kept)) return 91; // the limit never reached
            kept[n++] = ::operator new(BLOCK);
        }
        if (host::memory::take_ran_out()) return 92;  // told once
        void* end_of_run = ::operator new(64 * 1024); // the reserve's room
        static_cast<char*>(end_of_run)[0] = 1;
        while (n < std::size(kept)) kept[n++] = ::operator new(BLOCK);
        return 93;
    });
    ::close(fd);
    EXPECT_EQ(status, machine::EXIT_PLATFORM_ERROR);
    std::ifstream in(said);
    std::string message;
    std::getline(in, message);
    EXPECT_EQ(message, "vantrok: out of memory");
    std::remove(said);
}

} // namespace
