// SPDX-License-Identifier: GPL-2.0-or-later
// The chosen card: its location parsed strictly, and the PCI BIOS narrowed to it.
#include "cardfilter.h"

#include <cstdio>

#include "card.h"
#include "pcibios.h"

namespace station {
namespace {

// The last index the walk tries, inclusive. The loop counts in an int because a 16-bit counter
// would wrap from FFFF to 0 and never pass this bound.
constexpr int MAX_SEARCH_INDEX = 0xFFFF; // SI is 16 bits
constexpr uint8_t NO_DEVICE_BYTE = 0xFF; // what a configuration read gets where no device answers

} // namespace

std::string card_ids_text() {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04x:%04x", CARD_VENDOR_ID, CARD_DEVICE_ID);
    return buf;
}

std::optional<machine::PciLocation> parse_card_location(std::string_view text, std::string& error) {
    const std::string shown(text);
    const std::string forms = "give it as BB:DD.F or DDDD:BB:DD.F in hex, e.g. 01:00.0 (see lspci -D)";
    const std::optional<machine::pcibios::WrittenLocation> written = machine::pcibios::parse_location(text);
    if (!written) {
        error = "card location '" + shown + "' is not a PCI location: " + forms;
        return std::nullopt;
    }
    // The range is checked before location() is called, so only a device up to 1F and a function
    // up to 7 gets that far.
    if (!written->in_range()) {
        error = "card location '" + shown + "' names device " + std::to_string(written->device) + " function " +
                std::to_string(written->function) + ": a device is 00 to 1f, a function 0 to 7";
        return std::nullopt;
    }
    // A location written without a domain passes here. A written domain is the text before the
    // first colon, so the message quotes it as typed: "0001:01:00.0" gives "0001".
    if (written->domain && *written->domain != 0) {
        error = "card location '" + shown + "' is in PCI domain " + std::string(text.substr(0, text.find(':'))) +
                ": the program reaches the cards of domain 0000 only";
        return std::nullopt;
    }
    const machine::PciLocation location = written->location();
    // FindPCIDevice returns 0 both for a failed search and for a device at this location, and
    // GetPCICardInfo turns that 0 into result 3.
    if (location.pciaddr() == 0) {
        error = "card location '" + shown +
                "' cannot be tested: the program takes location 00:00.0 for "
                "\"not found\"";
        return std::nullopt;
    }
    return location;
}

template <class Nth>
machine::pcibios::Found CardFilterBus::search(uint16_t index, const Nth& nth) {
    // Both flags are set anew, so found() tells only of the latest search. If the chosen card is
    // the third match, n = 0 and 1 are passed over and n = 2 is returned as the answer to index 0.
    searched_ = true;
    found_ = false;
    for (int n = 0; n <= MAX_SEARCH_INDEX; ++n) {
        const machine::pcibios::Found f = nth(static_cast<uint16_t>(n));
        // Any failure ends the walk and goes back with its own status, including the one that
        // comes when the matches run out.
        if (f.status != PCI_SUCCESSFUL) return f;
        if (f.location == only_) {
            if (index != 0) break; // the view holds one device at most: there is no second match
            found_ = true;
            return f;
        }
    }
    return {PCI_DEVICE_NOT_FOUND, {}};
}

machine::pcibios::Found CardFilterBus::find_device(uint16_t vendor_id, uint16_t device_id, uint16_t index) {
    return search(index, [&](uint16_t n) { return bios_.find_device(vendor_id, device_id, n); });
}

machine::pcibios::Found CardFilterBus::find_class(uint32_t class_code, uint16_t index) {
    return search(index, [&](uint16_t n) { return bios_.find_class(class_code, n); });
}

uint8_t CardFilterBus::read_config(machine::pcibios::Location at, uint16_t offset, std::span<uint8_t> bytes) {
    if (at == only_) return bios_.read_config(at, offset, bytes);
    // Nothing answers at another location, as on a bus without that device.
    for (uint8_t& b : bytes) b = NO_DEVICE_BYTE;
    // The call itself succeeds, so a caller learns that no device is there from the FF bytes and
    // not from the status.
    return PCI_SUCCESSFUL;
}

} // namespace station
