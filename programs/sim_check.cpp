// SPDX-License-Identifier: GPL-2.0-or-later
// The station check on the simulated card: what VANTROK_SIM sets up stands for the station.
#include "sim_check.h"

#include <algorithm>
#include <cstdio>

#include "outfile.h"
#include "vcd.h"

namespace sim {

// Answers the station check from the simulated PC's settings and cards, under the same item names
// as a real station. Without a BIOS no card is listed, yet each checked card is still looked up
// through its bus, so tested and access are reported either way. check_vcd_path stands apart:
// start-up calls it to refuse a bad waveform path before the simulated PC is built.
void check_station(station::CheckReport& report, const Pc& pc, const std::vector<station::CheckedCard>& cards,
                   station::CardLookup lookup) {
    const Settings& machine = pc.settings(0); // bios= is the PC's
    if (machine.bios_present) report.ok("pci", "the simulated PCI BIOS (VANTROK_SIM)");
    else report.problem("pci", "no PCI BIOS (VANTROK_SIM bios=absent)");

    const bool sockets = std::any_of(cards.begin(), cards.end(), [](const auto& c) { return c.socket.has_value(); });
    std::vector<size_t> present;
    for (size_t i = 0; i < pc.count(); ++i) {
        if (pc.settings(i).card_present) present.push_back(i);
    }
    // Sorts the indices and leaves the settings in place, so `i` still fits both pc.settings(i)
    // and pc.card(i).
    std::sort(present.begin(), present.end(),
              [&](size_t a, size_t b) { return pc.settings(a).location < pc.settings(b).location; });
    // With no BIOS the loop gets an empty list, and the test after it stays quiet as well:
    // bios=absent gives one problem here, not a second one about the card.
    for (size_t i : machine.bios_present ? present : std::vector<size_t>{}) {
        const Settings& s = pc.settings(i);
        std::string io = "none";
        if (const auto base = pc.card(i).io_base()) {
            char buf[32];
            // The end is inclusive, hence the - 1: a base of D000 and 256 ports would print
            // D000-D0FF.
            std::snprintf(buf, sizeof buf, "%04X-%04X", *base, *base + Card::IO_RANGE_PORTS - 1);
            io = buf;
        }
        const std::string slot = sockets && !s.slot.empty() ? " in slot " + s.slot : "";
        report.ok("card", machine::pcibios::location_text(s.location) + " " + station::card_ids_text() + slot +
                              ", I/O " + io + " (simulated), no driver");
    }
    if (machine.bios_present && present.empty()) {
        report.problem("card", "none with the IDs " + station::card_ids_text() + " (VANTROK_SIM card=absent)");
    }

    for (const station::CheckedCard& c : cards) {
        const station::TestedCard tested = station::find_tested_card(c.bus, lookup);
        station::check_tested(report, tested, c.chosen, c.socket);
        const std::string in = c.socket ? *c.socket + ": " : "";
        if (tested.result == 0) report.ok("access", in + "the simulated card has no range file to open");
        else report.problem("access", in + "not checked: there is no card to test");
    }
    report.ok("lockdown", "none (the simulated card needs no port access)");
}

std::optional<std::string> check_vcd_path(const Settings& settings) {
    if (settings.vcd_path.empty()) return std::nullopt;
    const auto why = host::OutputFile::check(settings.vcd_path, host::OutputFile::Kind::Exclusive);
    if (!why) return std::nullopt;
    return setting_item("vcd", settings.vcd_path) + ": " + *why;
}

} // namespace sim
