// SPDX-License-Identifier: GPL-2.0-or-later
// The station check on the simulated card: the same items, answered by the simulation.
#pragma once

#include <optional>

#include "check_report.h"
#include "simcard.h"

namespace sim {

// Every item but the terminal's, in order: pci, card, tested, access, lockdown. `bus` is the bus
// the program would get (the card, narrowed to `chosen` when a card was chosen).
void check_station(station::CheckReport& report, const Settings& settings, const Card& card, machine::Bus& bus,
                   const std::optional<machine::PciLocation>& chosen, station::CardLookup lookup);

// "vcd=PATH: reason" when `settings` name a waveform file that could not be created; nothing when
// there is none or it can be. Creates nothing.
std::optional<std::string> check_vcd_path(const Settings& settings);

} // namespace sim
