// SPDX-License-Identifier: GPL-2.0-or-later
// The PCI BIOS at interrupt 0x1A: its status codes, a device's location, and the one dispatcher that
// answers the functions over the few operations each back end supplies.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>

#include "dos.h"

enum : uint8_t {
    PCI_SUCCESSFUL = 0x00,
    PCI_FUNC_NOT_SUPPORTED = 0x81,
    PCI_BAD_VENDOR_ID = 0x83,
    PCI_DEVICE_NOT_FOUND = 0x86,
    PCI_BAD_REGISTER_NUMBER = 0x87,
};

namespace platform::pcibios {

constexpr int BAR_COUNT = 6;                 // base address registers of a type 0 header
constexpr uint16_t CONFIG_SPACE_BYTES = 256; // what a register number of B108-B10A may reach

// A device's place in PCI domain 0, as the 16-bit BIOS location in BX names it: the bus in the
// high byte, the device in bits 7-3 and the function in bits 2-0 of the low byte.
struct Location {
    uint8_t bus = 0;
    uint8_t device = 0;   // 0..31
    uint8_t function = 0; // 0..7
    constexpr uint16_t pciaddr() const { return static_cast<uint16_t>(bus << 8 | device << 3 | function); }
    static constexpr Location from_pciaddr(uint16_t bx) {
        return {static_cast<uint8_t>(bx >> 8), static_cast<uint8_t>((bx >> 3) & 0x1F), static_cast<uint8_t>(bx & 0x07)};
    }
    auto operator<=>(const Location&) const = default;
};

// A search's answer: the location found, or the BIOS status that says why there is none.
struct Found {
    uint8_t status = PCI_SUCCESSFUL;
    Location location{};
};

// What a back end knows of the machine's PCI devices. It knows nothing of registers, AH or the
// carry flag: the dispatcher checks the arguments and carries the answers in and out.
class Methods {
public:
    virtual ~Methods() = default;
    // False when the machine has no PCI BIOS: interrupt 0x1A then knows no function B1xx.
    virtual bool bios_present() const = 0;
    // The installation check: the number of the last PCI bus, or nothing when the machine shows no
    // PCI, which answers B101 as a machine without a PCI BIOS does.
    virtual std::optional<uint8_t> install_check() = 0;
    // The device number `index` (from 0) with these IDs; vendor FFFF never reaches the back end.
    virtual Found find_device(uint16_t vendor_id, uint16_t device_id, uint16_t index) = 0;
    // The device number `index` (from 0) with this class code (base class, subclass, interface).
    virtual Found find_class(uint32_t class_code, uint16_t index) = 0;
    // Fills `bytes` (1, 2 or 4 of them) from configuration space at `offset`, which is aligned to
    // their count and lies inside CONFIG_SPACE_BYTES; all ones where no device answers. Returns
    // PCI_SUCCESSFUL or the status of a register that cannot be read.
    virtual uint8_t read_config(Location at, uint16_t offset, std::span<uint8_t> bytes) = 0;
};

// Answers interrupt 0x1A from `methods`: functions B101 (installation check), B102 (find device),
// B103 (find class code), B108, B109 and B10A (read a configuration byte, word, double word).
// Only the 16-bit registers travel: the upper halves of ECX and EDX arrive as 0 and are dropped
// on the way out, so B103 looks for the class code CX (base class 0) and B10A returns the low 16
// bits of the double word in CX. Sets AH, the result registers, cflag and the carry bit of flags;
// where no function answers, only the carry changes and AH keeps its non-zero function group.
void answer(Methods& methods, REGS& regs);

} // namespace platform::pcibios
