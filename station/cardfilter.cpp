// SPDX-License-Identifier: GPL-2.0-or-later
// The chosen card: its location parsed strictly, and the PCI BIOS narrowed to it.
#include "cardfilter.h"

#include <cstdio>

#include "card.h"
#include "pcibios.h"

namespace platform {
namespace {

constexpr int MAX_SEARCH_INDEX = 0xFFFF; // SI is 16 bits
constexpr uint8_t NO_DEVICE_BYTE = 0xFF; // what a configuration read gets where no device answers

// Exactly `digits` hex digits at the front of `text`, taken off it.
std::optional<unsigned> take_hex(std::string_view& text, size_t digits) {
    if (text.size() < digits) return std::nullopt;
    unsigned value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const char c = text[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        value = value << 4 | d;
    }
    text.remove_prefix(digits);
    return value;
}

bool take(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

} // namespace

std::string card_ids_text() {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04x:%04x", CARD_VENDOR_ID, CARD_DEVICE_ID);
    return buf;
}

std::string location_text(const PciLocation& l) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0000:%02x:%02x.%x", l.bus, l.device, l.function);
    return buf;
}

std::optional<PciLocation> parse_card_location(std::string_view text, std::string& error) {
    const std::string shown(text);
    const std::string forms = "give it as BB:DD.F or DDDD:BB:DD.F in hex, e.g. 01:00.0 (see lspci -D)";
    std::string_view rest = text;
    std::optional<unsigned> domain;
    // Four digits and a colon make a domain; two make the bus.
    if (rest.size() > 4 && rest[4] == ':') {
        domain = take_hex(rest, 4);
        if (!domain || !take(rest, ':')) {
            error = "card location '" + shown + "' is not a PCI location: " + forms;
            return std::nullopt;
        }
    }
    const auto bus = take_hex(rest, 2);
    const bool colon = bus && take(rest, ':');
    const auto device = colon ? take_hex(rest, 2) : std::nullopt;
    const bool dot = device && take(rest, '.');
    const auto function = dot ? take_hex(rest, 1) : std::nullopt;
    if (!function || !rest.empty()) {
        error = "card location '" + shown + "' is not a PCI location: " + forms;
        return std::nullopt;
    }
    if (*device > 0x1F || *function > 7) {
        error = "card location '" + shown + "' names device " + std::to_string(*device) + " function " +
                std::to_string(*function) + ": a device is 00 to 1f, a function 0 to 7";
        return std::nullopt;
    }
    if (domain && *domain != 0) {
        error = "card location '" + shown + "' is in PCI domain " + std::string(text.substr(0, 4)) +
                ": the program reaches the cards of domain 0000 only";
        return std::nullopt;
    }
    PciLocation location{static_cast<uint8_t>(*bus), static_cast<uint8_t>(*device), static_cast<uint8_t>(*function)};
    if (location.pciaddr() == 0) {
        error = "card location '" + shown +
                "' cannot be tested: the program takes location 00:00.0 for "
                "\"not found\"";
        return std::nullopt;
    }
    return location;
}

template <class Nth>
pcibios::Found CardFilterBus::search(uint16_t index, const Nth& nth) {
    searched_ = true;
    found_ = false;
    for (int n = 0; n <= MAX_SEARCH_INDEX; ++n) {
        const pcibios::Found f = nth(static_cast<uint16_t>(n));
        if (f.status != PCI_SUCCESSFUL) return f;
        if (f.location == only_) {
            if (index != 0) break; // the view holds one device at most: there is no second match
            found_ = true;
            return f;
        }
    }
    return {PCI_DEVICE_NOT_FOUND, {}};
}

pcibios::Found CardFilterBus::find_device(uint16_t vendor_id, uint16_t device_id, uint16_t index) {
    return search(index, [&](uint16_t n) { return bios_.find_device(vendor_id, device_id, n); });
}

pcibios::Found CardFilterBus::find_class(uint32_t class_code, uint16_t index) {
    return search(index, [&](uint16_t n) { return bios_.find_class(class_code, n); });
}

uint8_t CardFilterBus::read_config(pcibios::Location at, uint16_t offset, std::span<uint8_t> bytes) {
    if (at == only_) return bios_.read_config(at, offset, bytes);
    // Nothing answers at another location, as on a bus without that device.
    for (uint8_t& b : bytes) b = NO_DEVICE_BYTE;
    return PCI_SUCCESSFUL;
}

} // namespace platform
