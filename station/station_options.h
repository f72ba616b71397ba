// SPDX-License-Identifier: GPL-2.0-or-later
// The station's options (--loopback, --duration, --check, --card, --no-wait): their values, what goes together,
// and the message of a chosen card that is not there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pcibios.h"
#include "run_id.h"

namespace station {

class CardFilterBus; // cardfilter.h: the chosen card

constexpr uint16_t DEFAULT_SETTLE_MS = 1; // the unattended loopback's settle time without --duration

// --card all, --card LOC,LOC,...: several cards at once, each tested in a socket of its own.
struct CardSet {
    bool all = false;                        // every card found
    std::vector<machine::PciLocation> named; // else these, each once
    bool operator==(const CardSet&) const = default;
};

struct StationOptions {
    bool loopback = false;
    bool check = false;
    std::optional<uint16_t> duration_ms;      // --duration
    std::optional<machine::PciLocation> card; // --card LOC
    std::optional<CardSet> cards;             // --card all, --card LOC,LOC,...
    bool no_wait = false;                     // --no-wait: the loopback's big verdict is not held for a key
    bool repeat = false;                      // --repeat: the loopback card after card, each serial asked for
    bool safe_exit = false;                   // --safe-exit: the card in its reset state at every way out
    // Not an option: the id of the unattended run, where it was made before the run (by the parent
    // of several sockets, which writes the socket's line itself should its process die first).
    std::optional<vocabulary::Uuid> run_id;
    uint16_t settle_ms() const { return duration_ms.value_or(DEFAULT_SETTLE_MS); }
    // The run needs no terminal: it has no screen of its own.
    bool unattended() const { return loopback || check; }
};

// --card's value into `options`: "all", locations separated by commas (several cards), or one
// location (parse_card_location). False, and `error` saying why, for anything else, a list with an
// empty place or a location twice.
bool parse_card_choice(std::string_view text, StationOptions& options, std::string& error);

// A settle time for --duration: a power of two from 1 to 512 ms, in decimal. Nothing, and `error`
// saying why, otherwise.
std::optional<uint16_t> parse_duration(std::string_view text, std::string& error);

// Why these options do not go together, or nothing when they do.
std::optional<std::string> station_conflict(const StationOptions& options);

// After a run with --card that found nothing there: the message that names the location.
void report_card_not_at(const CardFilterBus& filter, int status);

} // namespace station
