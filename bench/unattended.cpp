// SPDX-License-Identifier: GPL-2.0-or-later
// Benchmark of the unattended loopback: a whole run of the binary, start-up included, against the sum
// of its settle times; and the diagnostic pass a failing card adds, which a passing card does not.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
// The failing card: one wire stuck low. Its diagnostic pass is a walking 0 of 24 steps at 1 ms and
// the one pin whose 1 did not come back again at 512 ms.
constexpr const char* FAILING = "fault=stuck0:PB2.3";
constexpr int DIAGNOSTIC_STEPS = 24 + 1;
constexpr double DIAGNOSTIC_IDEAL_MS = 24 * 1.0 + 512;

struct Run {
    double wall_ms = 0;
    std::string out;
    int status = -1;
    long diagnostic_steps = -1; // as the record has it
};

// The record line's diagnostic_steps, or -1.
long diagnostic_steps_of(const std::string& record_path) {
    std::ifstream in(record_path);
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string key = "\"diagnostic_steps\":";
    const size_t at = line.rfind(key);
    return at == std::string::npos ? -1 : std::strtol(line.c_str() + at + key.size(), nullptr, 10);
}

// The binary as a script starts it: no terminal, standard output to a file, with a record beside it
// when `record` (the timed runs keep none).
Run run_once(const char* settings, bool record = false) {
    char out_path[] = "/tmp/vantrok-bench-unattended-XXXXXX";
    const int out_fd = ::mkstemp(out_path);
    if (out_fd < 0) {
        std::perror("bench: mkstemp");
        std::exit(2);
    }
    const std::string record_path = std::string(out_path) + ".jsonl";
    const uint64_t t0 = bench::monotonic_ns();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(out_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        ::setenv("VANTROK_SIM", settings, 1);
        if (record) {
            ::execl(VANTROK_SIM_BIN, VANTROK_SIM_BIN, "--loopback", "--record", record_path.c_str(),
                    static_cast<char*>(nullptr));
        }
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
    if (record) {
        r.diagnostic_steps = diagnostic_steps_of(record_path);
        ::unlink(record_path.c_str());
    }
    return r;
}

} // namespace

int main() {
    bench::heading("unattended loopback at duration 1 on the simulated card, no terminal (%d runs)", RUNS);
    std::vector<double> ratios, pass_ms, fail_ms;
    bool passed = true, failed = true;
    long pass_steps = 0, fail_steps = 0;
    for (int i = 0; i < RUNS; ++i) {
        const Run r = run_once("");
        const double ratio = r.wall_ms / IDEAL_MS;
        bench::note("run %d: %.1f ms for %.0f ms of settle times: %.4f of the ideal, status %d", i + 1, r.wall_ms,
                    IDEAL_MS, ratio, r.status);
        passed = passed && r.status == 0 && r.out == "loopback: PASS 2400 steps\n";
        ratios.push_back(ratio);
        pass_ms.push_back(r.wall_ms);
        // The failing card, in turn with the passing one so that both see the same machine.
        const Run f = run_once(FAILING);
        bench::note("run %d, %s: %.1f ms, status %d", i + 1, FAILING, f.wall_ms, f.status);
        failed = failed && f.status == 3 && f.out.find("\nfault: stuck_low PB1.4->PB2.3") != std::string::npos;
        fail_ms.push_back(f.wall_ms);
    }
    // The steps as the record counts them, from one more run of each.
    pass_steps = run_once("", true).diagnostic_steps;
    fail_steps = run_once(FAILING, true).diagnostic_steps;
    if (!passed) bench::note("a run did not end with PASS and status 0");
    if (!failed) bench::note("a run of the failing card did not end with FAIL, its fault named and status 3");
    const double ratio = bench::quantile(ratios, 0.5);
    bench::figure("unattended loopback wall time / ideal (median run)", bench::format("%.4f", ratio),
                  bench::format("<= %.2f", GOAL_RATIO), passed && ratio <= GOAL_RATIO);
    bench::figure("... its diagnostic steps on a passing card", bench::format("%ld", pass_steps), "0",
                  passed && pass_steps == 0);
    bench::figure(bench::format("... on a failing card (%s): 24 and one at 512 ms", FAILING),
                  bench::format("%ld", fail_steps), bench::format("<= %d", DIAGNOSTIC_STEPS),
                  failed && fail_steps >= 0 && fail_steps <= DIAGNOSTIC_STEPS);
    // What the pass adds: the failing card's run less the passing one's, medians, over its delays.
    const double added_ms = bench::quantile(fail_ms, 0.5) - bench::quantile(pass_ms, 0.5);
    const double pass_ratio = added_ms / DIAGNOSTIC_IDEAL_MS;
    bench::figure(
        bench::format("... the time it adds (%.0f ms) / its %.0f ms of delays", added_ms, DIAGNOSTIC_IDEAL_MS),
        bench::format("%.4f", pass_ratio), bench::format("<= %.2f", GOAL_RATIO), failed && pass_ratio <= GOAL_RATIO);
    return bench::summary();
}
