// SPDX-License-Identifier: GPL-2.0-or-later
// What the program tells the test station about its tests: plain calls, which do nothing unless
// the platform keeps an account of the run (the record).
#pragma once

#include <cstdint>

// A test of the menu starts. `key` is the entry key that chose it; `base` and `sw` are the card
// base and the switch byte as the menu showed them (at base 0 the menu showed no switch byte).
void testbegin(int key, uint16_t base, uint16_t sw);
// A step of the running test is done, at a per-step delay of `duration` ms (0: the test has none).
void teststep(uint16_t duration);
// The loopback test's verdict on one pin step, with the values of its status line: the pass
// (1-100), the pin (0-23), and the 24 lines written, read and expected, port C in bits 23-16.
void loopstep(int16_t pass, int16_t pin, uint32_t output, uint32_t input, uint32_t correct);
// The test has returned to the menu.
void testend(void);
