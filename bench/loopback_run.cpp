// SPDX-License-Identifier: GPL-2.0-or-later
// The loopback run that the whole-run benchmarks share: its keys, its step lines and its timing.
#include "loopback_run.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "report.h"

namespace bench {
namespace {

constexpr uint64_t NS_PER_S = 1'000'000'000u;
constexpr uint64_t RUN_TIMEOUT_NS = 60 * NS_PER_S;
constexpr uint64_t MENU_TIMEOUT_NS = 5 * NS_PER_S;
constexpr uint64_t EXIT_TIMEOUT_NS = 10 * NS_PER_S;
constexpr char ESC[] = "\x1b";

struct LoopbackLine {
    int pass = 0; // 1..100
    int pin = 0;  // 0..23
    // Numbers the steps from 0 across passes: pass 1 pin 0 is 0, and pass 100 pin 23 is 99 * 24 +
    // 23 = 2399.
    int step() const { return (pass - 1) * 24 + pin; }
};

std::optional<LoopbackLine> loopback_line(const std::string& row) {
    LoopbackLine l;
    // Both numbers must be read, so a row showing anything else, such as the menu, gives no value.
    if (std::sscanf(row.c_str(), " Loop: %d Testing Pin:%d", &l.pass, &l.pin) != 2) return std::nullopt;
    return l;
}

} // namespace

void wait_for_menu(PtySession& s) {
    if (!s.read_until([&] { return s.screen().contains("Choose:"); }, MENU_TIMEOUT_NS)) {
        std::fprintf(stderr, "bench: the menu did not appear\n");
        std::exit(2);
    }
}

void quit_at_menu(PtySession& s, const char* what) {
    s.send(ESC);
    const int status = s.wait_exit(EXIT_TIMEOUT_NS);
    if (status != 0) {
        std::fprintf(stderr, "bench: %s: vantrok-sim ended with status %d\n", what, status);
        std::exit(2);
    }
    for (const std::string& u : s.screen().unknown()) note("terminal sequence not understood: %s", u.c_str());
}

LoopbackRun run_loopback(const std::vector<std::string>& argv, int status_row) {
    PtySession s(argv, {});
    wait_for_menu(s);

    // Steps 0..5 run at 64 down to 2 ms; the line of step 5 goes out as step 6's delay begins.
    const int first_counted = SPEED_KEYS - 1;
    uint64_t t_first = 0, previous = 0;
    int last_step = -1;
    LoopbackRun r;
    s.on_output = [&](std::string_view, uint64_t now) {
        const std::string row = s.screen().row(status_row);
        if (auto l = loopback_line(row)) {
            if (row.find(" Error ") != std::string::npos) r.errors = true;
            // Output can arrive several times while the same step is on the row; only a change of
            // step counts as an arrival.
            if (l->step() != last_step) {
                last_step = l->step();
                // Tested before `t_first` is set below, so the first gap recorded is the one that
                // follows the first counted line.
                if (t_first) r.gaps_us.push_back(static_cast<double>(now - previous) / 1e3);
                if (last_step >= first_counted && !t_first) t_first = now;
                previous = now;
            }
        }
    };
    s.send("1");
    s.send(std::string(SPEED_KEYS, '+'));
    const uint64_t t_last =
        s.read_until([&] { return s.screen().contains("Press any key when ready"); }, RUN_TIMEOUT_NS);
    // The handler refers to this function's locals; removing it keeps later output from changing
    // the finished result.
    s.on_output = nullptr;
    if (!t_last || !t_first || last_step != LOOPBACK_STEPS - 1) {
        std::fprintf(stderr, "bench: the loopback run did not finish (last step %d)\n", last_step);
        std::exit(2);
    }
    // The key at the prompt; the menu is drawn afresh, without the prompt, before ESC goes.
    s.send(" ");
    s.read_until([&] { return s.screen().contains("Choose:") && !s.screen().contains("Press any"); }, MENU_TIMEOUT_NS);
    quit_at_menu(s, "loopback");

    // From step 5 to the prompt there are 2399 - 5 = 2394 delays of 1 ms, so milliseconds per step
    // is also the ratio to the ideal: 2441.9 ms gives 1.02.
    const int steps = LOOPBACK_STEPS - 1 - first_counted;
    r.ratio = static_cast<double>(t_last - t_first) / 1e6 / steps;
    // Read after quit_at_menu() has seen the simulator exit, so the peak covers its whole life.
    // KiB become MiB.
    r.rss_mib = static_cast<double>(s.usage().ru_maxrss) / 1024.0;
    return r;
}

} // namespace bench
