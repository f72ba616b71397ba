// SPDX-License-Identifier: GPL-2.0-or-later
// The station check on the simulated card: what VANTROK_SIM sets up stands for the station.
#include "sim_check.h"

#include <cstdio>

#include "outfile.h"
#include "vcd.h"

namespace sim {

void check_station(station::CheckReport& report, const Settings& settings, const Card& card, machine::Bus& bus,
                   const std::optional<machine::PciLocation>& chosen, station::CardLookup lookup) {
    if (settings.bios_present) report.ok("pci", "the simulated PCI BIOS (VANTROK_SIM)");
    else report.problem("pci", "no PCI BIOS (VANTROK_SIM bios=absent)");

    if (settings.bios_present && settings.card_present) {
        const auto where =
            machine::PciLocation{settings.location.bus, settings.location.device, settings.location.function};
        std::string io = "none";
        if (const auto base = card.io_base()) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%04X-%04X", *base, *base + Card::IO_RANGE_PORTS - 1);
            io = buf;
        }
        report.ok("card", machine::pcibios::location_text(where) + " " + station::card_ids_text() + ", I/O " + io +
                              " (simulated), no driver");
    } else if (settings.bios_present) {
        report.problem("card", "none with the IDs " + station::card_ids_text() + " (VANTROK_SIM card=absent)");
    }

    const station::TestedCard tested = station::find_tested_card(bus, lookup);
    station::check_tested(report, tested, chosen);
    if (tested.result == 0) report.ok("access", "the simulated card has no range file to open");
    else report.problem("access", "not checked: there is no card to test");
    report.ok("lockdown", "none (the simulated card needs no port access)");
}

std::optional<std::string> check_vcd_path(const Settings& settings) {
    if (settings.vcd_path.empty()) return std::nullopt;
    const auto why = host::OutputFile::check(settings.vcd_path, host::OutputFile::Kind::Exclusive);
    if (!why) return std::nullopt;
    return setting_item("vcd", settings.vcd_path) + ": " + *why;
}

} // namespace sim
