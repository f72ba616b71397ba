// SPDX-License-Identifier: GPL-2.0-or-later
// Benchmark of the unattended loopback: a whole run of the binary, start-up included, against the sum
// of its settle times.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "report.h"

#ifndef VANTROK_SIM_BIN
#error "VANTROK_SIM_BIN must name the simulator binary"
#endif

namespace {

constexpr int RUNS = 3;
// At duration 1 the first six steps are taken at 64, 32, 16, 8, 4 and 2 ms as the speed keys bring
// the settle time down; the other 2,394 at 1 ms.
constexpr double IDEAL_MS = 64 + 32 + 16 + 8 + 4 + 2 + 2394 * 1.0;
// A run may take 3% more than its delays: the start-up, the card lookup, the 2,400 steps'
// port accesses and screen model, and the exit.
constexpr double GOAL_RATIO = 1.03;

struct Run {
    double wall_ms = 0;
    std::string out;
    int status = -1;
};

// The binary as a script starts it: no terminal, standard output to a file.
Run run_once() {
    char out_path[] = "/tmp/vantrok-bench-unattended-XXXXXX";
    const int out_fd = ::mkstemp(out_path);
    if (out_fd < 0) {
        std::perror("bench: mkstemp");
        std::exit(2);
    }
    const uint64_t t0 = bench::monotonic_ns();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(out_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        ::unsetenv("VANTROK_SIM");
        ::execl(VANTROK_SIM_BIN, VANTROK_SIM_BIN, "--loopback", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    Run r;
    r.wall_ms = static_cast<double>(bench::monotonic_ns() - t0) / 1e6;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    char buf[256];
    ssize_t n = ::pread(out_fd, buf, sizeof buf - 1, 0);
    r.out.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
    ::close(out_fd);
    ::unlink(out_path);
    return r;
}

} // namespace

int main() {
    bench::heading("unattended loopback at duration 1 on the simulated card, no terminal (%d runs)", RUNS);
    std::vector<double> ratios;
    bool passed = true;
    for (int i = 0; i < RUNS; ++i) {
        const Run r = run_once();
        const double ratio = r.wall_ms / IDEAL_MS;
        bench::note("run %d: %.1f ms for %.0f ms of settle times: %.4f of the ideal, status %d", i + 1, r.wall_ms,
                    IDEAL_MS, ratio, r.status);
        passed = passed && r.status == 0 && r.out == "loopback: PASS 2400 steps\n";
        ratios.push_back(ratio);
    }
    if (!passed) bench::note("a run did not end with PASS and status 0");
    const double ratio = bench::quantile(ratios, 0.5);
    bench::figure("unattended loopback wall time / ideal (median run)", bench::format("%.4f", ratio),
                  bench::format("<= %.2f", GOAL_RATIO), passed && ratio <= GOAL_RATIO);
    return bench::summary();
}
