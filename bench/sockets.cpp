// SPDX-License-Identifier: GPL-2.0-or-later
// Benchmark of several cards at once: 4 and 8 simulated cards tested together against one card in
// the same run of the benchmark, the peak resident size of each socket's process, and a socket's
// process killed with SIGKILL leaving the other sockets' verdicts and record lines as they are
// without the kill.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "report.h"

#ifndef VANTROK_SIM_BIN
#error "VANTROK_SIM_BIN must name the simulator binary"
#endif

namespace {

constexpr int RUNS = 3;
constexpr double GOAL_4 = 1.10; // on a machine with at least as many cores as cards
constexpr double GOAL_8 = 1.20;
constexpr double GOAL_SOCKET_MIB = 8; // as one card's run
constexpr uint64_t POLL_NS = 20'000'000;

struct Run {
    double wall_ms = 0;
    int status = -1;
    std::string out;
    std::vector<std::string> record; // its lines
    double peak_socket_kib = 0;      // the largest of the sockets' processes
    size_t sockets_seen = 0;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<pid_t> children_of(pid_t pid) {
    std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    std::vector<pid_t> kids;
    for (pid_t k; in >> k;) kids.push_back(k);
    return kids;
}

// The peak resident size of a process so far (VmHWM), in KiB; 0 once it is gone.
double peak_kib(pid_t pid) {
    std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr);
    }
    return 0;
}

// vantrok-sim --card all --loopback on `cards` simulated cards, each with its serial, no terminal;
// with `faulty`, card 3 has a line stuck low (its run then takes its diagnostic pass too); with
// `kill_one`, the second socket's process is killed with SIGKILL once all have started.
Run run(int cards, bool faulty = false, bool kill_one = false) {
    char dir[] = "/tmp/vantrok-bench-sockets-XXXXXX";
    if (!::mkdtemp(dir)) {
        std::perror("bench: mkdtemp");
        std::exit(2);
    }
    const std::string out_path = std::string(dir) + "/out", record_path = std::string(dir) + "/record.jsonl";
    std::vector<std::string> args = {VANTROK_SIM_BIN, "--card", "all", "--loopback", "--record", record_path};
    for (int k = 1; k <= cards; ++k) {
        args.push_back("--serial");
        args.push_back("slot" + std::to_string(k + 2) + "=SN-" + std::to_string(k + 2));
    }
    const std::string settings = "cards=" + std::to_string(cards) + (faulty ? " card3.fault=stuck0:PB2.3" : "");
    const uint64_t t0 = bench::monotonic_ns();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(out_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        ::setenv("VANTROK_SIM", settings.c_str(), 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(VANTROK_SIM_BIN, argv.data());
        ::_exit(127);
    }
    Run r;
    std::map<pid_t, double> peaks;
    bool killed = false;
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
        for (pid_t k : children_of(pid)) peaks[k] = std::max(peaks[k], peak_kib(k));
        if (kill_one && !killed) {
            const std::vector<pid_t> kids = children_of(pid);
            if (static_cast<int>(kids.size()) == cards) {
                ::kill(kids[1], SIGKILL);
                killed = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::nanoseconds(POLL_NS));
    }
    r.wall_ms = static_cast<double>(bench::monotonic_ns() - t0) / 1e6;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = slurp(out_path);
    std::istringstream rec(slurp(record_path));
    for (std::string line; std::getline(rec, line);) r.record.push_back(line);
    for (const auto& [k, p] : peaks) r.peak_socket_kib = std::max(r.peak_socket_kib, p);
    r.sockets_seen = peaks.size();
    ::unlink(out_path.c_str());
    ::unlink(record_path.c_str());
    ::rmdir(dir);
    return r;
}

// A record line without its times and its run's id (each run its own), and its socket.
std::string timeless(std::string line) {
    for (const char* key : {"\"run_id\":\"", "\"started\":\"", "\"ended\":\"", "\"time\":\""}) {
        const size_t at = line.find(key);
        if (at == std::string::npos) continue;
        const size_t end = line.find('"', at + std::string(key).size());
        line.erase(at, end + 2 - at); // the field and its comma
    }
    return line;
}
std::string socket_of(const std::string& line) {
    const std::string key = "\"socket\":\"";
    const size_t at = line.find(key);
    return at == std::string::npos ? ""
                                   : line.substr(at + key.size(), line.find('"', at + key.size()) - at - key.size());
}

// The lines of every socket but `left_out`: the verdict lines and the record's, without times and ids.
std::set<std::string> others(const Run& r, const std::string& left_out) {
    std::set<std::string> lines;
    std::istringstream out(r.out);
    for (std::string l; std::getline(out, l);) {
        if (l.rfind(left_out + ":", 0) != 0 && l.rfind("cards:", 0) != 0) lines.insert(l);
    }
    for (const std::string& l : r.record) {
        if (socket_of(l) != left_out) lines.insert(timeless(l));
    }
    return lines;
}

} // namespace

