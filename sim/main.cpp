// vantrok-sim and vantrok-basic-sim: the program on the terminal with the simulated card.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "simcard.h"
#include "clock.h"
#include "outfile.h"
#include "run.h"
#include "settings.h"
#include "terminal.h"
#include "vantrok.h"
#include "vcd.h"

#ifndef VANTROK_SIM_NAME
#error "VANTROK_SIM_NAME must name the binary"
#endif

int main() {
    const char* text = std::getenv("VANTROK_SIM");
    std::string error;
    const std::optional<sim::Settings> settings = sim::parse_settings(text ? text : "", error);
    if (!settings) {
        std::fprintf(stderr, "%s: VANTROK_SIM: %s\n", VANTROK_SIM_NAME, error.c_str());
        return platform::EXIT_PLATFORM_ERROR;
    }
    if (const auto bad_vcd = sim::check_vcd_path(*settings)) {
        std::fprintf(stderr, "%s: VANTROK_SIM: %s\n", VANTROK_SIM_NAME, bad_vcd->c_str());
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
    // The waveform file is created only once the run is sure to start; a refused terminal is
    // reported by the run itself.
    std::optional<sim::VcdWriter> vcd;
    if (!settings->vcd_path.empty() && !platform::terminal_refusal(STDIN_FILENO, STDOUT_FILENO)) {
        std::string error;
        auto file = platform::OutputFile::open(settings->vcd_path, platform::OutputFile::Kind::Exclusive,
                                               sim::VcdWriter::FILE_WHAT, error);
        if (!file) {
            std::fprintf(stderr, "%s: %s\n", VANTROK_SIM_NAME, error.c_str());
            return platform::EXIT_PLATFORM_ERROR;
        }
        vcd.emplace(*card, *settings, clock, std::move(*file));
    }
    platform::Bus& bus = vcd ? static_cast<platform::Bus&>(*vcd) : *card;
    platform::ServiceListener* listener = vcd ? static_cast<platform::ServiceListener*>(&*vcd) : &*card;
    const int status = platform::run_on_terminal(bus, listener, vantrok_menu);
    if (vcd) vcd->finish();
    return status;
}
