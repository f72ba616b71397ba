// Where the time of a loopback step and of an input-monitor pass goes, measured in this process on
// the real stack: the simulated card, the terminal back end on a pseudo terminal, the monotonic clock.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "backend.h"
#include "card.h"
#include "clock.h"
#include "conio.h"
#include "dos.h"
#include "report.h"
#include "settings.h"
#include "simcard.h"
#include "run.h"
#include "terminal.h"
#include "vantrok.h"

namespace {

constexpr int STEPS = 3000;
constexpr int PASSES = 200'000;
constexpr double STEP_IDEAL_US = 1000.0;
constexpr double STEP_BUDGET_US = 20.0; // the loopback's 1.02 times the ideal

// The other end of the pseudo terminal: takes everything the terminal back end writes, at once.
class Drain {
public:
    explicit Drain(int master) : master_(master), thread_([this] { run(); }) {}
    ~Drain() {
        stop_ = true;
        thread_.join();
    }
    uint64_t bytes() const { return bytes_; }

private:
    void run() {
        char buffer[65536];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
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

struct StepParts {
    double ports_us = 0, delay_us = 0, flush_us = 0, line_us = 0, key_us = 0, total_us = 0;
};

StepParts loopback_step(uint16_t base) {
    outportb(static_cast<uint16_t>(base + CW1), MODE_ALL_OUT);
    outportb(static_cast<uint16_t>(base + CW2), MODE_ALL_IN);
    uint64_t ports = 0, waits = 0, line = 0, key = 0;
    const uint64_t start = bench::monotonic_ns();
    for (int s = 0; s < STEPS; ++s) {
        const int i = s % 24;
        const uint32_t x = uint32_t{1} << i;
        const uint32_t y = uint32_t{0x800000} >> i;
        const uint64_t t0 = bench::monotonic_ns();
        outportb(static_cast<uint16_t>(base + PA1), static_cast<uint8_t>(x));
        outportb(static_cast<uint16_t>(base + PB1), static_cast<uint8_t>(x >> 8));
        outportb(static_cast<uint16_t>(base + PC1), static_cast<uint8_t>(x >> 16));
        const uint64_t t1 = bench::monotonic_ns();
        delay(1);
        const uint64_t t2 = bench::monotonic_ns();
        const uint8_t z1 = inportb(static_cast<uint16_t>(base + PA2));
        const uint8_t z2 = inportb(static_cast<uint16_t>(base + PB2));
        const uint8_t z3 = inportb(static_cast<uint16_t>(base + PC2));
        const uint64_t t3 = bench::monotonic_ns();
        gotoxy(CHIP_STATUS_COL, STATUS_ROW);
        cprintf("Loop: %3d  Testing Pin:%2d  Output: %02X%02X%02X  Input:%02X%02X%02X  Correct:%02X%02X%02X",
                s / 24 + 1, i, (x >> 16) & 0xFF, (x >> 8) & 0xFF, x & 0xFF, z3, z2, z1, (y >> 16) & 0xFF,
                (y >> 8) & 0xFF, y & 0xFF);
        cputs(z1 == (y & 0xFF) && z2 == ((y >> 8) & 0xFF) && z3 == (y >> 16) ? "  OK   " : " Error ");
        const uint64_t t4 = bench::monotonic_ns();
        if (kbhit()) getch();
        const uint64_t t5 = bench::monotonic_ns();
        ports += (t1 - t0) + (t3 - t2);
        waits += t2 - t1;
        line += t4 - t3;
        key += t5 - t4;
    }
    const uint64_t total = bench::monotonic_ns() - start;

    // The drawing that delay() does first, alone: a changed line, then a delay of nothing.
    uint64_t flush = 0;
    for (int s = 0; s < STEPS; ++s) {
        gotoxy(CHIP_STATUS_COL, STATUS_ROW);
        cprintf("Loop: %3d  Testing Pin:%2d", s / 24 + 1, s % 24);
        const uint64_t t0 = bench::monotonic_ns();
        delay(0);
        flush += bench::monotonic_ns() - t0;
    }

    StepParts p;
    p.ports_us = us(ports) / STEPS;
    p.flush_us = us(flush) / STEPS;
    p.delay_us = us(waits) / STEPS;
    p.line_us = us(line) / STEPS;
    p.key_us = us(key) / STEPS;
    p.total_us = us(total) / STEPS;
    return p;
}

struct PassParts {
    double reads_us = 0, line_us = 0, key_us = 0, total_us = 0, bare_us = 0;
    double bytes_per_pass = 0;
};

PassParts monitor_pass(uint16_t base, platform::Bus& card, int tty_fd, const Drain& drain) {
    outportb(static_cast<uint16_t>(base + CW1), MODE_ALL_IN);
    outportb(static_cast<uint16_t>(base + CW2), MODE_ALL_IN);
    PassParts p;
    uint32_t loop = 0;

    // The pass as the program runs it, timed as a whole.
    const uint64_t bytes0 = drain.bytes();
    uint64_t start = bench::monotonic_ns();
    for (int n = 0; n < PASSES; ++n) {
        uint32_t x = uint32_t{inportb(static_cast<uint16_t>(base + PC1))} << 16;
        x |= uint32_t{inportb(static_cast<uint16_t>(base + PB1))} << 8;
        x |= inportb(static_cast<uint16_t>(base + PA1));
        uint32_t y = uint32_t{inportb(static_cast<uint16_t>(base + PC2))} << 16;
        y |= uint32_t{inportb(static_cast<uint16_t>(base + PB2))} << 8;
        y |= inportb(static_cast<uint16_t>(base + PA2));
        gotoxy(CHIP_STATUS_COL, STATUS_ROW);
        cprintf("Loop: %8lu : ", static_cast<unsigned long>(loop));
        dumpbits(y, 24);
        dumpbits(x, 24);
        if (kbhit()) getch();
        loop++;
    }
    p.total_us = us(bench::monotonic_ns() - start) / PASSES;
    delay(0); // what is still due goes out, so the bytes are those of whole frames
    p.bytes_per_pass = static_cast<double>(drain.bytes() - bytes0) / PASSES;

    // The same, its parts timed apart.
    uint64_t reads = 0, line = 0, key = 0;
    for (int n = 0; n < PASSES; ++n) {
        const uint64_t t0 = bench::monotonic_ns();
        uint32_t x = uint32_t{inportb(static_cast<uint16_t>(base + PC1))} << 16;
        x |= uint32_t{inportb(static_cast<uint16_t>(base + PB1))} << 8;
        x |= inportb(static_cast<uint16_t>(base + PA1));
        uint32_t y = uint32_t{inportb(static_cast<uint16_t>(base + PC2))} << 16;
        y |= uint32_t{inportb(static_cast<uint16_t>(base + PB2))} << 8;
        y |= inportb(static_cast<uint16_t>(base + PA2));
        const uint64_t t1 = bench::monotonic_ns();
        gotoxy(CHIP_STATUS_COL, STATUS_ROW);
        cprintf("Loop: %8lu : ", static_cast<unsigned long>(loop));
        dumpbits(y, 24);
        dumpbits(x, 24);
        const uint64_t t2 = bench::monotonic_ns();
        if (kbhit()) getch();
        const uint64_t t3 = bench::monotonic_ns();
        reads += t1 - t0;
        line += t2 - t1;
        key += t3 - t2;
        loop++;
    }
    p.reads_us = us(reads) / PASSES;
    p.line_us = us(line) / PASSES;
    p.key_us = us(key) / PASSES;

    // The bare loop: the six reads straight from the card and the key check, the terminal's
    // poll of its input with no wait, nothing shown.
    volatile uint32_t sink = 0;
    start = bench::monotonic_ns();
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
    p.bare_us = us(bench::monotonic_ns() - start) / PASSES;
    return p;
}

} // namespace

int main(int argc, char** argv) {
    // Usage: bench_parts [FILE]: FILE receives the bare monitor loop's passes per second.
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
        std::perror("bench: openpty");
        return 2;
    }
    std::string error;
    const auto settings = sim::parse_settings("", error);
    platform::MonotonicClock monotonic;
    sim::Card card(*settings, monotonic);
    const uint16_t base = static_cast<uint16_t>(card.io_base().value_or(0));

