// SPDX-License-Identifier: GPL-2.0-or-later
// The waveform file's size: bytes per second each test adds to vcd=, through vantrok-sim on a pseudo
// terminal, and how fast sigrok-cli and GTKWave's converter read a minute of the busiest recording.
#include "vcd.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card.h"
#include "clock.h"
#include "outfile.h"
#include "pseudo_terminal.h"
#include "report.h"
#include "settings.h"
#include "simcard.h"
#include "test_platform.h"
#include "vantrok.h"

#ifndef VANTROK_SIM_BIN
#error "VANTROK_SIM_BIN must name the simulator binary"
#endif

namespace {

constexpr uint64_t NS_PER_S = 1'000'000'000u;
constexpr uint64_t NS_PER_MS = 1'000'000u;
constexpr uint64_t WARM_UP_NS = NS_PER_S / 2; // the test's start and first chunk, left out
constexpr uint64_t MEASURE_NS = 2 * NS_PER_S;
constexpr uint64_t MINUTE_NS = 60 * NS_PER_S;
// A minute of the heaviest recording opens in seconds, not minutes; the file is mostly the three
// counters' edges, which sigrok reads at some 4 million lines a second.
constexpr double READ_GOAL_S = 30.0;
const char ESC[] = "\x1b";

// A file that cannot be looked up counts as 0 bytes, the same as an empty one, so callers get a
// number in either case.
uint64_t size_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Lets time pass while the session's output is still being read. The condition never holds, so
// nothing on the screen ends the wait. A plain sleep would leave the output unread, and a program
// writing to a full terminal buffer stops until someone reads it.
void pump(testing_support::PtySession& s, uint64_t ns) {
    s.read_until([] { return false; }, ns);
}

// Gives the text up to 5 s to appear. False means it did not, and callers that need the menu give
// up the run there.
bool wait_for(testing_support::PtySession& s, const char* text) {
    return s.read_until([&] { return s.screen().contains(text); }, 5 * NS_PER_S) != 0;
}

// Starts out as a failed run, so returning early because the menu never appeared needs no separate
// error value.
struct Rate {
    double bytes_per_s = 0;
    bool ok = false;
};

// Bytes per second the file grows by while test KEY runs, and the status the run ends with.
Rate test_rate(const std::string& dir, char key, const std::string& settings) {
    const std::string path = dir + "/rate.vcd";
    testing_support::PtySession s({VANTROK_SIM_BIN}, {"VANTROK_SIM=" + settings + " vcd=" + path});
    Rate r;
    if (!wait_for(s, "Choose:")) return r;
    s.send(std::string(1, key));
    pump(s, WARM_UP_NS);
    // Size and clock are read as a pair before and after the pause, and the growth is divided by
    // the time that really passed, not by MEASURE_NS. Growth of 3,000,000 bytes over 2.5 s gives
    // 1,200,000 bytes/s.
    const uint64_t size1 = size_of(path), t1 = bench::monotonic_ns();
    pump(s, MEASURE_NS);
    const uint64_t size2 = size_of(path), t2 = bench::monotonic_ns();
    s.send(ESC);
    // Test 1 is the one that asks for a further key after ESC. That key has to be sent before the
    // next ESC, which is meant for the menu.
    if (key == '1') {
        wait_for(s, "Press any key");
        s.send("x");
    }
    // A fifth of a second for the menu to come back, so that the following ESC ends the run and is
    // not taken by the test.
    pump(s, NS_PER_S / 5);
    s.send(ESC);
    r.ok = s.wait_exit(30 * NS_PER_S) == 0;
    r.bytes_per_s = static_cast<double>(size2 - size1) / (static_cast<double>(t2 - t1) / 1e9);
    return r;
}

// After the counter test, at the menu: the counters run on and their edges are written when the
// next key comes (here the ESC that ends the run).
Rate menu_after_counters(const std::string& dir) {
    const std::string path = dir + "/menu.vcd";
    testing_support::PtySession s({VANTROK_SIM_BIN}, {"VANTROK_SIM=vcd=" + path});
    Rate r;
    if (!wait_for(s, "Choose:")) return r;
    s.send("4");
    pump(s, WARM_UP_NS);
    s.send(ESC);
    pump(s, NS_PER_S / 5);
    // Read once the test has been left, so what the test itself wrote is not counted as the
    // menu's.
    const uint64_t size1 = size_of(path), t1 = bench::monotonic_ns();
    pump(s, MEASURE_NS);
    // The clock is stopped before ESC but the size is read only after the exit. The edges of the
    // whole pause reach the file with that key, so a size taken here would miss them, while a time
    // taken after the exit would include the shutdown.
    const uint64_t t2 = bench::monotonic_ns();
    s.send(ESC);
    r.ok = s.wait_exit(30 * NS_PER_S) == 0;
    r.bytes_per_s = static_cast<double>(size_of(path) - size1) / (static_cast<double>(t2 - t1) / 1e9);
    return r;
}

// Units are decimal, in steps of 1000: 1,500,000 gives 1.50 MB/s, 2,500 gives 2.5 KB/s and 999
// stays 999 B/s.
std::string human(double bytes_per_s) {
    if (bytes_per_s >= 1e6) return bench::format("%.2f MB/s", bytes_per_s / 1e6);
    if (bytes_per_s >= 1e3) return bench::format("%.1f KB/s", bytes_per_s / 1e3);
    return bench::format("%.0f B/s", bytes_per_s);
}

void rates(const std::string& dir) {
    bench::heading("vcd=: bytes a second each test adds to the file, default settings, through a pseudo terminal");
    struct Test {
        char key;
        const char* name;
        const char* settings;
    };
    // clang-format off
    const Test tests[] = {
        {'1', "(1) loopback, 64 ms a step", ""},
        {'2', "(2) output walk, 64 ms a step", ""},
        {'3', "(3) input monitor", ""},
        {'4', "(4) counter test", ""},
        {'5', "(5) 8 relay 8 photo board", ""},
        {'6', "(6) 8 SSR 8 logic output board", ""},
        {'7', "(7) 16 relay board", ""},
        {'8', "(8) 16 photo board", ""},
        {'4', "(4) counter test at clock=10000", "clock=10000"},
        {'4', "(4) counter test at clock=1000", "clock=1000"},
    };
    // clang-format on
    for (const Test& t : tests) {
        // Each row starts its own simulator, so one test's state does not carry into the next. A
        // failed run becomes a failed figure in place of its rate, and the loop goes on with the
        // other tests.
        const Rate r = test_rate(dir, t.key, t.settings);
        if (!r.ok) {
            bench::figure(std::string(t.name) + ": the run", "did not end with status 0", "status 0", false);
            continue;
        }
        bench::note("%-42s %12.0f bytes/s (%s)", t.name, r.bytes_per_s, human(r.bytes_per_s).c_str());
    }
    const Rate menu = menu_after_counters(dir);
    if (!menu.ok)
        bench::figure("the menu after the counter test: the run", "did not end with status 0", "status 0", false);
    bench::note("%-42s %12.0f bytes/s (%s)", "the menu after (4), the counters running", menu.bytes_per_s,
                human(menu.bytes_per_s).c_str());
}

// ---- what the writer costs each access, in this process ----------------------------------------------

void costs(const std::string& dir) {
    bench::heading("vcd=: what the writer adds to an access, in this process on the monotonic clock (mean ns)");
    constexpr int ACCESSES = 1'000'000;
    host::MonotonicClock clock;
    std::string error;
    const auto settings = sim::parse_settings("vcd=" + dir + "/cost.vcd", error);
    sim::Card card(*settings, clock);
    auto file = host::OutputFile::open(settings->vcd_path, host::OutputFile::Kind::Exclusive, "VCD file", error);
    // The writer wraps the same card that is also accessed directly below, so the two timings
    // differ by the writer's own work. It takes over the open file.
    sim::VcdWriter vcd(card, *settings, clock, std::make_unique<host::OutputFile>(std::move(*file)));
    const uint16_t base = card.io_base().value_or(0);
    vcd.out(static_cast<uint16_t>(base + CW2), MODE_AB_OUT);
    // The loop and the call are part of each mean, but they are in both means of a pair and
    // largely cancel in the differences printed below. 50,000,000 ns for the million accesses is a
    // mean of 50 ns.
    auto mean_ns = [&](auto&& access) {
        const uint64_t t0 = bench::monotonic_ns();
        for (int i = 0; i < ACCESSES; ++i) access(i);
        return static_cast<double>(bench::monotonic_ns() - t0) / ACCESSES;
    };
    const double bare_in = mean_ns([&](int) { (void)card.in(static_cast<uint16_t>(base + PA2)); });
    const double vcd_in = mean_ns([&](int) { (void)vcd.in(static_cast<uint16_t>(base + PA2)); });
    // Even turns write 0x3F and odd ones 0x2A. They differ by 0x15, which is bits 0, 2 and 4,
    // hence three changed lines a write. The last turn is odd, so the loop through the writer also
    // starts with a change.
    const double bare_out = mean_ns([&](int i) { card.out(static_cast<uint16_t>(base + PB2), i & 1 ? 0x2A : 0x3F); });
    const double vcd_out = mean_ns([&](int i) { vcd.out(static_cast<uint16_t>(base + PB2), i & 1 ? 0x2A : 0x3F); });
    const double look = mean_ns([&](int) { vcd.sample(); });
    bench::note("a read: %.0f ns on the card, %.0f ns through the writer (+%.0f)", bare_in, vcd_in, vcd_in - bare_in);
    bench::note("a write that changes three lines (the burst on PB2): %.0f ns, %.0f ns through the writer (+%.0f)",
                bare_out, vcd_out, vcd_out - bare_out);
    // Taken with no port access in between, so this is the price of the look alone.
    bench::note("a look at every wire, pin and counter (at each delay and key): %.0f ns", look);
    // With 100 ns more a write, 600 ns a look and 100 ns more a read, this is 300 + 600 + 300 =
    // 1200 ns, shown as 1.2 us.
    bench::note("so a loopback step at 1 ms (three writes, a delay, three reads) costs some %.1f us more",
                (3 * (vcd_out - bare_out) + look + 3 * (vcd_in - bare_in)) / 1e3);
    vcd.finish();
}

// ---- a minute of the counter test, written on virtual time --------------------------------------

std::string minute_of_counters(const std::string& dir, const std::string& settings_text) {
    // The path is the same on every call and the file is left for the caller, who removes it
    // before asking for the next recording.
    const std::string path = dir + "/minute.vcd";
    std::string error;
    const auto settings = sim::parse_settings(settings_text + " vcd=" + path, error);
    testing_support::TestPlatform tp;
    sim::Card card(*settings, tp.clock());
    auto file = host::OutputFile::open(path, host::OutputFile::Kind::Exclusive, "VCD file", error);
    if (!file) {
        std::fprintf(stderr, "bench: %s\n", error.c_str());
        std::exit(2);
    }
    sim::VcdWriter vcd(card, *settings, tp.clock(), std::make_unique<host::OutputFile>(std::move(*file)));
    tp.attach(vcd, &vcd);
    // A minute of polling makes a great many accesses, so the count is left practically unbounded
    // and the keys below decide when the run ends.
    tp.set_access_limit(UINT64_MAX);
    tp.set_event_limit(1);
    tp.keys().press('4');
    // 27 is ESC. It comes 60,000 ms after the '4' that starts the test and leaves it; the one
    // after it leaves the menu, which lets run return.
    tp.keys().press(27, MINUTE_NS / NS_PER_MS);
    tp.keys().press(27, 1);
    // Real time, unlike tp.clock(), which the card and the writer run on. The difference is
    // therefore what producing the recording costs, not the minute it covers.
    const uint64_t t0 = bench::monotonic_ns();
    tp.run(vantrok_menu);
    vcd.finish();
    bench::note("a minute of the counter test%s%s on virtual time: %.1f MB, written in %.2f s",
                settings_text.empty() ? "" : " at ", settings_text.c_str(), static_cast<double>(size_of(path)) / 1e6,
                static_cast<double>(bench::monotonic_ns() - t0) / 1e9);
    return path;
}

// Wall time of a shell command, or nothing when it fails.
std::optional<double> timed(const std::string& command) {
    const uint64_t t0 = bench::monotonic_ns();
    const int status = std::system(command.c_str());
    // Any status but 0 counts as failure, including the -1 that system returns when it cannot
    // start a process.
    if (status != 0) return std::nullopt;
    return static_cast<double>(bench::monotonic_ns() - t0) / 1e9;
}

void readers(const std::string& dir) {
    bench::heading("vcd=: a minute of the counter test, the busiest recording, read by the viewers' tools");
    // Both tools must be there. A missing one gives a note and no figure, so it does not count as
    // a missed goal.
    if (std::system("command -v sigrok-cli >/dev/null && command -v vcd2fst >/dev/null") != 0) {
        bench::note("sigrok-cli or vcd2fst is not installed: ./dev deps installs them");
        return;
    }
    for (const char* settings : {"", "clock=1000"}) {
        const std::string path = minute_of_counters(dir, settings);
        const std::string at = *settings ? std::string(" at ") + settings : std::string(" at the default clock");
        const auto sigrok = timed("sigrok-cli -I vcd -i '" + path + "' -O null >/dev/null");
        // The figure is the time as a share of the goal: 12 s of 30 s shows as 0.400. When the
        // command failed, the test of the optional comes first, so there is no value to read and
        // the figure counts as missed.
        bench::figure("sigrok-cli reads a minute" + at + " / goal",
                      sigrok ? bench::format("%.3f (%.1f s)", *sigrok / READ_GOAL_S, *sigrok) : "failed",
                      bench::format("<= 1 (%.0f s)", READ_GOAL_S), sigrok && *sigrok <= READ_GOAL_S);
        const auto gtkwave = timed("vcd2fst '" + path + "' '" + path + ".fst' >/dev/null 2>&1");
        bench::figure("GTKWave's vcd2fst converts it / goal",
                      gtkwave ? bench::format("%.3f (%.1f s)", *gtkwave / READ_GOAL_S, *gtkwave) : "failed",
                      bench::format("<= 1 (%.0f s)", READ_GOAL_S), gtkwave && *gtkwave <= READ_GOAL_S);
        unlink((path + ".fst").c_str());
        // Has to go before the next round, which writes its recording under the same name.
        unlink(path.c_str());
    }
}

} // namespace

int main() {
    char dir_template[] = "/tmp/vantrok-bench-vcd-XXXXXX";
    // mkdtemp replaces the X's in place, so the template must be a writable array, and dir points
    // into it.
    const char* dir = mkdtemp(dir_template);
    if (!dir) {
        std::perror("bench: mkdtemp");
        return 2;
    }
    costs(dir);
    rates(dir);
    readers(dir);
    std::filesystem::remove_all(dir);
    return bench::summary();
}
