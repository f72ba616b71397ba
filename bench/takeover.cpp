// SPDX-License-Identifier: GPL-2.0-or-later
// Benchmark of the take-over's questions: how long the program asks a terminal what it has, beside
// the 200 ms that the manual gives all the rounds together, for an xterm that answers at once, one
// that answers each round late, and a terminal that answers nothing. The terminal is played on the
// far side of a real pseudo terminal.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "report.h"
#include "terminal.h"
#include "terminal_answers.h"

namespace {

constexpr uint64_t NS_PER_MS = 1'000'000;
constexpr double GOAL_MS = static_cast<double>(host::answers::ANSWERS_WAIT_NS) / NS_PER_MS;
// What the end of a wait may add: a poll wakes on a whole millisecond, and a loaded host wakes late.
constexpr double WAKE_ALLOWANCE_MS = 5.0;
constexpr int TAKE_OVERS = 5; // per case; the figure is the longest

// xterm's answers to the three rounds (tests/host/test_terminal_answers.cpp has them all).
const std::string DA = "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";
const std::string ROUND_ANSWERS[] = {DA, "\x1b[?1036;2$y\x1b[?1039;2$y" + DA, "\x1b[>4;0m" + DA};
const std::string ROUND_END = "\x1b[c"; // each round's last question

struct Case {
    const char* what;
    int delay_ms; // how long each round's answer takes; -1: none comes
};

struct Played {
    int rounds_asked = 0;
    int rounds_answered = 0;
};

// The terminal's side until `stop`: answers each round `delay_ms` after its last question came.
void play_terminal(int master, int delay_ms, const std::atomic<bool>& stop, Played& played) {
    std::string seen;
    std::vector<std::pair<uint64_t, std::string>> due; // answers in the order they fall due
    while (!stop) {
        int wait_ms = 5;
        if (!due.empty()) {
            const uint64_t now = bench::monotonic_ns();
            wait_ms = due.front().first <= now ? 0 : static_cast<int>((due.front().first - now) / NS_PER_MS);
            wait_ms = std::min(wait_ms, 5);
        }
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, wait_ms) > 0 && (p.revents & POLLIN)) {
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) return;
            seen.append(buffer, static_cast<size_t>(n));
            for (size_t at; (at = seen.find(ROUND_END)) != std::string::npos; seen.erase(0, at + ROUND_END.size())) {
                const int round = played.rounds_asked++;
                if (delay_ms >= 0 && round < static_cast<int>(std::size(ROUND_ANSWERS))) {
                    due.emplace_back(bench::monotonic_ns() + static_cast<uint64_t>(delay_ms) * NS_PER_MS,
                                     ROUND_ANSWERS[round]);
                }
            }
        }
        while (!due.empty() && due.front().first <= bench::monotonic_ns()) {
            const std::string& answer = due.front().second;
            if (write(master, answer.data(), answer.size()) < 0) return;
            ++played.rounds_answered;
            due.erase(due.begin());
        }
    }
}

// One take-over: how long the Terminal took to be made, and the rounds the far side saw and
// answered before it was made.
double take_over_ms(const Case& c, Played& played) {
    testing_support::Pty pty;
    std::atomic<bool> stop{false};
    std::thread terminal(play_terminal, pty.master(), c.delay_ms, std::cref(stop), std::ref(played));
    host::MonotonicClock clock;
    const uint64_t t0 = bench::monotonic_ns();
    double ms = 0;
    {
        host::Terminal t(pty.slave(), pty.slave(), clock);
        ms = static_cast<double>(bench::monotonic_ns() - t0) / NS_PER_MS;
    }
    stop = true;
    terminal.join();
    return ms;
}

} // namespace

int main() {
    setenv("TERM", "xterm-256color", 1); // a terminal that is asked (the Linux console is not)
    const Case cases[] = {
        {"xterm, answers at once", 0},
        {"xterm, each round 150 ms late", 150},
        {"xterm, each round 190 ms late", 190},
        {"no answer at all", -1},
    };
    bench::heading("the take-over's questions: time to take the terminal over, in ms, %d times each", TAKE_OVERS);
    bench::note("%-32s %9s %9s %7s %9s %18s", "terminal", "shortest", "longest", "asked", "in time",
                "a round's own wait");
    for (const Case& c : cases) {
        std::vector<double> ms;
        Played last;
        for (int i = 0; i < TAKE_OVERS; ++i) {
            last = Played{};
            ms.push_back(take_over_ms(c, last));
        }
        const double longest = bench::quantile(ms, 1.0);
        // What 200 ms for each round would have taken: every round answered late, its wait each.
        const int rounds = c.delay_ms < 0 ? 1 : 3;
        const double per_round_ms = c.delay_ms < 0 ? GOAL_MS : rounds * std::min<double>(c.delay_ms, GOAL_MS);
        bench::note("%-32s %9.1f %9.1f %7d %9d %15.0f ms", c.what, bench::quantile(ms, 0.0), longest, last.rounds_asked,
                    last.rounds_answered, per_round_ms);
        bench::figure(
            bench::format("take-over, %s: longest / %.0f ms", c.what, GOAL_MS),
            bench::format("%.3f (%.1f ms)", longest / GOAL_MS, longest),
            bench::format("<= %.3f (+%.0f ms to wake)", (GOAL_MS + WAKE_ALLOWANCE_MS) / GOAL_MS, WAKE_ALLOWANCE_MS),
            longest <= GOAL_MS + WAKE_ALLOWANCE_MS);
    }
    return bench::summary();
}
