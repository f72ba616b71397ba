// SPDX-License-Identifier: GPL-2.0-or-later
// The real clock: delays on the monotonic clock, exact to a few microseconds at little CPU.
#pragma once

#include <cstdint>

#include "backend.h"

namespace host {

class MonotonicClock final : public machine::Clock {
public:
    // How long before the deadline the last sleep ends and the spin takes over, in nanoseconds.
    // It must cover the kernel's lateness in waking from a short sleep (about 50 us at the 99th
    // percentile here, 80 us at the 99.9th, with the timer slack made small). On a 1 ms step most
    // of it is spent spinning, so it is also the CPU price of the exactness: a tenth of the step.
    static constexpr uint64_t SPIN_GUARD_NS = 100'000;
    // A longer sleep first ends this long before the deadline, in nanoseconds, and sleeps once
    // more to the guard: the wake from a long idle comes later (up to 150 us here, the virtual
    // processor halted deeper) than the guard covers, while the short second sleep wakes on time.
    static constexpr uint64_t REWAKE_BEFORE_NS = 500'000;
    // Timer slack asked of the kernel for the delaying thread, in nanoseconds. The default
    // (50 us) lets any sleep end up to that much late, which the guard would have to add.
    static constexpr unsigned long TIMER_SLACK_NS = 1;

    uint64_t now_ns() const override;

    // Returns at the monotonic time `deadline_ns`, or at once when it has passed; a delay that
    // must also cover work done after it began (drawing the screen) waits to a deadline.
    void wait_until_ns(uint64_t deadline_ns) override;
};

} // namespace host
