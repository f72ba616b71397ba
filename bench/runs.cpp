// SPDX-License-Identifier: GPL-2.0-or-later
// Whole runs of vantrok-sim on a real pseudo terminal: start-up, the loopback at 1 ms, the input
// monitor, peak memory. The benchmark is the terminal: it presses the keys and reads the screen.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "loopback_run.h"
#include "pseudo_terminal.h"
#include "report.h"
#include "screen.h"
#include "terminal.h"
#include "vantrok.h" // the full edition's rows

#ifndef VANTROK_SIM_BIN
#error "VANTROK_SIM_BIN must name the simulator binary"
#endif

namespace {

constexpr uint64_t NS_PER_S = 1'000'000'000u;
constexpr uint64_t RUN_TIMEOUT_NS = 60 * NS_PER_S;
constexpr int MENU_KEYS_TIMEOUT_S = 5;

constexpr int STARTS = 20;
constexpr double START_GOAL_MS = 20.0;

constexpr int LOOPBACK_RUNS = 3;
constexpr double LOOPBACK_GOAL_RATIO = 1.02;
constexpr double RSS_GOAL_MIB = 8.0;

constexpr uint64_t MONITOR_RUN_NS = 3 * NS_PER_S;
constexpr uint64_t MONITOR_CHECK_RUN_NS = NS_PER_S / 2;
constexpr double BYTES_GOAL_PER_S = 20'000.0;
// A display frame: the line on the terminal may lag the program by this much, in nanoseconds.
constexpr uint64_t FRAME_NS = NS_PER_S / 60;

const char ESC[] = "\x1b";

bool menu_shown(const testing_support::PtySession& s) { return s.screen().contains("Choose:"); }

using bench::quit_at_menu;
using bench::wait_for_menu;

// ---- start-up ---------------------------------------------------------------------------------

void startup() {
    bench::heading("start-up: fork to the first menu on the terminal (%d starts)", STARTS);
    std::vector<double> ms;
    for (int i = 0; i < STARTS; ++i) {
        testing_support::PtySession s({VANTROK_SIM_BIN}, {});
        const uint64_t shown = s.read_until([&] { return menu_shown(s); }, MENU_KEYS_TIMEOUT_S * NS_PER_S);
        if (!shown) {
            std::fprintf(stderr, "bench: the menu did not appear\n");
            std::exit(2);
        }
        ms.push_back(static_cast<double>(shown - s.started_ns()) / 1e6);
        quit_at_menu(s, "start-up");
    }
    const double median = bench::quantile(ms, 0.5);
    const double worst = bench::quantile(ms, 1.0);
    bench::note("fastest %.2f ms, median %.2f ms, slowest %.2f ms", bench::quantile(ms, 0.0), median, worst);
    bench::figure("start-up (median) / goal", bench::format("%.3f (%.2f ms)", median / START_GOAL_MS, median),
                  bench::format("<= 1 (%.0f ms)", START_GOAL_MS), median <= START_GOAL_MS);
}

// ---- loopback -------------------------------------------------------------------------------

void loopback() {
    bench::heading("loopback at duration 1 on the simulated card, through a pseudo terminal (%d runs)", LOOPBACK_RUNS);
    std::vector<double> ratios;
    std::vector<double> gaps_us;
    double rss_mib = 0;
    bool errors = false;
    for (int i = 0; i < LOOPBACK_RUNS; ++i) {
        const bench::LoopbackRun r = bench::run_loopback({VANTROK_SIM_BIN}, STATUS_ROW);
        bench::note("run %d: %d steps at 1 ms took %.4f of the ideal: %.1f us a step beside the delay", i + 1,
                    bench::LOOPBACK_STEPS - bench::SPEED_KEYS, r.ratio, (r.ratio - 1.0) * 1e3);
        ratios.push_back(r.ratio);
        gaps_us.insert(gaps_us.end(), r.gaps_us.begin(), r.gaps_us.end());
        rss_mib = std::max(rss_mib, r.rss_mib);
        errors = errors || r.errors;
    }
    if (errors) bench::note("an Error verdict was shown: the run held for keys and its time is not a step time");
    bench::note("step lines arrived apart by median %.1f us, p99 %.1f us, max %.1f us", bench::quantile(gaps_us, 0.5),
                bench::quantile(gaps_us, 0.99), bench::quantile(gaps_us, 1.0));
    // The median run: one stall of the host in one run does not decide the figure.
    const double ratio = bench::quantile(ratios, 0.5);
    bench::figure("loopback wall time / ideal (median run)", bench::format("%.4f", ratio),
                  bench::format("<= %.2f", LOOPBACK_GOAL_RATIO), ratio <= LOOPBACK_GOAL_RATIO && !errors);
    bench::figure("vantrok-sim peak resident size / goal",
                  bench::format("%.3f (%.2f MiB)", rss_mib / RSS_GOAL_MIB, rss_mib),
                  bench::format("< 1 (%.0f MiB)", RSS_GOAL_MIB), rss_mib < RSS_GOAL_MIB);
}

// ---- input monitor ------------------------------------------------------------------------------

std::optional<long> monitor_count(const std::string& row) {
    long count = 0;
    char colon = 0;
    if (std::sscanf(row.c_str(), " Loop: %ld %c", &count, &colon) != 2 || colon != ':') return std::nullopt;
    return count;
}

// What the screen model holds on the status row for a pass: drawn by the same screen rules.
std::string model_line(long count, uint32_t x, uint32_t y) {
    machine::Screen screen;
    screen.move_to(3, STATUS_ROW);
    char text[96];
    std::snprintf(text, sizeof text, "Loop: %8ld : ", count);
    screen.write(text);
    for (int i = 23; i >= 0; --i) screen.put((y >> i) & 1 ? '1' : '0');
    for (int i = 23; i >= 0; --i) screen.put((x >> i) & 1 ? '1' : '0');
    return screen.row_trimmed(STATUS_ROW);
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The monitor's last pass as the trace of the card records it: its count and the six ports.
struct TracedPass {
    long count = -1;
    uint32_t x = 0, y = 0;
};

std::optional<TracedPass> last_traced_pass(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::optional<unsigned> base;
    unsigned pending_mode_port = 0;
    long passes = 0;
    uint8_t reads[6] = {};
    int nread = 0;
    TracedPass last;
    while (std::getline(in, line)) {
        unsigned port = 0, value = 0;
        if (std::sscanf(line.c_str(), "out %x %x", &port, &value) == 2) {
            // The monitor's start: all inputs on the first chip, then on the second.
            if (value == 0x9B && pending_mode_port && port == pending_mode_port + 4) {
                base = pending_mode_port - 3;
                passes = 0;
                nread = 0;
            }
            pending_mode_port = value == 0x9B ? port : 0;
            continue;
        }
        pending_mode_port = 0;
        unsigned code = 0;
        if (base && std::sscanf(line.c_str(), "getch %x", &code) == 1 && code == 0x1B) break;
        if (base && std::sscanf(line.c_str(), "in %x %x", &port, &value) == 2) {
            reads[nread++] = static_cast<uint8_t>(value);
            if (nread == 6) {
                last.count = passes++;
                last.x = uint32_t{reads[0]} << 16 | uint32_t{reads[1]} << 8 | reads[2];
                last.y = uint32_t{reads[3]} << 16 | uint32_t{reads[4]} << 8 | reads[5];
                nread = 0;
            }
        }
    }
    if (!base || last.count < 0) return std::nullopt;
    return last;
}

struct MonitorRun {
    uint64_t t_first = 0, t_last = 0;
    long count_first = -1, count_last = -1;
    uint64_t bytes = 0;
    std::vector<double> gaps_ms;
    std::string last_line; // the status row as the terminal last showed it before the menu came back
};

MonitorRun run_monitor(const std::vector<std::string>& env, uint64_t run_ns) {
    testing_support::PtySession s({VANTROK_SIM_BIN}, env);
    wait_for_menu(s);
    MonitorRun r;
    uint64_t previous = 0;
    bool ended = false;
    s.on_output = [&](std::string_view bytes, uint64_t now) {
        if (ended) return;
        const std::string row = s.screen().row(STATUS_ROW);
        const auto count = monitor_count(row);
        if (!count) return;
        r.last_line = trimmed(row);
        if (r.count_first < 0) {
            r.count_first = *count;
            r.t_first = now;
        } else if (now - r.t_first <= run_ns) {
            // The first line's bytes came before the window opened; each later write is in it.
            r.bytes += bytes.size();
            r.gaps_ms.push_back(static_cast<double>(now - previous) / 1e6);
            r.count_last = *count;
            r.t_last = now;
        }
        previous = now;
    };
    // The menu's return blanks the status row, often in the same read as the last frame: the row
    // is looked at between sequences to find the last line it showed.
    s.screen().after_sequence = [&](const testing_support::VtScreen& screen) {
        if (ended || r.count_first < 0) return;
        const std::string row = screen.row(STATUS_ROW);
        if (monitor_count(row)) {
            r.last_line = trimmed(row);
        } else {
            ended = true;
        }
    };
    s.send("3");
    s.read_until([&] { return r.count_first >= 0 && bench::monotonic_ns() - r.t_first >= run_ns; }, RUN_TIMEOUT_NS);
    s.send(ESC);
    s.read_until([&] { return ended; }, 5 * NS_PER_S);
    s.on_output = nullptr;
    s.screen().after_sequence = nullptr;
    wait_for_menu(s);
    quit_at_menu(s, "input monitor");
    return r;
}

// The bare loop's rate comes from bench_parts, which measures it in its own process.
void monitor(double bare_passes_per_s) {
    bench::heading("input monitor on the simulated card, through a pseudo terminal");
    const MonitorRun r = run_monitor({}, MONITOR_RUN_NS);
    const double seconds = static_cast<double>(r.t_last - r.t_first) / 1e9;
    const double rate = static_cast<double>(r.count_last - r.count_first) / seconds;
    const double bytes_per_s = static_cast<double>(r.bytes) / seconds;
    std::vector<double> gaps = r.gaps_ms;
    const double gap_p99 = bench::quantile(gaps, 0.99);
    const double gap_max = bench::quantile(gaps, 1.0);
    bench::note("%.0f passes/s over %.2f s; %.0f bytes/s in %zu writes; the line changed every %.2f ms "
                "(p99 %.2f ms, max %.2f ms)",
                rate, seconds, bytes_per_s, r.gaps_ms.size() + 1, bench::quantile(gaps, 0.5), gap_p99, gap_max);
    if (bare_passes_per_s > 0) {
        const double ratio = rate / bare_passes_per_s;
        bench::note("bare loop (six reads of the card and the key check): %.0f passes/s", bare_passes_per_s);
        bench::figure("monitor passes/s / bare loop's", bench::format("%.3f", ratio), ">= 0.5", ratio >= 0.5);
    }
    bench::figure("monitor bytes to the terminal per s / goal",
                  bench::format("%.3f (%.1f KB/s)", bytes_per_s / BYTES_GOAL_PER_S, bytes_per_s / 1e3),
                  bench::format("<= 1 (%.0f KB/s)", BYTES_GOAL_PER_S / 1e3), bytes_per_s <= BYTES_GOAL_PER_S);
    const double frame_ms = static_cast<double>(FRAME_NS) / 1e6;
    bench::figure("monitor line's lag (p99 gap) / a frame",
                  bench::format("%.3f (%.2f ms)", gap_p99 / frame_ms, gap_p99),
                  bench::format("<= 1 (%.1f ms)", frame_ms), gap_p99 <= frame_ms);

    // The same with the card's trace on, which tells the model's last pass; slower, so apart.
    char dir_template[] = "/tmp/vantrok-bench-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) {
        std::perror("bench: mkdtemp");
        std::exit(2);
    }
    const std::string trace = std::string(dir) + "/trace";
    const MonitorRun checked = run_monitor({"VANTROK_SIM=trace=" + trace}, MONITOR_CHECK_RUN_NS);
    const auto pass = last_traced_pass(trace);
    unlink(trace.c_str());
    rmdir(dir);
    if (!pass) {
        std::fprintf(stderr, "bench: the trace shows no monitor pass\n");
        std::exit(2);
    }
    const std::string model = model_line(pass->count, pass->x, pass->y);
    const bool same = checked.last_line == model;
    bench::note("model's last line:    \"%s\"", model.c_str());
    bench::note("terminal's last line: \"%s\"", checked.last_line.c_str());
    const auto shown = monitor_count(checked.last_line);
    bench::figure("monitor last line on the terminal = model's",
                  same ? "equal" : bench::format("%ld passes behind", pass->count - shown.value_or(-1)), "equal", same);
}

std::optional<double> read_bare_rate(const char* path) {
    if (!path) return std::nullopt;
    std::ifstream in(path);
    double rate = 0;
    if (in >> rate) return rate;
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    // Usage: bench_runs [FILE], FILE holding the bare monitor loop's passes per second.
    const auto bare = read_bare_rate(argc > 1 ? argv[1] : nullptr);
    startup();
    loopback();
    monitor(bare.value_or(0.0));
    return bench::summary();
}