    static StepParts step;
    static PassParts pass;
    {
        static Drain drain(master);
        static uint16_t the_base = base;
        static platform::Bus& the_card = card;
        static int tty = slave;
        platform::TerminalSession::Options options;
        options.in_fd = options.out_fd = slave;
        platform::TerminalSession session(card, &card, options);
        session.run([]() -> int {
            clrscr();
            delay(0);
            step = loopback_step(the_base);
            pass = monitor_pass(the_base, the_card, tty, drain);
            return 0;
        });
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
                static_cast<double>(platform::FLUSH_INTERVAL_NS) / 1e6, pass.line_us);
    std::printf("| key check | %.3f |\n", pass.key_us);
    std::printf("| **pass in all** | **%.3f** |\n", pass.total_us);
    std::printf("| bare loop: six reads straight from the card and a poll of the terminal | %.3f |\n\n",
                pass.bare_us);
    bench::note("step: %.4f of the ideal; monitor: %.0f passes/s, %.3f of the bare loop's %.0f; %.2f bytes a pass",
                step.total_us / STEP_IDEAL_US, 1e6 / pass.total_us, pass.bare_us / pass.total_us,
                1e6 / pass.bare_us, pass.bytes_per_pass);
    bench::note("the goals are judged on the whole runs through a pseudo terminal (bench_runs)");
    if (argc > 1) std::ofstream(argv[1]) << 1e6 / pass.bare_us << '\n';
    return 0;
}
