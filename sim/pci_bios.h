// SPDX-License-Identifier: GPL-2.0-or-later
// The card's PCI configuration space and the simulated machine's PCI BIOS that finds and reads it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "pcibios.h"
#include "settings.h"

namespace sim {

// Class code 0x118000: base class 0x11 (data acquisition and signal processing controller),
// subclass 0x80 (other), programming interface 0x00. A digital-I/O card is that, and the class
// keeps generic operating-system drivers away from it.
constexpr uint32_t CARD_CLASS_CODE = 0x118000;
constexpr uint8_t CARD_REVISION = 0x01;

class PciConfig {
public:
    static constexpr size_t SIZE = 256; // bytes of a type 0 configuration header and its extension

    explicit PciConfig(const Settings& settings);

    uint8_t byte(uint8_t offset) const { return bytes_[offset]; }
    uint16_t word(uint8_t offset) const;  // offset even
    uint32_t dword(uint8_t offset) const; // offset a multiple of 4

    // The decoded 16-port I/O range: the first base address register with bit 0 (I/O space) set.
    std::optional<uint16_t> io_base() const { return io_base_; }

private:
    std::array<uint8_t, SIZE> bytes_{};
    std::optional<uint16_t> io_base_;
    void put16(uint8_t offset, uint16_t v);
    void put32(uint8_t offset, uint32_t v);
};

// The PCI BIOS of the simulated machine: the card, when present, is its only device.
class PciBios final : public machine::pcibios::Methods {
public:
    // Reads `settings` at each call, so a card pulled out meanwhile is no longer found.
    PciBios(const Settings& settings, const PciConfig& config);

    bool bios_present() const override { return settings_.bios_present; }
    std::optional<uint8_t> install_check() override;
    machine::pcibios::Found find_device(uint16_t vendor_id, uint16_t device_id, uint16_t index) override;
    machine::pcibios::Found find_class(uint32_t class_code, uint16_t index) override;
    uint8_t read_config(machine::pcibios::Location at, uint16_t offset, std::span<uint8_t> bytes) override;

private:
    const Settings& settings_;
    const PciConfig& config_;

    machine::pcibios::Found card_if(bool matches, uint16_t index) const;
};

} // namespace sim
