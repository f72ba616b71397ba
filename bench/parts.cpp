// SPDX-License-Identifier: GPL-2.0-or-later
// Where the time of a loopback step and of an input-monitor pass goes: the program's own tests, run in
// this process on the real stack (the simulated card, the terminal session on a pseudo terminal, the
// monotonic clock) with stopwatches around the back ends the session installs.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <thread>

#include "backend.h"
#include "card.h"
#include "conio.h"
#include "pseudo_terminal.h"
#include "report.h"
#include "run.h"
#include "settings.h"
#include "simcard.h"
#include "terminal.h"
#include "vantrok.h"

namespace {

constexpr int PASSES = 200'000;
constexpr int SPEED_KEYS = 6; // '+' presses that take the loopback from 64 ms a step to 1 ms
constexpr double STEP_IDEAL_US = 1000.0;
constexpr double STEP_BUDGET_US = 20.0; // the loopback's 1.02 times the ideal

// The other end of the pseudo terminal: takes everything the terminal back end writes, at once.
class Drain {
    static constexpr int POLL_MS = 20;

public:
    explicit Drain(int master) : master_(master), thread_([this] { run(); }) {}
    ~Drain() {
        stop_ = true;
        thread_.join();
    }
    uint64_t bytes() const { return bytes_; }
    // The count once what was written has all arrived: unchanged over two of the reader's polls.
    uint64_t settled_bytes() const {
        uint64_t seen = bytes_;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * POLL_MS));
            if (bytes_ == seen) return seen;
            seen = bytes_;
        }
    }

private:
    void run() {
        char buffer[65536];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, POLL_MS) <= 0) continue;
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) bytes_ += static_cast<uint64_t>(n);
        }
    }
    int master_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> bytes_{0};
    std::thread thread_;
};

double us(uint64_t ns) { return static_cast<double>(ns) / 1e3; }

// What the stopwatches add up over a test's steps (a loopback step, a monitor pass). A step runs
// from its first port access to the next step's; the clock is read only at the points below, so
// that the program's own time is what is measured.
struct Timeline {
    // The ports that mark the points, as offsets from the card base.
    uint16_t step_port = 0;       // its access begins a step
    int last_write_port = -1;     // after it, the writes are done (and the delay begins)
    uint16_t first_read_port = 0; // before it, the reads begin
    uint16_t last_read_port = 0;  // after it, they are done and the line is written
    int first_counted = 0;        // steps before this one are not counted
    bool parts = true;            // false: only the first and the last key check are timed
    int last_check = 0;           // the last key check timed (0: every one)

    int steps = 0; // begun
    int checks = 0;
    uint64_t step_ns = 0, ports_ns = 0, delay_ns = 0, flush_ns = 0, line_ns = 0, key_ns = 0;
    int timed_steps = 0; // whole steps in step_ns
    uint64_t first_check_ns = 0, last_check_ns = 0;
    uint64_t first_check_bytes = 0;

    // Where the current step is.
    uint64_t step_start = 0, writes_end = 0, reads_start = 0, reads_end = 0, key_start = 0;
    bool in_delay = false;

    bool counting() const { return parts && steps > first_counted; }
};

Timeline* timeline = nullptr;
const Drain* drain = nullptr;
uint16_t base = 0;

// Stopwatches around the back ends: the bus and the display that the session gives the program,
// and its key source, which also presses the keys a run needs (nobody types at the pseudo terminal).
class TimedBus final : public machine::Bus {
public:
    machine::Bus* below = nullptr;

    uint8_t in(uint16_t port) override {
        Timeline& t = *timeline;
        const uint16_t offset = static_cast<uint16_t>(port - base);
        if (offset == t.step_port) begin_step();
        if (t.counting() && offset == t.first_read_port) {
            t.reads_start = bench::monotonic_ns();
            if (t.in_delay) t.delay_ns += t.reads_start - t.writes_end;
            t.in_delay = false;
        }
        const uint8_t value = below->in(port);
        if (t.counting() && offset == t.last_read_port) t.reads_end = bench::monotonic_ns();
        return value;
    }
    void out(uint16_t port, uint8_t value) override {
        Timeline& t = *timeline;
        const uint16_t offset = static_cast<uint16_t>(port - base);
        if (offset == t.step_port) begin_step();
        below->out(port, value);
        if (t.counting() && offset == t.last_write_port) {
            t.writes_end = bench::monotonic_ns();
            t.ports_ns += t.writes_end - t.step_start;
            t.in_delay = true;
        }
    }
    void int1a(REGS& regs) override { below->int1a(regs); }

private:
    static void begin_step() {
        Timeline& t = *timeline;
        ++t.steps;
        if (!t.counting()) return;
        const uint64_t now = bench::monotonic_ns();
        if (t.steps > t.first_counted + 1) {
            t.step_ns += now - t.step_start;
            ++t.timed_steps;
        }
        t.step_start = now;
    }
};

