// Millisecond delays on the monotonic clock.
#include "clock.h"

#include <cerrno>
#include <ctime>

namespace platform {

// Sleeps toward an absolute point on the monotonic clock, so a signal that interrupts the wait, or
// a change of the wall clock, does not stretch or shorten the delay.
uint64_t MonotonicClock::now_ns() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

void MonotonicClock::delay_ms(uint16_t ms) {
    const uint64_t deadline = now_ns() + uint64_t{ms} * 1'000'000u;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadline / 1'000'000'000u);
    ts.tv_nsec = static_cast<long>(deadline % 1'000'000'000u);
    // clock_nanosleep returns EINTR after a handled signal; the unchanged deadline lets the retry
    // wait only for what is left.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

} // namespace platform
