// Benchmark of delay(): its lateness and CPU share at 1, 4 and 64 ms, beside plain clock_nanosleep.
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "clock.h"
#include "report.h"

namespace {

constexpr uint64_t NS_PER_MS = 1'000'000u;
constexpr double ERROR_GOAL_US = 20.0;

struct Case {
    uint16_t ms;
    int steps;
    double cpu_goal; // largest CPU share allowed, of wall time; 0 when the issue sets none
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
    bench::note("%-18s %9.1f %9.1f %9.1f %9.1f %8.2f%%", who, r.min_us, r.median_us, r.p99_us,
                r.max_us, 100.0 * r.cpu_share);
}

} // namespace

int main() {
    // The plain sleep keeps the process's default timer slack only if it runs first.
    const Case cases[] = {{1, 2000, 0.15}, {4, 1000, 0.0}, {64, 150, 0.01}};
    platform::MonotonicClock clock;
    std::vector<Result> plain, ours;
    for (const Case& c : cases) plain.push_back(measure(c, plain_nanosleep));
    for (const Case& c : cases) ours.push_back(measure(c, [&](uint16_t ms) { clock.delay_ms(ms); }));

    bench::heading("delay(ms): lateness after the deadline in us, and CPU time as a share of wall time");
    bench::note("spin guard %.0f us, second sleep from %.0f us before the deadline, timer slack %lu ns",
                platform::MonotonicClock::SPIN_GUARD_NS / 1e3, platform::MonotonicClock::REWAKE_BEFORE_NS / 1e3,
                platform::MonotonicClock::TIMER_SLACK_NS);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        bench::note("%u ms x %d steps       %9s %9s %9s %9s %9s", c.ms, c.steps, "min", "median", "p99",
                    "max", "CPU");
        print_row("clock_nanosleep", plain[i]);
        print_row("delay()", ours[i]);
        const double ideal_us = c.ms * 1e3;
        bench::figure(bench::format("delay(%u) p99 length / ideal", c.ms),
                      bench::format("%.5f (+%.1f us)", (ideal_us + ours[i].p99_us) / ideal_us, ours[i].p99_us),
                      bench::format("<= %.5f (+%.0f us)", (ideal_us + ERROR_GOAL_US) / ideal_us, ERROR_GOAL_US),
                      ours[i].p99_us <= ERROR_GOAL_US);
        bench::figure(bench::format("delay(%u) shortest length / ideal", c.ms),
                      bench::format("%.5f (%+.1f us)", (ideal_us + ours[i].min_us) / ideal_us, ours[i].min_us),
                      ">= 1 (never early)", ours[i].min_us >= 0.0);
        if (c.cpu_goal > 0.0) {
            bench::figure(bench::format("delay(%u) CPU time / wall time", c.ms),
                          bench::format("%.4f", ours[i].cpu_share), bench::format("<= %.2f", c.cpu_goal),
                          ours[i].cpu_share <= c.cpu_goal);
        }
    }
    return bench::summary();
}