class TimedDisplay final : public machine::Display {
public:
    machine::Display* below = nullptr;

    void changed(const machine::Screen& screen) override { below->changed(screen); }
    void flush(const machine::Screen& screen) override {
        Timeline& t = *timeline;
        if (!t.counting() || !t.in_delay) return below->flush(screen);
        const uint64_t start = bench::monotonic_ns();
        below->flush(screen);
        t.flush_ns += bench::monotonic_ns() - start;
    }
};

class TimedKeys final : public machine::KeySource {
public:
    machine::KeySource* below = nullptr;
    int plus_until_check = 0; // '+' at each key check up to this one
    int esc_at_check = 0;     // ESC at this key check (0: none)

    bool available() override {
        Timeline& t = *timeline;
        ++t.checks;
        // The key check after the last timed step (the one on the way back to the menu) is not timed.
        const bool timed = t.counting() && (t.last_check == 0 || t.checks <= t.last_check);
        if (timed) {
            t.key_start = bench::monotonic_ns();
            t.ports_ns += t.reads_end - t.reads_start;
            t.line_ns += t.key_start - t.reads_end;
        } else if (!t.parts && (t.checks == 1 || t.checks == t.last_check)) {
            (t.checks == 1 ? t.first_check_ns : t.last_check_ns) = bench::monotonic_ns();
            if (t.checks == 1) t.first_check_bytes = drain->bytes();
        }
        below->available(); // the terminal's poll of its input, as the program pays for it
        if (timed) t.key_ns += bench::monotonic_ns() - t.key_start;
        if (t.checks <= plus_until_check) pending_ = '+';
        if (t.checks == esc_at_check) pending_ = KEY_ESC;
        return pending_ != 0;
    }
    // A key at a prompt that waits for one: the pending one, or a space.
    int read() override {
        const int code = pending_ ? pending_ : ' ';
        pending_ = 0;
        return code;
    }

private:
    int pending_ = 0;
};

TimedBus timed_bus;
TimedDisplay timed_display;
TimedKeys timed_keys;

struct StepParts {
    double ports_us = 0, delay_us = 0, flush_us = 0, line_us = 0, key_us = 0, total_us = 0;
};
StepParts step;

struct PassParts {
    double reads_us = 0, line_us = 0, key_us = 0, total_us = 0, bare_us = 0;
    double bytes_per_pass = 0;
};
PassParts pass;

// The loopback runs its 2,400 steps and ends itself at its prompt, which the key source answers.
void time_loopback() {
    Timeline t;
    t.step_port = PA1;
    t.last_write_port = PC1;
    t.first_read_port = PA2;
    t.last_read_port = PC2;
    t.first_counted = SPEED_KEYS;
    timeline = &t;
    timed_keys.plus_until_check = SPEED_KEYS;
    timed_keys.esc_at_check = 0;
    test8255loopback();
    const int counted = t.steps - t.first_counted;
    step.ports_us = us(t.ports_ns) / counted;
    step.delay_us = us(t.delay_ns) / counted;
    step.flush_us = us(t.flush_ns) / counted;
    step.line_us = us(t.line_ns) / counted;
    step.key_us = us(t.key_ns) / counted;
    step.total_us = us(t.step_ns) / t.timed_steps;
}

// The monitor ends at an ESC after PASSES passes: once timed as a whole, once in its parts.
void time_monitor() {
    Timeline whole;
    whole.step_port = PC1;
    whole.parts = false;
    whole.last_check = PASSES;
    timeline = &whole;
    timed_keys.plus_until_check = 0;
    timed_keys.esc_at_check = PASSES;
    test8255input();
    delay(0); // what is still due goes out, so the bytes are those of whole frames
    pass.total_us = us(whole.last_check_ns - whole.first_check_ns) / (PASSES - 1);
    pass.bytes_per_pass = static_cast<double>(drain->settled_bytes() - whole.first_check_bytes) / (PASSES - 1);

    Timeline t;
    t.step_port = PC1;
    t.first_read_port = PC1;
    t.last_read_port = PA2;
    t.last_check = PASSES;
    timeline = &t;
    timed_keys.esc_at_check = PASSES;
    test8255input();
    pass.reads_us = us(t.ports_ns) / PASSES;
    pass.line_us = us(t.line_ns) / PASSES;
    pass.key_us = us(t.key_ns) / PASSES;
}

