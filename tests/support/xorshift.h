// SPDX-License-Identifier: GPL-2.0-or-later
// A small seeded generator (xorshift64) for the made-up data of the tests and the benchmarks: the
// same numbers on every machine and standard library, as <random>'s distributions are not.
#pragma once

#include <cstdint>

namespace testing_support {

struct Xorshift {
    uint64_t s = 0x9E3779B97F4A7C15u; // any seed but 0
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; } // [0, 1)
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    uint64_t between(uint64_t low, uint64_t high) { return low + next() % (high - low + 1); }
};

} // namespace testing_support
