// SPDX-License-Identifier: GPL-2.0-or-later
// Virtual time for tests: delays and port accesses advance it, nothing waits.
#pragma once

#include "backend.h"

namespace testing_support {

class VirtualClock final : public machine::Clock {
public:
    void wait_until_ns(uint64_t deadline_ns) override { set_ns(deadline_ns); }
    uint64_t now_ns() const override { return now_; }
    void advance_ns(uint64_t ns) { now_ += ns; }
    void set_ns(uint64_t ns) {
        if (ns > now_) now_ = ns;
    }

private:
    uint64_t now_ = 0;
};

} // namespace testing_support
