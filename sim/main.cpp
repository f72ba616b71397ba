// vantrok-sim and vantrok-basic-sim: the program on the terminal with the simulated card.
#include <cstdlib>
#include <optional>
#include <string>

#include "simcard.h"
#include "clock.h"
#include "messages.h"
#include "run.h"
#include "settings.h"
#include "vantrok.h"

#ifndef VANTROK_SIM_NAME
#error "VANTROK_SIM_NAME must name the binary"
#endif

int main() {
    platform::open_standard_descriptors();
    const char* text = std::getenv("VANTROK_SIM");
    std::string error;
    const std::optional<sim::Settings> settings = sim::parse_settings(text ? text : "", error);
    if (!settings) {
        platform::print_message(VANTROK_SIM_NAME, "VANTROK_SIM: " + error);
        return platform::EXIT_PLATFORM_ERROR;
    }

    platform::MonotonicClock clock;
    std::optional<sim::Card> card;
    try {
        card.emplace(*settings, clock);
    } catch (const sim::SettingsError& e) {
        platform::print_message(VANTROK_SIM_NAME, std::string("VANTROK_SIM: ") + e.what());
        return platform::EXIT_PLATFORM_ERROR;
    }
    if (auto why = platform::TerminalSession::refusal()) return platform::TerminalSession::refused(*why);
    platform::TerminalSession session(*card, &*card);
    return session.run(vantrok_menu);
}
