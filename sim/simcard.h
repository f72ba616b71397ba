// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated card: PCI identity and BIOS, two 8255s, an 8253, the switch register and the wires.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "backend.h"
#include "lines.h"
#include "pci_bios.h"
#include "pit8253.h"
#include "ppi8255.h"
#include "settings.h"
#include "wiring.h"

namespace sim {

// A model only: it keeps no file and needs nothing from outside but the clock its 8253 counts on.
// The settings' trace path is not its business; a binary puts a station::TracingBus in front.
class Card final : public machine::Bus {
public:
    static constexpr uint16_t IO_RANGE_PORTS = 16; // the I/O base address register's size

    Card(const Settings& settings, const machine::Clock& clock);
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    // The bus. A port outside the card's I/O range ends the run through machine::fail.
    uint8_t in(uint16_t port) override;
    void out(uint16_t port, uint8_t value) override;
    void int1a(REGS& regs) override;

    // What an operator can change at the bench while the program runs.
    void set_switch(uint8_t value) { settings_.switch_value = value; }
    // A card pulled out is not found by the BIOS and decodes no port.
    void set_present(bool present) { settings_.card_present = present; }
    // Levels from outside on one port's lines, as in=; nothing detaches them.
    void set_in(PortRef port, std::optional<uint8_t> levels) { wiring_.set_external(port, levels, since_start()); }

    // Inspection, for tests and the bench.
    std::optional<uint16_t> io_base() const { return config_.io_base(); }
    const PciConfig& config() const { return config_; }
    // The PCI BIOS operations behind int1a, for a view that narrows them (a chosen card).
    machine::pcibios::Methods& bios() { return bios_; }
    const Ppi8255& ppi(int chip) const { return ppis_[static_cast<size_t>(chip)]; }
    const Pit8253& pit() const { return pit_; }
    const Wiring& wiring() const { return wiring_; }
    // The level on the wire at a line's connector pin, as a probe there would see it.
    bool level(Line line) const { return (levels() >> line.id()) & 1; }
    // What a chip reads on the line when it is an input (but for a flaky read).
    bool sensed(Line line) const { return (sensed_levels() >> line.id()) & 1; }
    // The same for all 48 lines at once, bit Line::id().
    LineBits levels() const { return wiring_.wire_levels(since_start()); }
    LineBits sensed_levels() const { return wiring_.sensed_levels(since_start()); }
    // The wiring at `clock_ns` on the card's clock, no later than now: the wires' levels, the
    // lines pins fight over, and the next change no drive makes (Wiring::next_change_after).
    LineBits levels_at(uint64_t clock_ns) const { return wiring_.wire_levels(since_start(clock_ns)); }
    LineBits contested_at(uint64_t clock_ns) const { return wiring_.contested(since_start(clock_ns)); }
    std::optional<uint64_t> next_wire_change_after(uint64_t clock_ns) const;
    // The lines the last read of a port read wrong (a flaky wire).
    LineBits glitched() const { return wiring_.glitched(); }
    // OUT0..OUT2 of the 8253 now.
    bool counter_out(int counter) const { return pit_.out(counter); }

private:
    const machine::Clock& clock_;
    uint64_t start_ns_; // the card's time zero, on its clock: when a fault's @SECONDS count from
    Settings settings_;
    PciConfig config_;
    PciBios bios_;
    std::array<Ppi8255, CHIP_COUNT> ppis_{};
    Pit8253 pit_;
    Wiring wiring_;

    // The register offset of `port`, refusing a port outside the card's range.
    uint16_t decode(uint16_t port, const char* access) const;
    uint8_t read_register(uint16_t offset);
    uint64_t since_start() const { return since_start(clock_.now_ns()); }
    uint64_t since_start(uint64_t clock_ns) const { return clock_ns > start_ns_ ? clock_ns - start_ns_ : 0; }
    void write_register(uint16_t offset, uint8_t value);
    // What both 8255s drive now, as the wiring takes it.
    Wiring::Drives drives() const;
};

} // namespace sim
