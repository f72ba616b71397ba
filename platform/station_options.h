// The station's options (--loopback, --duration, --check, --card) and what a binary does with them
// once its back end is built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cardfilter.h"

namespace platform {

struct StationOptions {
    bool loopback = false;
    bool check = false;
    std::optional<uint16_t> duration_ms; // --duration; only with --loopback
    std::optional<PciLocation> card;     // --card
    uint16_t settle_ms() const { return duration_ms.value_or(1); }
};

// Parses the command line. Nothing, and `error` naming the option, for anything it does not take.
std::optional<StationOptions> parse_station_options(int argc, char** argv, std::string& error);

// After a run with --card that found nothing there: the message that names the location.
void report_card_not_at(const CardFilterBus& filter, int status);

} // namespace platform
