// SPDX-License-Identifier: GPL-2.0-or-later
// Shared by the benchmarks: order statistics, and figures printed beside their goals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pseudo_terminal.h"

namespace bench {

// The q-quantile (0..1) of the samples, nearest rank; the vector is sorted in place.
double quantile(std::vector<double>& samples, double q);

// CPU time of the calling process (user and system, all threads), in nanoseconds.
uint64_t process_cpu_ns();
// The monotonic clock, in nanoseconds: the harness's (tests/support/pseudo_terminal.h).
using testing_support::monotonic_ns;

// A section heading.
void heading(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line of information that has no goal.
void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A figure and its goal on one line; `met` decides the verdict and is remembered for the summary.
void figure(const std::string& name, const std::string& value, const std::string& goal, bool met);
// printf into a std::string, for the value and goal columns.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints how many goals were met and returns the exit status: 0 when all were, 1 otherwise.
int summary();

} // namespace bench
