// SPDX-License-Identifier: GPL-2.0-or-later
// The card's configuration header, and the simulated machine's PCI BIOS with the card as its one device.
#include "pci_bios.h"

#include "card.h"

namespace sim {

namespace {
// Builds a card's 256-byte configuration header from its settings and answers the BIOS calls that
// find the card and read that header. PciConfig fills its bytes once, in its constructor, and
// keeps the first I/O range it meets. PciBios holds the settings and the header by reference, so
// both have to outlive it; presence and location are looked up afresh at each call, while the
// bytes stay as built.
constexpr uint8_t OFF_VENDOR = 0x00;
constexpr uint8_t OFF_DEVICE = 0x02;
constexpr uint8_t OFF_COMMAND = 0x04;
constexpr uint8_t OFF_REVISION = 0x08;
constexpr uint8_t OFF_BAR0 = 0x10;
constexpr uint8_t OFF_INTERRUPT_LINE = 0x3C;
constexpr uint16_t COMMAND_IO_SPACE = 0x0001;
constexpr uint16_t COMMAND_MEMORY_SPACE = 0x0002;
constexpr uint8_t INTERRUPT_LINE_NONE = 0xFF;

constexpr uint8_t NO_DEVICE_READ = 0xFF; // a configuration read that no device answers
constexpr uint16_t IO_RANGE_MASK = 0xFFFC;
} // namespace

PciConfig::PciConfig(const Settings& s) {
    put16(OFF_VENDOR, CARD_VENDOR_ID);
    put16(OFF_DEVICE, CARD_DEVICE_ID);
    bytes_[OFF_REVISION] = CARD_REVISION;
    // The class code fills the three bytes above the revision, lowest byte first: 0x118000 gives
    // 00, 80, 11 at 0x09 to 0x0B, so dword(0x08) reads 0x11800001.
    bytes_[OFF_REVISION + 1] = static_cast<uint8_t>(CARD_CLASS_CODE);
    bytes_[OFF_REVISION + 2] = static_cast<uint8_t>(CARD_CLASS_CODE >> 8);
    bytes_[OFF_REVISION + 3] = static_cast<uint8_t>(CARD_CLASS_CODE >> 16);
    uint16_t command = 0;
    for (size_t i = 0; i < s.bars.size(); ++i) {
        const uint32_t bar = s.bars[i];
        put32(static_cast<uint8_t>(OFF_BAR0 + 4 * i), bar);
        // Bit 0 tells an I/O register from a memory one, and the command word enables just the
        // kinds in use; a zero register enables neither. For 0x0000E001 the mask drops the flag
        // bits and leaves 0xE000.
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

std::optional<uint8_t> PciBios::install_check() {
    if (!settings_.card_present) return 0; // bus 0, the only one left
    return settings_.location.bus;         // the last bus: the card's
}

machine::pcibios::Found PciBios::card_if(bool matches, uint16_t index) const {
    // One card means one match, so only index 0 can succeed. Pc::nth counts matches across cards
    // itself and asks each with index 0.
    if (!settings_.card_present || !matches || index != 0) return {PCI_DEVICE_NOT_FOUND};
    return {PCI_SUCCESSFUL, settings_.location};
}

machine::pcibios::Found PciBios::find_device(uint16_t vendor_id, uint16_t device_id, uint16_t index) {
    return card_if(vendor_id == CARD_VENDOR_ID && device_id == CARD_DEVICE_ID, index);
}

machine::pcibios::Found PciBios::find_class(uint32_t class_code, uint16_t index) {
    return card_if(class_code == CARD_CLASS_CODE, index);
}

uint8_t PciBios::read_config(machine::pcibios::Location at, uint16_t offset, std::span<uint8_t> bytes) {
    const bool card_answers = settings_.card_present && at == settings_.location;
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = card_answers ? config_.byte(static_cast<uint8_t>(offset + i)) : NO_DEVICE_READ;
    // Success even when no card is there: the caller tells by the bytes, all 0xFF, as on a real
    // bus.
    return PCI_SUCCESSFUL;
}

} // namespace sim
