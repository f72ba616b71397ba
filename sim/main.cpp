// vantrok-sim and vantrok-basic-sim: the program on the terminal with the simulated card.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "cardfilter.h"
#include "simcard.h"
#include "sim_check.h"
#include "clock.h"
#include "options.h"
#include "pci.h"
#include "run.h"
#include "settings.h"
#include "unattended.h"
#include "vantrok.h"

#ifndef VANTROK_SIM_NAME
#error "VANTROK_SIM_NAME must name the binary"
#endif

int main(int argc, char** argv) {
    const auto program = platform::ProgramIdentity::of_this_build(VANTROK_SIM_NAME, VANTROK_FULL != 0, true);
    platform::Options options;
    if (const auto done = platform::take_command_line(argc, argv, program, options)) return *done;
    const platform::StationOptions& station = options.station;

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
    platform::Bus* bus = &*card;
    std::optional<platform::CardFilterBus> filter;
    if (station.card) bus = &filter.emplace(*card, *station.card);

    if (station.check) {
        platform::CheckReport report;
        sim::check_station(report, *settings, *card, *bus, station.card, GetPCICardInfo);
        platform::check_terminal(report, STDIN_FILENO, STDOUT_FILENO);
        std::fputs(report.text().c_str(), stdout);
        return report.status();
    }
    platform::RunOutputs outputs;
    if (const auto refused = platform::prepare_run(program, options, outputs)) return *refused;
    platform::ListenerChain listeners{&*card, outputs.record_listener()};
    const int status = station.loopback ? platform::run_loopback(*bus, &listeners, station.settle_ms(), vantrok_menu)
                                        : platform::run_on_terminal(*bus, &listeners, vantrok_menu);
    if (filter) platform::report_card_not_at(*filter, status);
    return status;
}