int main() {
    const unsigned cores = std::thread::hardware_concurrency();
    bench::heading("several good cards at once: vantrok-sim --card all --loopback at duration 1, no terminal (%d runs, "
                   "%u processors)",
                   RUNS, cores);
    std::map<int, std::vector<double>> wall;
    double peak_kib = 0;
    bool verdicts_ok = true;
    for (int i = 0; i < RUNS; ++i) {
        // In turn, so that each count of cards sees the same machine.
        for (int cards : {1, 4, 8}) {
            const Run r = run(cards);
            wall[cards].push_back(r.wall_ms);
            peak_kib = std::max(peak_kib, r.peak_socket_kib);
            verdicts_ok = verdicts_ok && r.status == 0 && static_cast<int>(r.record.size()) == cards &&
                          static_cast<int>(r.sockets_seen) == cards;
            bench::note("run %d, %d card%s: %.1f ms, status %d, %zu record lines", i + 1, cards, cards > 1 ? "s" : "",
                        r.wall_ms, r.status, r.record.size());
        }
    }
    if (!verdicts_ok) bench::note("a run did not end with its verdicts, a process and a record line per card");
    const double one = bench::quantile(wall[1], 0.5);
    for (const auto& [cards, goal] : {std::pair{4, GOAL_4}, std::pair{8, GOAL_8}}) {
        const double ratio = bench::quantile(wall[cards], 0.5) / one;
        bench::figure(bench::format("%d cards' run / one card's (medians)", cards), bench::format("%.4f", ratio),
                      bench::format("<= %.2f%s", goal, cores < static_cast<unsigned>(cards) ? " (fewer cores)" : ""),
                      verdicts_ok && (ratio <= goal || cores < static_cast<unsigned>(cards)));
    }
    bench::figure("peak resident size of a socket's process", bench::format("%.2f MiB", peak_kib / 1024),
                  bench::format("< %.0f MiB", GOAL_SOCKET_MIB), peak_kib > 0 && peak_kib / 1024 < GOAL_SOCKET_MIB);

    // One socket's process killed: the others (a failing card among them) as in a run without the kill.
    const Run whole = run(4, true);
    const Run killed = run(4, true, true);
    std::string dead;
    for (const std::string& l : killed.record) {
        if (l.find("\"signal\":\"SIGKILL\"") != std::string::npos) dead = socket_of(l);
    }
    const bool equal = !dead.empty() && others(whole, dead) == others(killed, dead);
    bench::note("killed: %s; the run's status %d (without the kill %d)", dead.empty() ? "none recorded" : dead.c_str(),
                killed.status, whole.status);
    bench::figure("SIGKILL to one socket: the others' verdicts and lines", equal ? "equal" : "differ", "equal", equal);
    bench::figure("... the killed socket's line, written by the parent", dead.empty() ? "none" : "written", "written",
                  !dead.empty() && killed.record.size() == 4);
    return bench::summary();
}