int run_tests(void) {
    clrscr();
    ioport = base; // as the menu's card lookup leaves it
    time_loopback();
    time_monitor();
    return 0;
}

// The bare loop the monitor is compared with: the six reads straight from the card and the
// terminal's poll of its input with no wait, nothing shown.
double bare_loop_us(machine::Bus& card, int tty_fd) {
    volatile uint32_t sink = 0;
    const uint64_t start = bench::monotonic_ns();
    for (int n = 0; n < PASSES; ++n) {
        uint32_t x = uint32_t{card.in(static_cast<uint16_t>(base + PC1))} << 16;
        x |= uint32_t{card.in(static_cast<uint16_t>(base + PB1))} << 8;
        x |= card.in(static_cast<uint16_t>(base + PA1));
        uint32_t y = uint32_t{card.in(static_cast<uint16_t>(base + PC2))} << 16;
        y |= uint32_t{card.in(static_cast<uint16_t>(base + PB2))} << 8;
        y |= card.in(static_cast<uint16_t>(base + PA2));
        pollfd key{tty_fd, POLLIN, 0};
        if (poll(&key, 1, 0) > 0) break;
        sink = x ^ y;
    }
    (void)sink;
    return us(bench::monotonic_ns() - start) / PASSES;
}

} // namespace

int main(int argc, char** argv) {
    // Usage: bench_parts [FILE]: FILE receives the bare monitor loop's passes per second.
    std::optional<testing_support::Pty> pty;
    try {
        pty.emplace(80, 25);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench: %s\n", e.what());
        return 2;
    }
    const int master = pty->master(), slave = pty->slave();
    std::string error;
    const auto settings = sim::parse_settings("", error);
    host::MonotonicClock monotonic;
    sim::Card card(*settings, monotonic);
    base = static_cast<uint16_t>(card.io_base().value_or(0));

    {
        Drain the_drain(master);
        drain = &the_drain;
        host::TerminalSession::Options options;
        options.in_fd = options.out_fd = slave;
        options.wrap = [](const machine::Backends& own) {
            timed_bus.below = own.bus;
            timed_display.below = own.display;
            timed_keys.below = own.keys;
            machine::Backends timed = own;
            timed.bus = &timed_bus;
            timed.display = &timed_display;
            timed.keys = &timed_keys;
            return timed;
        };
        host::TerminalSession session(card, nullptr, options);
        const int status = session.run(run_tests);
        if (status != 0) {
            std::fprintf(stderr, "bench: the tests ended with status %d\n", status);
            return 2;
        }
        pass.bare_us = bare_loop_us(card, slave);
    }

    bench::heading("where the time goes, in this process on a pseudo terminal (mean us)");
    std::printf("\n| loopback step at duration 1 | us |\n|---|---:|\n");
    std::printf("| delay(1) as the program calls it: drawing, then the wait to its end | %.2f |\n", step.delay_us);
    std::printf("| ... of which drawing the changes: the difference and one write() | %.2f |\n", step.flush_us);
    std::printf("| three port writes and three reads | %.2f |\n", step.ports_us);
    std::printf("| status line and verdict into the screen model | %.2f |\n", step.line_us);
    std::printf("| key check | %.2f |\n", step.key_us);
    std::printf("| **step in all** (ideal %.0f, goal at most %.0f) | **%.2f** |\n", STEP_IDEAL_US,
                STEP_IDEAL_US + STEP_BUDGET_US, step.total_us);
    std::printf("\n| input monitor pass | us |\n|---|---:|\n");
    std::printf("| six port reads | %.3f |\n", pass.reads_us);
    std::printf("| status line into the screen model, drawn every %.0f ms | %.3f |\n",
                static_cast<double>(host::FLUSH_INTERVAL_NS) / 1e6, pass.line_us);
    std::printf("| key check | %.3f |\n", pass.key_us);
    std::printf("| **pass in all** | **%.3f** |\n", pass.total_us);
    std::printf("| bare loop: six reads straight from the card and a poll of the terminal | %.3f |\n\n", pass.bare_us);
    bench::note("step: %.4f of the ideal; monitor: %.0f passes/s, %.3f of the bare loop's %.0f; %.2f bytes a pass",
                step.total_us / STEP_IDEAL_US, 1e6 / pass.total_us, pass.bare_us / pass.total_us, 1e6 / pass.bare_us,
                pass.bytes_per_pass);
    bench::note("the goals are judged on the whole runs through a pseudo terminal (bench_runs)");
    if (argc > 1) std::ofstream(argv[1]) << 1e6 / pass.bare_us << '\n';
    return 0;
}
