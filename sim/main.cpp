// vantrok-sim and vantrok-basic-sim: the program on the terminal with the simulated card.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "simcard.h"
#include "clock.h"
#include "options.h"
#include "run.h"
#include "settings.h"
#include "vantrok.h"

#ifndef VANTROK_SIM_NAME
#error "VANTROK_SIM_NAME must name the binary"
#endif

int main(int argc, char** argv) {
    const auto program = platform::ProgramIdentity::of_this_build(VANTROK_SIM_NAME, VANTROK_FULL != 0, true);
    platform::Options options;
    if (const auto done = platform::take_command_line(argc, argv, program, options)) return *done;

    const char* text = std::getenv("VANTROK_SIM");
    std::string error;
    std::optional<sim::Settings> settings = sim::parse_settings(text ? text : "", error);
    if (!settings) {
        std::fprintf(stderr, "%s: VANTROK_SIM: %s\n", VANTROK_SIM_NAME, error.c_str());
        return platform::EXIT_PLATFORM_ERROR;
    }

    if (options.trace) {
        if (!settings->trace_path.empty()) {
            std::fprintf(stderr, "%s: --trace and trace= in VANTROK_SIM both name a trace file; give one of them\n",
                         VANTROK_SIM_NAME);
            return platform::EXIT_PLATFORM_ERROR;
        }
        settings->trace_path = *options.trace;
    }
    if (const auto refused = platform::check_output_files(options)) return *refused;

    platform::MonotonicClock clock;
    std::optional<sim::Card> card;
    try {
        card.emplace(*settings, clock);
    } catch (const sim::SettingsError& e) {
        std::fprintf(stderr, "%s: VANTROK_SIM: %s\n", VANTROK_SIM_NAME, e.what());
        return platform::EXIT_PLATFORM_ERROR;
    }
    platform::RunOutputs outputs;
    if (const auto refused = platform::prepare_run(program, options, outputs)) return *refused;
    platform::ListenerChain listeners{&*card, outputs.record_listener()};
    return platform::run_on_terminal(*card, &listeners, vantrok_menu);
}
