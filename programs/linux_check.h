// SPDX-License-Identifier: GPL-2.0-or-later
// The station check on Linux: the PCI view in sysfs, the cards in it, the tested card's range files,
// the kernel's lockdown. Opens files to learn what this user may do; reads and writes no port.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "check_report.h"
#include "sysfs_bus.h"

namespace linux_pci {

struct CheckPaths {
    linux_pci::Paths paths;
    // Where an installed udev rule can be, in udev's own order of precedence.
    std::vector<std::string> udev_rule_dirs{"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d",
                                            "/lib/udev/rules.d", "/usr/local/lib/udev/rules.d"};
};

// Every item but the terminal's, in order: pci, card (one per card, with its slot where several
// are tested at once), tested and access (for each of `cards`, the cards as the program would get
// them: the Linux bus, narrowed to the chosen card), lockdown.
void check_station(station::CheckReport& report, const CheckPaths& paths,
                   const std::vector<station::CheckedCard>& cards, station::CardLookup lookup);
// The same for one card: `bus` the bus the program would get, narrowed to `chosen` when a card was chosen.
void check_station(station::CheckReport& report, const CheckPaths& paths, machine::Bus& bus,
                   const std::optional<machine::PciLocation>& chosen, station::CardLookup lookup);

} // namespace linux_pci
