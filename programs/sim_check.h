// SPDX-License-Identifier: GPL-2.0-or-later
// The station check on the simulated card: the same items, answered by the simulation.
#pragma once

#include <optional>
#include <vector>

#include "check_report.h"
#include "pc.h"

namespace sim {

// Every item but the terminal's, in order: pci, card (one per card of the simulated PC, with its
// slot where several are tested at once), tested and access (for each of `cards`, the cards as the
// program would get them), lockdown.
void check_station(station::CheckReport& report, const Pc& pc, const std::vector<station::CheckedCard>& cards,
                   station::CardLookup lookup);

// "vcd=PATH: reason" when `settings` name a waveform file that could not be created; nothing when
// there is none or it can be. Creates nothing.
std::optional<std::string> check_vcd_path(const Settings& settings);

} // namespace sim
