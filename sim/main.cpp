// vantrok-sim and vantrok-basic-sim: the program on the terminal with the simulated card.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "cardfilter.h"
#include "sim_check.h"
#include "simcard.h"
#include "clock.h"
#include "pci.h"
#include "run.h"
#include "settings.h"
#include "station_options.h"
#include "unattended.h"
#include "vantrok.h"

#ifndef VANTROK_SIM_NAME
#error "VANTROK_SIM_NAME must name the binary"
#endif

int main(int argc, char** argv) {
    std::string error;
    const std::optional<platform::StationOptions> options = platform::parse_station_options(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "%s: %s\n", VANTROK_SIM_NAME, error.c_str());
        return platform::EXIT_PLATFORM_ERROR;
    }
    const char* text = std::getenv("VANTROK_SIM");
    const std::optional<sim::Settings> settings = sim::parse_settings(text ? text : "", error);
    if (!settings) {
        std::fprintf(stderr, "%s: VANTROK_SIM: %s\n", VANTROK_SIM_NAME, error.c_str());
        return platform::EXIT_PLATFORM_ERROR;
    }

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
    if (options->card) bus = &filter.emplace(*card, *options->card);

    if (options->check) {
        platform::CheckReport report;
        sim::check_station(report, *settings, *card, *bus, options->card, GetPCICardInfo);
        platform::check_terminal(report, STDIN_FILENO, STDOUT_FILENO);
        std::fputs(report.text().c_str(), stdout);
        return report.status();
    }
    const int status = options->loopback
                           ? platform::run_loopback(*bus, &*card, options->settle_ms(), vantrok_menu)
                           : platform::run_on_terminal(*bus, &*card, vantrok_menu);
    if (filter) platform::report_card_not_at(*filter, status);
    return status;
}
