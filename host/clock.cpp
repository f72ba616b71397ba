// SPDX-License-Identifier: GPL-2.0-or-later
// Millisecond delays on the monotonic clock: sleep until shortly before the deadline, then spin.
#include "clock.h"

#include <sys/prctl.h>

#include <cerrno>
#include <ctime>

namespace host {
namespace {

constexpr uint64_t NS_PER_S = 1'000'000'000u;

uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * NS_PER_S + static_cast<uint64_t>(ts.tv_nsec);
}

// Lets a sibling hardware thread run while this one spins, and saves power doing it.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The slack is a property of the thread, so each thread that delays asks for it once.
void ensure_small_timer_slack() {
    thread_local bool done = false;
    if (done) return;
    done = true;
    // Refused only on kernels without the option; the guard then still covers most wake-ups.
    prctl(PR_SET_TIMERSLACK, MonotonicClock::TIMER_SLACK_NS, 0, 0, 0);
}

// An absolute wake time makes a signal's interruption harmless: sleep again to the same time.
void sleep_until_ns(uint64_t wake_ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(wake_ns / NS_PER_S);
    ts.tv_nsec = static_cast<long>(wake_ns % NS_PER_S);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

} // namespace

uint64_t MonotonicClock::now_ns() const { return monotonic_ns(); }

void MonotonicClock::wait_until_ns(uint64_t deadline_ns) {
    uint64_t now = monotonic_ns();
    if (now + SPIN_GUARD_NS < deadline_ns) {
        ensure_small_timer_slack();
        if (now + 2 * REWAKE_BEFORE_NS < deadline_ns) {
            sleep_until_ns(deadline_ns - REWAKE_BEFORE_NS);
        }
        sleep_until_ns(deadline_ns - SPIN_GUARD_NS);
    }
    while (monotonic_ns() < deadline_ns) cpu_relax();
}

} // namespace host
