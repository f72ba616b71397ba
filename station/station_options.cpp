// SPDX-License-Identifier: GPL-2.0-or-later
// The station's option values checked strictly, and the message of a chosen card that is not there.
#include "station_options.h"

#include <algorithm>
#include <cstdio>

#include "backend.h"
#include "cardfilter.h"
#include "messages.h"
#include "testplan.h"

namespace station {

// Turns option text into values and refuses what cannot run, with the reason as text. The two
// parsers signal failure by their return value and leave the reason in error; station_conflict
// then judges the parsed values together and gives the first conflict it meets. After a run,
// report_card_not_at sets the final status against what the card filter saw.
std::optional<uint16_t> parse_duration(std::string_view text, std::string& error) {
    unsigned value = 0;
    // Three characters are enough for 512, and refusing a leading zero keeps out 0 and 064. Longer
    // text is still added up below, but its value no longer matters once digits is false.
    bool digits = !text.empty() && text.size() <= 3 && text.front() != '0';
    for (char c : text) {
        if (c < '0' || c > '9') digits = false;
        else value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // A power of two has one bit set: 64 & 63 is 0, while 96 & 95 is 64. Zero needs its own test,
    // since it would pass the bit test too.
    const bool power_of_two = value != 0 && (value & (value - 1)) == 0;
    if (!digits || !power_of_two || value < MIN_DURATION_MS || value > MAX_DURATION_MS) {
        error = "--duration '" + std::string(text) +
                "' is not a settle time the test can run at: give a power of two from 1 to 512 (milliseconds)";
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

bool parse_card_choice(std::string_view text, StationOptions& options, std::string& error) {
    if (text == "all") {
        options.cards = CardSet{true, {}};
        return true;
    }
    if (text.find(',') == std::string_view::npos) {
        options.card = parse_card_location(text, error);
        return options.card.has_value();
    }
    CardSet set;
    // Text ending in a comma leaves start equal to the size, and <= gives that empty last place
    // its turn at parse_card_location. Otherwise start ends one past the size and the loop stops.
    for (size_t start = 0; start <= text.size();) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::optional<machine::PciLocation> location =
            parse_card_location(text.substr(start, comma - start), error);
        if (!location) return false;
        if (std::find(set.named.begin(), set.named.end(), *location) != set.named.end()) {
            error =
                "--card '" + std::string(text) + "' names " + location_text(*location) + " twice: name each card once";
            return false;
        }
        set.named.push_back(*location);
        start = comma + 1;
    }
    // Stored once every place has parsed, so a refused list leaves options.cards as it was.
    options.cards = std::move(set);
    return true;
}

std::optional<std::string> station_conflict(const StationOptions& o) {
    if (o.loopback && o.check) return "--loopback and --check are two runs: give one of them";
    if (o.cards && !o.loopback && !o.check) {
        return "--card all and --card LOC,LOC,... test several cards at once, unattended: give them with --loopback "
               "(or --check)";
    }
    if (o.duration_ms && !o.loopback) return "--duration sets the loopback's settle time: give it with --loopback";
    if (o.no_wait && !o.loopback) return "--no-wait is for the verdict of --loopback: give it with --loopback";
    if (o.repeat && o.cards) {
        return "--repeat tests one card after another in one socket, and --card all or --card LOC,LOC,... "
               "several cards at once, once: give one of them";
    }
    if (o.repeat && !o.loopback) return "--repeat runs the loopback card after card: give it with --loopback";
    // --loopback is known to be set here: the check above has already returned for --repeat
    // without it.
    if (o.repeat && o.no_wait) {
        return "--repeat holds each verdict until the next card's serial is scanned: it takes no --no-wait";
    }
    if (o.safe_exit && o.check) return "--check touches no port: it takes no --safe-exit";
    return std::nullopt;
}

void report_card_not_at(const CardFilterBus& filter, int status) {
    // The status alone is not enough: the filter must also have searched and found nothing before
    // the location can be blamed.
    if (status != machine::EXIT_CARD_MISSING || !filter.searched() || filter.found()) return;
    host::print_message("no card " + card_ids_text() + " at " + location_text(filter.location()) + " (--card)");
}

} // namespace station
