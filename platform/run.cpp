// Start-up and exit on a real terminal: back ends installed, failures and signals turned into exit statuses.
#include "run.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <optional>

#include "clock.h"
#include "terminal.h"

namespace platform {
namespace {

Terminal* active = nullptr;

void report(const char* message) { std::fprintf(stderr, "vantrok: %s\n", message); }

// The terminal first, so the message lands on a sane terminal, then the message; the run unwinds
// to run_on_terminal, so whatever the binary holds (a trace file) is closed on the way out.
[[noreturn]] void end_on_failure(int status, const std::string& message) {
    if (active) active->restore();
    report(message.c_str());
    throw RunEnded{status};
}

} // namespace

int run_on_terminal(Bus& bus, ServiceListener* listener, int (*program)(void)) {
    if (auto refusal = terminal_refusal(STDIN_FILENO, STDOUT_FILENO)) {
        report(refusal->c_str());
        return EXIT_PLATFORM_ERROR;
    }
    MonotonicClock monotonic;
    std::optional<Terminal> terminal;
    try {
        terminal.emplace(STDIN_FILENO, STDOUT_FILENO, monotonic);
    } catch (const std::exception& e) {
        report(e.what());
        return EXIT_PLATFORM_ERROR;
    }
    ServicedBus serviced_bus(bus, *terminal);
    ServicedClock serviced_clock(monotonic, *terminal);
    Backends backends;
    backends.keys = &*terminal;
    backends.clock = &serviced_clock;
    backends.bus = &serviced_bus;
    backends.display = &*terminal;
    backends.listener = listener;
    install(backends);
    active = &*terminal;
    set_fail_handler(end_on_failure);

    int status = EXIT_PLATFORM_ERROR;
    try {
        status = program();
    } catch (const RunEnded& ended) {
        status = ended.status;
    } catch (const std::exception& e) {
        terminal->restore();
        report((std::string("internal error: ") + e.what()).c_str());
    } catch (...) {
        terminal->restore();
        report("internal error: an unknown exception ended the run");
    }
    terminal->restore();
    set_fail_handler(nullptr);
    active = nullptr;
    install(Backends{});
    return status;
}

} // namespace platform
