// The real clock: delays on the monotonic clock.
#pragma once

#include "backend.h"

namespace platform {

class MonotonicClock final : public Clock {
public:
    void delay_ms(uint16_t ms) override;
    uint64_t now_ns() const override;
};

} // namespace platform
