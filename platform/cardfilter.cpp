// SPDX-License-Identifier: GPL-2.0-or-later
// The chosen card: its location parsed strictly, and the PCI BIOS narrowed to it.
#include "cardfilter.h"

#include <cstdio>

#include "pcibios.h"

namespace platform {
namespace {

// Turns a written card location into a PciLocation and makes the PCI BIOS behind a bus look as if
// it held that one device. parse_card_location() takes the text apart from the front and gives
// either a location or a reason in `error`. CardFilterBus::int1a() answers searches through
// search() and reads at other locations by itself, and hands the rest to the inner bus. search()
// also records in searched_ and found_ how the latest search went.
constexpr uint16_t CARRY_FLAG = 0x0001;
constexpr uint16_t ALL_ONES = 0xFFFF;    // what a configuration read gets where no device answers
constexpr int MAX_SEARCH_INDEX = 0xFFFF; // SI is 16 bits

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
    // Only now is `text` shortened, so a failed read leaves it whole.
    text.remove_prefix(digits);
    return value;
}

bool take(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

// AH, cflag and bit 0 of flags change together, so a caller may test any of them; the other flag
// bits stay.
void set_status(REGS& regs, uint8_t status) {
    regs.h.ah = status;
    regs.x.cflag = status != PCI_SUCCESSFUL;
    if (regs.x.cflag) regs.x.flags |= CARRY_FLAG;
    else regs.x.flags &= static_cast<uint16_t>(~CARRY_FLAG);
}

} // namespace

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
        // In 0000:01:00.0 the fifth character is a colon; in 01:00.0 it is a device digit, so
        // parsing starts at the bus.
        domain = take_hex(rest, 4);
        if (!domain || !take(rest, ':')) {
            error = "card location '" + shown + "' is not a PCI location: " + forms;
            return std::nullopt;
        }
    }
    // Each part is read only if the one before it succeeded, so an empty `function` stands for a
    // failure anywhere in the chain.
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
    // 01:00.0 gives 0x0100; only 00:00.0 gives 0.
    if (location.pciaddr() == 0) {
        error = "card location '" + shown +
                "' cannot be tested: the program takes location 00:00.0 for "
                "\"not found\"";
        return std::nullopt;
    }
    return location;
}

void CardFilterBus::int1a(REGS& regs) {
    switch (regs.x.ax) {
    case 0xB102:
    case 0xB103: search(regs); return;
    case 0xB108:
    case 0xB109:
    case 0xB10A:
        if (regs.x.bx != only_.pciaddr()) {
            // Nothing answers at another location, as on a bus without that device.
            if (regs.x.ax == 0xB108) regs.h.cl = static_cast<uint8_t>(ALL_ONES);
            else regs.x.cx = ALL_ONES;
            set_status(regs, PCI_SUCCESSFUL);
            return;
        }
        break;
    default: break;
    }
    inner_.int1a(regs);
}

// Walks the inner bus's matches from index 0 whatever SI the caller gave. If it lists 00:03.0 and
// then 01:00.0, and the card is 01:00.0, index 1 matches: a caller with SI 0 gets it with BX
// 0x0100, one with SI 1 gets PCI_DEVICE_NOT_FOUND.
void CardFilterBus::search(REGS& regs) {
    searched_ = true;
    found_ = false;
    const REGS asked = regs;
    // The index is an int because a 16-bit counter would wrap from 0xFFFF to 0 and never end the
    // loop.
    for (int index = 0; index <= MAX_SEARCH_INDEX; ++index) {
        REGS r = asked;
        r.x.si = static_cast<uint16_t>(index);
        inner_.int1a(r);
        if (r.h.ah != PCI_SUCCESSFUL) {
            // The inner status, such as the end of its matches, goes back unchanged.
            regs = r;
            return;
        }
        if (r.x.bx == only_.pciaddr()) {
            if (asked.x.si == 0) {
                found_ = true;
                regs = r;
                return;
            }
            break; // the view holds one device at most: there is no second match
        }
    }
    // Puts back the registers as the caller set them; only AH and the carry then differ.
    regs = asked;
    set_status(regs, PCI_DEVICE_NOT_FOUND);
}

} // namespace platform
