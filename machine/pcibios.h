// SPDX-License-Identifier: GPL-2.0-or-later
// The PCI BIOS at interrupt 0x1A: its status codes, a device's location, and the one dispatcher that
// answers the functions over the few operations each back end supplies.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dos.h"

enum : uint8_t {
    PCI_SUCCESSFUL = 0x00,
    PCI_FUNC_NOT_SUPPORTED = 0x81,
    PCI_BAD_VENDOR_ID = 0x83,
    PCI_DEVICE_NOT_FOUND = 0x86,
    PCI_BAD_REGISTER_NUMBER = 0x87,
};

namespace machine::pcibios {

// The functions of interrupt 0x1A that the dispatcher answers, as AX names them.
enum Function : uint16_t {
    INSTALLATION_CHECK = 0xB101,
    FIND_DEVICE = 0xB102,
    FIND_CLASS_CODE = 0xB103,
    READ_CONFIG_BYTE = 0xB108,
    READ_CONFIG_WORD = 0xB109,
    READ_CONFIG_DWORD = 0xB10A,
};

// Bit 0 of the flag word, the carry: set when a function failed or none answered.
constexpr uint16_t CARRY_FLAG = 0x0001;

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

// "0000:bb:dd.f": a location of domain 0 as Linux writes it (the sysfs folder, lspci -D), lower-case hex.
std::string location_text(const Location& location);

// A location as it is written, "BB:DD.F" or "DOMAIN:BB:DD.F" in hex of either case (bus and device
// two digits, function one, the domain four to eight as Linux writes it), with each part as it
// stood: the ranges are the reader's to judge.
struct WrittenLocation {
    std::optional<uint32_t> domain; // when written
    uint8_t bus = 0;
    uint8_t device = 0;   // 00..FF as written; a location has 00..1F
    uint8_t function = 0; // 0..F as written; a location has 0..7
    // Whether device and function are in their ranges.
    constexpr bool in_range() const { return device <= 0x1F && function <= 0x07; }
    // The location in domain 0; the parts must be in range.
    constexpr Location location() const { return {bus, device, function}; }
};
// Nothing for any other text: parts of other lengths, other separators, anything before or after.
std::optional<WrittenLocation> parse_location(std::string_view text);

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

// The carry, the one way it is set: cflag and bit 0 of the flag word together.
void set_carry(REGS& regs, bool carry);

// A call of interrupt 0x1A read back, for those who hear it (the record, the station check): the
// function as AX named it going in, the status in AH and BX as they came back.
struct Call {
    uint16_t function = 0;
    uint8_t status = PCI_SUCCESSFUL;
    uint16_t bx = 0;
    // A device search that found a device, at the location `bx`.
    constexpr bool found_device() const { return function == FIND_DEVICE && status == PCI_SUCCESSFUL; }
};
constexpr Call read_call(const REGS& in, const REGS& out) { return {in.x.ax, out.h.ah, out.x.bx}; }

// Answers interrupt 0x1A from `methods`: functions B101 (installation check), B102 (find device),
// B103 (find class code), B108, B109 and B10A (read a configuration byte, word, double word).
// Only the 16-bit registers travel: the upper halves of ECX and EDX arrive as 0 and are dropped
// on the way out, so B103 looks for the class code CX (base class 0) and B10A returns the low 16
// bits of the double word in CX. Sets AH, the result registers, cflag and the carry bit of flags
// (the one place that sets them); where no function answers, only the carry changes and AH keeps
// its non-zero function group.
void answer(Methods& methods, REGS& regs);

} // namespace machine::pcibios

namespace machine {
// A place in PCI domain 0, the only domain a 16-bit BIOS location can name.
using PciLocation = pcibios::Location;
} // namespace machine
