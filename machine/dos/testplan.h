// SPDX-License-Identifier: GPL-2.0-or-later
// The numbers of the program's tests that the station needs too: the loopback's passes and pins,
// the bounds of the speed keys and each test's settle time before the first of them.
#pragma once

#include <cstdint>

constexpr int LOOPBACK_PASSES = 100; // the loopback walks its 1 over the pins this many times
constexpr int LOOPBACK_PINS = 24;    // output line n of the first 8255, input line 23 - n of the second
constexpr int LOOPBACK_STEPS = LOOPBACK_PASSES * LOOPBACK_PINS;

// The per-step delay of a test, in ms: '+' halves it down to the least, '-' doubles it up to the most.
constexpr uint16_t MIN_DURATION_MS = 1;
constexpr uint16_t MAX_DURATION_MS = 512;

// Each test's delay before a speed key.
constexpr uint16_t LOOPBACK_START_MS = 64;
constexpr uint16_t WALK_START_MS = 64; // the output walk and the terminal-board tests
constexpr uint16_t COUNTER_START_MS = 4;
