// SPDX-License-Identifier: GPL-2.0-or-later
// The card a station is told to test: a PCI location from the command line, and a view of the PCI
// BIOS that holds only the card at that location.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend.h"
#include "pcibios.h"

namespace station {

// "6666:0101": the card's vendor and device IDs as lspci and sysfs write them.
std::string card_ids_text();

// Parses "BB:DD.F" or "DDDD:BB:DD.F" (hex). Nothing, and `error` saying why, for another form, a
// device above 1F, a function above 7, another domain than 0000, or 00:00.0 (which the BIOS
// location 0 cannot name: it means "not found").
std::optional<machine::PciLocation> parse_card_location(std::string_view text, std::string& error);

// The PCI BIOS as the program sees it when one location is chosen: a device search finds a device
// only at that location, as the first match; configuration reads elsewhere find no device. It
// narrows the back end's operations (machine::pcibios::Methods), and the one dispatcher answers interrupt
// 0x1A over them; ports go through unchanged. The search walks the back end's matches in order
// and stops at the chosen one, so a back end that ties its ports to the device found last (the
// Linux one) ends up with the chosen card.
class CardFilterBus final : public machine::Bus, private machine::pcibios::Methods {
public:
    // `ports` answers the port accesses, `bios` the PCI BIOS operations: the same back end's.
    CardFilterBus(machine::Bus& ports, machine::pcibios::Methods& bios, machine::PciLocation only)
        : ports_(ports), bios_(bios), only_(only) {}

    uint8_t in(uint16_t port) override { return ports_.in(port); }
    void out(uint16_t port, uint8_t value) override { ports_.out(port, value); }
    void int1a(REGS& regs) override { machine::pcibios::answer(*this, regs); }
    std::optional<machine::SignalSafeWrite> signal_safe_write(uint16_t port, uint8_t value) override {
        return ports_.signal_safe_write(port, value);
    }

    const machine::PciLocation& location() const { return only_; }
    // Whether a device search was made and whether the last one found the card there.
    bool searched() const { return searched_; }
    bool found() const { return found_; }

private:
    bool bios_present() const override { return bios_.bios_present(); }
    std::optional<uint8_t> install_check() override { return bios_.install_check(); }
    machine::pcibios::Found find_device(uint16_t vendor_id, uint16_t device_id, uint16_t index) override;
    machine::pcibios::Found find_class(uint32_t class_code, uint16_t index) override;
    uint8_t read_config(machine::pcibios::Location at, uint16_t offset, std::span<uint8_t> bytes) override;
    // A search of the back end's matches (`nth` gives match n) for the chosen location.
    template <class Nth>
    machine::pcibios::Found search(uint16_t index, const Nth& nth);

    machine::Bus& ports_;
    machine::pcibios::Methods& bios_;
    machine::PciLocation only_;
    bool searched_ = false;
    bool found_ = false;
};

} // namespace station
