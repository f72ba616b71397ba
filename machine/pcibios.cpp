// SPDX-License-Identifier: GPL-2.0-or-later
// The PCI BIOS functions of interrupt 0x1A, answered once for every back end: arguments, result
// registers, status in AH and the carry flag.
#include "pcibios.h"

#include <array>

namespace platform::pcibios {
namespace {

enum Function : uint16_t {
    INSTALLATION_CHECK = 0xB101,
    FIND_DEVICE = 0xB102,
    FIND_CLASS_CODE = 0xB103,
    READ_CONFIG_BYTE = 0xB108,
    READ_CONFIG_WORD = 0xB109,
    READ_CONFIG_DWORD = 0xB10A,
};

constexpr uint16_t VENDOR_INVALID = 0xFFFF;
constexpr uint16_t CARRY_FLAG = 0x0001; // bit 0 of the flag word

// Installation check answers: configuration mechanism 1, interface level 2.10, and the low half
// of the "PCI " signature that EDX carries.
constexpr uint8_t HW_MECHANISM_1 = 0x01;
constexpr uint8_t INTERFACE_MAJOR_BCD = 0x02;
constexpr uint8_t INTERFACE_MINOR_BCD = 0x10;
constexpr uint16_t SIGNATURE_LOW = 0x4350; // "PC"

void set_carry(REGS& regs, bool carry) {
    regs.x.cflag = carry ? 1 : 0;
    if (carry) regs.x.flags |= CARRY_FLAG;
    else regs.x.flags &= static_cast<uint16_t>(~CARRY_FLAG);
}

uint8_t found_in_bx(const Found& found, REGS& regs) {
    if (found.status == PCI_SUCCESSFUL) regs.x.bx = found.location.pciaddr();
    return found.status;
}

uint8_t read_config(Methods& methods, REGS& regs, size_t width_bytes) {
    const uint16_t offset = regs.x.di;
    if (offset >= CONFIG_SPACE_BYTES || offset % width_bytes != 0) return PCI_BAD_REGISTER_NUMBER;
    std::array<uint8_t, 4> bytes{};
    const uint8_t status =
        methods.read_config(Location::from_pciaddr(regs.x.bx), offset, std::span(bytes).first(width_bytes));
    if (status != PCI_SUCCESSFUL) return status;
    if (width_bytes == 1) regs.h.cl = bytes[0];
    else regs.x.cx = static_cast<uint16_t>(bytes[0] | bytes[1] << 8); // a double word's low half
    return PCI_SUCCESSFUL;
}

// The function's status, or nothing where the handler knows no such function.
std::optional<uint8_t> call(Methods& methods, REGS& regs) {
    switch (regs.x.ax) {
    case INSTALLATION_CHECK: {
        const std::optional<uint8_t> last_bus = methods.install_check();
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
    default: return PCI_FUNC_NOT_SUPPORTED;
    }
}

} // namespace

void answer(Methods& methods, REGS& regs) {
    const std::optional<uint8_t> status = methods.bios_present() ? call(methods, regs) : std::nullopt;
    if (!status) {
        set_carry(regs, true);
        return;
    }
    regs.h.ah = *status;
    set_carry(regs, *status != PCI_SUCCESSFUL);
}

} // namespace platform::pcibios
