// The card's configuration header and the PCI BIOS functions B101-B10A with their status codes.
#include "pci_bios.h"

#include "card.h"

namespace sim {

namespace {
constexpr uint8_t OFF_VENDOR = 0x00;
constexpr uint8_t OFF_DEVICE = 0x02;
constexpr uint8_t OFF_COMMAND = 0x04;
constexpr uint8_t OFF_REVISION = 0x08;
constexpr uint8_t OFF_BAR0 = 0x10;
constexpr uint8_t OFF_INTERRUPT_LINE = 0x3C;
constexpr uint16_t COMMAND_IO_SPACE = 0x0001;
constexpr uint16_t COMMAND_MEMORY_SPACE = 0x0002;
constexpr uint8_t INTERRUPT_LINE_NONE = 0xFF;

// Installation check answers: configuration mechanism 1, interface level 2.10, and the low half
// of the "PCI " signature that EDX carries.
constexpr uint8_t HW_MECHANISM_1 = 0x01;
constexpr uint8_t INTERFACE_MAJOR_BCD = 0x02;
constexpr uint8_t INTERFACE_MINOR_BCD = 0x10;
constexpr uint16_t SIGNATURE_LOW = 0x4350; // "PC"

constexpr uint16_t VENDOR_INVALID = 0xFFFF;
constexpr uint16_t CARRY_FLAG = 0x0001;
constexpr uint16_t IO_RANGE_MASK = 0xFFFC;
} // namespace

PciConfig::PciConfig(const Settings& s) {
    put16(OFF_VENDOR, CARD_VENDOR_ID);
    put16(OFF_DEVICE, CARD_DEVICE_ID);
    bytes_[OFF_REVISION] = CARD_REVISION;
    bytes_[OFF_REVISION + 1] = static_cast<uint8_t>(CARD_CLASS_CODE);
    bytes_[OFF_REVISION + 2] = static_cast<uint8_t>(CARD_CLASS_CODE >> 8);
    bytes_[OFF_REVISION + 3] = static_cast<uint8_t>(CARD_CLASS_CODE >> 16);
    uint16_t command = 0;
    for (size_t i = 0; i < s.bars.size(); ++i) {
        const uint32_t bar = s.bars[i];
        put32(static_cast<uint8_t>(OFF_BAR0 + 4 * i), bar);
        if (bar & 1) {
            command |= COMMAND_IO_SPACE;
            if (!io_base_) io_base_ = static_cast<uint16_t>(bar & IO_RANGE_MASK);
        } else if (bar != 0) {
            command |= COMMAND_MEMORY_SPACE;
        }
    }
    put16(OFF_COMMAND, command);
    bytes_[OFF_INTERRUPT_LINE] = INTERRUPT_LINE_NONE; // interrupt pin (0x3D) stays 0: none used
}

void PciConfig::put16(uint8_t offset, uint16_t v) {
    bytes_[offset] = static_cast<uint8_t>(v);
    bytes_[offset + 1u] = static_cast<uint8_t>(v >> 8);
}

void PciConfig::put32(uint8_t offset, uint32_t v) {
    put16(offset, static_cast<uint16_t>(v));
    put16(static_cast<uint8_t>(offset + 2), static_cast<uint16_t>(v >> 16));
}

uint16_t PciConfig::word(uint8_t offset) const {
    return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1u] << 8);
}

uint32_t PciConfig::dword(uint8_t offset) const {
    return word(offset) | uint32_t{word(static_cast<uint8_t>(offset + 2))} << 16;
}

PciBios::PciBios(const Settings& s, const PciConfig& config) : settings_(s), config_(config) {}

uint8_t PciBios::config_byte(uint16_t pciaddr, uint8_t offset) const {
    if (!settings_.card_present || pciaddr != settings_.location.pciaddr()) return 0xFF;
    return config_.byte(offset);
}

void PciBios::call(REGS& regs) const {
    // Without a PCI BIOS the interrupt's handler knows no function B1xx: nothing changes but the
    // carry flag, and AH keeps its non-zero function group.
    if (!settings_.bios_present) {
        regs.x.cflag = 1;
        regs.x.flags |= CARRY_FLAG;
        return;
    }

    const bool card_present = settings_.card_present;
    const uint16_t pciaddr = settings_.location.pciaddr();
    uint8_t status = PCI_SUCCESSFUL;
    const uint16_t di = regs.x.di;
    switch (regs.x.ax) {
    case 0xB101:
        regs.h.al = HW_MECHANISM_1;
        regs.h.bh = INTERFACE_MAJOR_BCD;
        regs.h.bl = INTERFACE_MINOR_BCD;
        regs.h.cl = card_present ? settings_.location.bus : 0; // the last bus
        regs.x.dx = SIGNATURE_LOW;
        break;
    case 0xB102:
        if (regs.x.dx == VENDOR_INVALID) status = PCI_BAD_VENDOR_ID;
        else if (!card_present || regs.x.dx != CARD_VENDOR_ID || regs.x.cx != CARD_DEVICE_ID || regs.x.si != 0)
            status = PCI_DEVICE_NOT_FOUND;
        else regs.x.bx = pciaddr;
        break;
    case 0xB103: {
        const uint32_t ecx = regs.x.cx; // the upper half never travels
        if (!card_present || ecx != CARD_CLASS_CODE || regs.x.si != 0) status = PCI_DEVICE_NOT_FOUND;
        else regs.x.bx = pciaddr;
        break;
    }
    case 0xB108:
        if (di > 0xFF) status = PCI_BAD_REGISTER_NUMBER;
        else regs.h.cl = config_byte(regs.x.bx, static_cast<uint8_t>(di));
        break;
    case 0xB109:
        if (di > 0xFF || (di & 1)) status = PCI_BAD_REGISTER_NUMBER;
        else
            regs.x.cx = static_cast<uint16_t>(config_byte(regs.x.bx, static_cast<uint8_t>(di)) |
                                              config_byte(regs.x.bx, static_cast<uint8_t>(di + 1)) << 8);
        break;
    case 0xB10A:
        if (di > 0xFF || (di & 3)) status = PCI_BAD_REGISTER_NUMBER;
        else
            regs.x.cx = static_cast<uint16_t>(config_byte(regs.x.bx, static_cast<uint8_t>(di)) |
                                              config_byte(regs.x.bx, static_cast<uint8_t>(di + 1)) << 8);
        break;
    default: status = PCI_FUNC_NOT_SUPPORTED; break;
    }
    regs.h.ah = status;
    regs.x.cflag = status != PCI_SUCCESSFUL;
    if (regs.x.cflag) regs.x.flags |= CARRY_FLAG;
    else regs.x.flags &= static_cast<uint16_t>(~CARRY_FLAG);
}

} // namespace sim
