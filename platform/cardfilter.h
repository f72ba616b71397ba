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

namespace platform {

// A place in PCI domain 0, the only domain a 16-bit BIOS location can name.
using PciLocation = pcibios::Location;

// "0000:BB:DD.F", lower-case hex, as sysfs names the device's folder.
std::string location_text(const PciLocation& location);

// Parses "BB:DD.F" or "DDDD:BB:DD.F" (hex). Nothing, and `error` saying why, for another form, a
// device above 1F, a function above 7, another domain than 0000, or 00:00.0 (which the BIOS
// location 0 cannot name: it means "not found").
std::optional<PciLocation> parse_card_location(std::string_view text, std::string& error);

// Interrupt 0x1A as the program sees it when one location is chosen: a device search finds a
// device only at that location, as the first match; configuration reads elsewhere find no device.
// Ports and every other function go through unchanged. The search walks the inner BIOS's matches
// in order and stops at the chosen one, so a back end that ties its ports to the device found last
// (the Linux one) ends up with the chosen card.
class CardFilterBus final : public Bus {
public:
    CardFilterBus(Bus& inner, PciLocation only) : inner_(inner), only_(only) {}

    uint8_t in(uint16_t port) override { return inner_.in(port); }
    void out(uint16_t port, uint8_t value) override { inner_.out(port, value); }
    void int1a(REGS& regs) override;

    const PciLocation& location() const { return only_; }
    // Whether a device search was made and whether the last one found the card there.
    bool searched() const { return searched_; }
    bool found() const { return found_; }

private:
    // Function B102 or B103 restricted to the chosen location.
    void search(REGS& regs);

    Bus& inner_;
    PciLocation only_;
    bool searched_ = false;
    bool found_ = false;
};

} // namespace platform
