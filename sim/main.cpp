// vantrok-sim and vantrok-basic-sim: the program on the terminal with the simulated card.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "clock.h"
#include "run.h"
#include "settings.h"
#include "simcard.h"
#include "terminal.h"
#include "trace.h"
#include "vantrok.h"

#ifndef VANTROK_SIM_NAME
#error "VANTROK_SIM_NAME must name the binary"
#endif

namespace {

int bad_settings(const std::string& message) {
    std::fprintf(stderr, "%s: VANTROK_SIM: %s\n", VANTROK_SIM_NAME, message.c_str());
    return platform::EXIT_PLATFORM_ERROR;
}

int refused(const std::string& message) {
    std::fprintf(stderr, "vantrok: %s\n", message.c_str());
    return platform::EXIT_PLATFORM_ERROR;
}

} // namespace

int main() {
    const char* text = std::getenv("VANTROK_SIM");
    std::string error;
    const std::optional<sim::Settings> settings = sim::parse_settings(text ? text : "", error);
    if (!settings) return bad_settings(error);
    const std::string& trace = settings->trace_path;
    if (!trace.empty()) {
        if (auto why = platform::check_trace_file(trace)) {
            return bad_settings("trace=" + trace + ": cannot open the trace file: " + *why);
        }
    }
    // The trace file is emptied only once the terminal is known to be usable, so that a refused
    // start leaves the previous run's trace as it was.
    if (auto refusal = platform::terminal_refusal(STDIN_FILENO, STDOUT_FILENO)) return refused(*refusal);

    platform::MonotonicClock clock;
    sim::Card card(*settings, clock);
    if (trace.empty()) return platform::run_on_terminal(card, nullptr, vantrok_menu);
    std::optional<platform::OutputFile> file = platform::open_trace_file(trace, error);
    if (!file) return refused(error);
    platform::TracingBus traced(card, std::move(*file));
    return platform::run_on_terminal(traced, &traced, vantrok_menu);
}
