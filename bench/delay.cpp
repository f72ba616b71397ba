// SPDX-License-Identifier: GPL-2.0-or-later
// Benchmark of delay(): its lateness and CPU share at 1, 4 and 64 ms, beside plain clock_nanosleep.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "clock.h"
#include "report.h"

namespace {

constexpr uint64_t NS_PER_MS = 1'000'000u;
constexpr double ERROR_GOAL_US = 20.0;

struct Case {
    uint16_t ms;
    int steps;
    double cpu_goal; // largest CPU share allowed, of wall time; 0 where none is set
};

struct Result {
    double median_us, p99_us, max_us, min_us, cpu_share;
};

// The delay as it was before: one absolute sleep to the deadline.
void plain_nanosleep(uint16_t ms) {
    const uint64_t deadline = bench::monotonic_ns() + uint64_t{ms} * NS_PER_MS;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadline / 1'000'000'000u);
    ts.tv_nsec = static_cast<long>(deadline % 1'000'000'000u);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

template <typename Delay>
Result measure(const Case& c, Delay delay) {
    std::vector<double> error_us;
    error_us.reserve(static_cast<size_t>(c.steps));
    const uint64_t cpu0 = bench::process_cpu_ns();
    const uint64_t wall0 = bench::monotonic_ns();
    for (int i = 0; i < c.steps; ++i) {
        const uint64_t t0 = bench::monotonic_ns();
        delay(c.ms);
        const uint64_t t1 = bench::monotonic_ns();
        error_us.push_back((static_cast<double>(t1 - t0) - static_cast<double>(c.ms * NS_PER_MS)) / 1e3);
    }
    const double wall = static_cast<double>(bench::monotonic_ns() - wall0);
    const double cpu = static_cast<double>(bench::process_cpu_ns() - cpu0);
    Result r{};
    r.min_us = bench::quantile(error_us, 0.0);
    r.median_us = bench::quantile(error_us, 0.5);
    r.p99_us = bench::quantile(error_us, 0.99);
    r.max_us = bench::quantile(error_us, 1.0);
    r.cpu_share = cpu / wall;
    return r;
}

void print_row(const char* who, const Result& r) {
    bench::note("%-18s %9.1f %9.1f %9.1f %9.1f %8.2f%%", who, r.min_us, r.median_us, r.p99_us, r.max_us,
                100.0 * r.cpu_share);
}

// The statistic `field` of each round's result, and its median over the rounds.
double median_of(const std::vector<Result>& rounds, double Result::*field) {
    std::vector<double> values;
    for (const Result& r : rounds) values.push_back(r.*field);
    return bench::quantile(values, 0.5);
}

} // namespace

int main() {
    const Case cases[] = {{1, 1000, 0.15}, {4, 500, 0.0}, {64, 150, 0.01}};
    // Each figure is the median of its rounds, so that one burst of stalls of the host (seen here
    // as milliseconds of lateness of both ways of sleeping at once) does not decide it.
    constexpr int ROUNDS = 3;
    std::vector<std::vector<Result>> plain(std::size(cases)), ours(std::size(cases));
    for (int round = 0; round < ROUNDS; ++round) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            plain[i].push_back(measure(cases[i], plain_nanosleep));
            // In a thread of its own: the timer slack that delay() sets is the thread's, and the
            // plain sleep keeps the default.
            std::thread worker([&] {
                host::MonotonicClock clock;
                ours[i].push_back(measure(cases[i], [&](uint16_t ms) {
                    clock.wait_until_ns(clock.now_ns() + uint64_t{ms} * 1'000'000u); // as delay() does
                }));
            });
            worker.join();
        }
    }

    bench::heading("delay(ms): lateness after the deadline in us, and CPU time as a share of wall time");
    bench::note("spin guard %.0f us, second sleep from %.0f us before the deadline, timer slack %lu ns; "
                "figures are medians of %d rounds",
                host::MonotonicClock::SPIN_GUARD_NS / 1e3, host::MonotonicClock::REWAKE_BEFORE_NS / 1e3,
                host::MonotonicClock::TIMER_SLACK_NS, ROUNDS);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        bench::note("%u ms x %d steps       %9s %9s %9s %9s %9s", c.ms, c.steps, "min", "median", "p99", "max", "CPU");
        for (int round = 0; round < ROUNDS; ++round) {
            print_row("clock_nanosleep", plain[i][static_cast<size_t>(round)]);
            print_row("delay()", ours[i][static_cast<size_t>(round)]);
        }
        const double ideal_us = c.ms * 1e3;
        const double p99_us = median_of(ours[i], &Result::p99_us);
        double min_us = ours[i].front().min_us;
        for (const Result& r : ours[i]) min_us = std::min(min_us, r.min_us);
        const double cpu_share = median_of(ours[i], &Result::cpu_share);
        bench::figure(bench::format("delay(%u) p99 length / ideal", c.ms),
                      bench::format("%.5f (+%.1f us)", (ideal_us + p99_us) / ideal_us, p99_us),
                      bench::format("<= %.5f (+%.0f us)", (ideal_us + ERROR_GOAL_US) / ideal_us, ERROR_GOAL_US),
                      p99_us <= ERROR_GOAL_US);
        bench::figure(bench::format("delay(%u) shortest length / ideal", c.ms),
                      bench::format("%.5f (%+.1f us)", (ideal_us + min_us) / ideal_us, min_us), ">= 1 (never early)",
                      min_us >= 0.0);
        if (c.cpu_goal > 0.0) {
            bench::figure(bench::format("delay(%u) CPU time / wall time", c.ms), bench::format("%.4f", cpu_share),
                          bench::format("<= %.2f", c.cpu_goal), cpu_share <= c.cpu_goal);
        }
        bench::note("plain clock_nanosleep: p99 +%.1f us, CPU %.4f", median_of(plain[i], &Result::p99_us),
                    median_of(plain[i], &Result::cpu_share));
    }
    return bench::summary();
}
