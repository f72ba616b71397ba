// SPDX-License-Identifier: GPL-2.0-or-later
// The PCI BIOS functions of interrupt 0x1A, answered once for every back end: arguments, result
// registers, status in AH and the carry flag.
#include "pcibios.h"

#include <array>
#include <cstdio>

namespace machine::pcibios {
namespace {

// The ID that configuration space reads back where no device sits, so a search for it could only
// match an empty slot.
constexpr uint16_t VENDOR_INVALID = 0xFFFF;

// Installation check answers: configuration mechanism 1, interface level 2.10, and the low half
// of the "PCI " signature that EDX carries.
constexpr uint8_t HW_MECHANISM_1 = 0x01;
constexpr uint8_t INTERFACE_MAJOR_BCD = 0x02;
constexpr uint8_t INTERFACE_MINOR_BCD = 0x10;
constexpr uint16_t SIGNATURE_LOW = 0x4350; // "PC"

// BX is written only on success, so a failed search leaves the caller's index or address in BX as
// it was and reports through the status alone.
uint8_t found_in_bx(const Found& found, REGS& regs) {
    if (found.status == PCI_SUCCESSFUL) regs.x.bx = found.location.pciaddr();
    return found.status;
}

uint8_t read_config(Methods& methods, REGS& regs, size_t width_bytes) {
    const uint16_t offset = regs.x.di;
    // The alignment test also keeps the read inside the space: 256 divides by 1, 2 and 4, so the
    // last offset a double word can pass with is 252, ending at byte 255. Offset 0x3E passes for a
    // word but not for a double word (62 % 4 = 2).
    if (offset >= CONFIG_SPACE_BYTES || offset % width_bytes != 0) return PCI_BAD_REGISTER_NUMBER;
    std::array<uint8_t, 4> bytes{};
    const uint8_t status =
        methods.read_config(Location::from_pciaddr(regs.x.bx), offset, std::span(bytes).first(width_bytes));
    if (status != PCI_SUCCESSFUL) return status;
    // A byte read changes CL and leaves CH as the caller had it; the wider reads replace all of
    // CX, low byte first, so bytes 34 12 become 0x1234.
    if (width_bytes == 1) regs.h.cl = bytes[0];
    else regs.x.cx = static_cast<uint16_t>(bytes[0] | bytes[1] << 8); // a double word's low half
    return PCI_SUCCESSFUL;
}

// The function's status, or nothing where the handler knows no such function.
std::optional<uint8_t> call(Methods& methods, REGS& regs) {
    switch (regs.x.ax) {
    case INSTALLATION_CHECK: {
        const std::optional<uint8_t> last_bus = methods.install_check();
        // No status at all, rather than an error status, so that answer() takes its carry-only
        // path and leaves AH alone.
        if (!last_bus) return std::nullopt;
        regs.h.al = HW_MECHANISM_1;
        regs.h.bh = INTERFACE_MAJOR_BCD;
        regs.h.bl = INTERFACE_MINOR_BCD;
        regs.h.cl = *last_bus;
        regs.x.dx = SIGNATURE_LOW;
        return PCI_SUCCESSFUL;
    }
    case FIND_DEVICE:
        if (regs.x.dx == VENDOR_INVALID) return PCI_BAD_VENDOR_ID;
        return found_in_bx(methods.find_device(regs.x.dx, regs.x.cx, regs.x.si), regs);
    case FIND_CLASS_CODE: return found_in_bx(methods.find_class(regs.x.cx, regs.x.si), regs);
    case READ_CONFIG_BYTE: return read_config(methods, regs, 1);
    case READ_CONFIG_WORD: return read_config(methods, regs, 2);
    case READ_CONFIG_DWORD: return read_config(methods, regs, 4);
    // Unlike a missing BIOS, an AX outside this list does get a status, so answer() overwrites AH
    // with 0x81.
    default: return PCI_FUNC_NOT_SUPPORTED;
    }
}

// Exactly `digits` hex digits at the front of `text`, taken off it.
std::optional<uint32_t> take_hex(std::string_view& text, size_t digits) {
    if (digits == 0 || text.size() < digits) return std::nullopt;
    uint32_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const char c = text[i];
        uint32_t d;
        if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
        else return std::nullopt;
        // Each digit shifts in four bits, so eight digits fill the 32-bit value exactly;
        // parse_location() asks for no more than that.
        value = value << 4 | d;
    }
    // The text is shortened only once the digits have all proved good; a failed call leaves it
    // untouched.
    text.remove_prefix(digits);
    return value;
}

bool take(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

} // namespace

void set_carry(REGS& regs, bool carry) {
    regs.x.cflag = carry ? 1 : 0;
    if (carry) regs.x.flags |= CARRY_FLAG;
    else regs.x.flags &= static_cast<uint16_t>(~CARRY_FLAG);
}

std::string location_text(const Location& l) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0000:%02x:%02x.%x", l.bus, l.device, l.function);
    return buf;
}

std::optional<WrittenLocation> parse_location(std::string_view text) {
    WrittenLocation written;
    // Two colons: what comes before the first is the domain.
    if (const size_t colon = text.find(':');
        colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
        // The bounds hold the domain to what take_hex() can carry without losing high digits. In
        // "0000:03:1f.2" the first colon is at 4, and "03:1f.2" is left for the steps below.
        if (colon < 4 || colon > 8) return std::nullopt;
        written.domain = take_hex(text, colon);
        if (!written.domain || !take(text, ':')) return std::nullopt;
    }
    const auto bus = take_hex(text, 2);
    // Each part is tried only if the one before it was read, and an empty result passes down the
    // chain, so the single test of `function` below covers bus, device and both separators.
    const auto device = bus && take(text, ':') ? take_hex(text, 2) : std::nullopt;
    const auto function = device && take(text, '.') ? take_hex(text, 1) : std::nullopt;
    if (!function || !text.empty()) return std::nullopt;
    written.bus = static_cast<uint8_t>(*bus);
    written.device = static_cast<uint8_t>(*device);
    written.function = static_cast<uint8_t>(*function);
    return written;
}

void answer(Methods& methods, REGS& regs) {
    const std::optional<uint8_t> status = methods.bios_present() ? call(methods, regs) : std::nullopt;
    if (!status) {
        set_carry(regs, true);
        return;
    }
    // Written after call() has switched on AX, because AH is AX's high byte and the function
    // number is lost here: B102 with status 0x86 leaves AX at 0x8602. Whoever needs the function
    // must take it from the registers going in, as read_call() does.
    regs.h.ah = *status;
    set_carry(regs, *status != PCI_SUCCESSFUL);
}

} // namespace machine::pcibios
