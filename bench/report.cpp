// SPDX-License-Identifier: GPL-2.0-or-later
// Order statistics and the goal table that every benchmark prints.
#include "report.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace bench {
namespace {

// figure() adds to these two counts and summary() reads them, so summary() belongs after the last
// figure().
int goals_met = 0;
int goals_missed = 0;

std::string vformat(const char* format, va_list args) {
    va_list copy;
    // Measuring the length uses up a va_list, so that pass gets a copy and args stays fresh for
    // the real one.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return {};
    // One byte extra for the terminating NUL that vsnprintf writes; the resize drops it again.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

} // namespace

double quantile(std::vector<double>& samples, double q) {
    if (samples.empty()) return 0.0;
    std::sort(samples.begin(), samples.end());
    // Ranks count from 1: five samples at q 0.5 give ceil(2.5) = 3, hence index 2, the middle one.
    const double rank = std::ceil(q * static_cast<double>(samples.size()));
    // q = 0 gives rank 0; without this case the subtraction would wrap around instead of picking
    // the smallest sample.
    const size_t index = rank < 1.0 ? 0 : static_cast<size_t>(rank) - 1;
    return samples[std::min(index, samples.size() - 1)];
}

uint64_t process_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

std::string format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = vformat(format, args);
    va_end(args);
    return out;
}

void heading(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::printf("\n== %s\n", vformat(format, args).c_str());
    va_end(args);
    // Flushed so that the heading shows before a long measurement, even when stdout is a pipe or
    // file.
    std::fflush(stdout);
}

void note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::printf("   %s\n", vformat(format, args).c_str());
    va_end(args);
    std::fflush(stdout);
}

void figure(const std::string& name, const std::string& value, const std::string& goal, bool met) {
    std::printf("   %-44s %-22s goal %-18s %s\n", name.c_str(), value.c_str(), goal.c_str(), met ? "met" : "MISSED");
    std::fflush(stdout);
    (met ? goals_met : goals_missed)++;
}

int summary() {
    // With no figures recorded this prints "0 of 0 goals met: all" and returns 0.
    std::printf("\n%d of %d goals met%s\n", goals_met, goals_met + goals_missed, goals_missed ? "" : ": all");
    std::fflush(stdout);
    return goals_missed ? 1 : 0;
}

} // namespace bench
