// Start-up and exit on a real terminal: back ends installed, failures and signals turned into exit statuses.
#include "run.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "clock.h"
#include "terminal.h"

namespace platform {
namespace {

Terminal* active = nullptr;
std::optional<std::string> failure; // the message of the platform error that is ending the run

void report(const char* message) { std::fprintf(stderr, "vantrok: %s\n", message); }

// The terminal first, so the message lands on a sane terminal, then the message; the run unwinds
// to run_on_terminal, so whatever the binary holds (a trace file) is closed on the way out.
[[noreturn]] void end_on_failure(int status, const std::string& message) {
    if (active) active->restore();
    report(message.c_str());
    failure = message;
    throw RunEnded{status};
}

// What ended the run, for the listeners' account of it. A hang-up comes as SIGHUP or as the
// terminal's own report that its input has gone.
RunEnding ending_of(const RunEnded& ended) {
    RunEnding e;
    e.status = ended.status;
    if (failure) {
        e.message = *failure;
        const bool hung_up = failure->starts_with("the terminal hung up") || *failure == "end of input on the terminal";
        e.way = hung_up ? RunEnding::Way::HangUp : RunEnding::Way::Error;
    } else if (ended.status == exit_status_for_signal(SIGHUP)) {
        e.way = RunEnding::Way::HangUp;
    } else {
        e.way = RunEnding::Way::Signal;
        e.signal = ended.status - 128;
    }
    return e;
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
    RunEnding ending;
    failure.reset();
    try {
        status = program();
        ending.status = status;
    } catch (const RunEnded& ended) {
        status = ended.status;
        ending = ending_of(ended);
    } catch (const std::exception& e) {
        terminal->restore();
        ending = {RunEnding::Way::Error, status, 0, std::string("internal error: ") + e.what()};
        report(ending.message.c_str());
    } catch (...) {
        terminal->restore();
        ending = {RunEnding::Way::Error, status, 0, "internal error: an unknown exception ended the run"};
        report(ending.message.c_str());
    }
    terminal->restore();
    if (listener) {
        try {
            listener->on_run_end(ending);
        } catch (const RunEnded& ended) {
            status = ended.status; // the record could not be written; the message is out
        } catch (const std::exception& e) {
            report((std::string("internal error: ") + e.what()).c_str());
            status = EXIT_PLATFORM_ERROR;
        }
    }
    set_fail_handler(nullptr);
    active = nullptr;
    install(Backends{});
    return status;
}

} // namespace platform
