// The card's PCI configuration space and the PCI BIOS functions of interrupt 0x1A that read it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "dos.h"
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
    uint16_t word(uint8_t offset) const; // offset even
    uint32_t dword(uint8_t offset) const; // offset a multiple of 4

    // The decoded 16-port I/O range: the first base address register with bit 0 (I/O space) set.
    std::optional<uint16_t> io_base() const { return io_base_; }

private:
    std::array<uint8_t, SIZE> bytes_{};
    std::optional<uint16_t> io_base_;
    void put16(uint8_t offset, uint16_t v);
    void put32(uint8_t offset, uint32_t v);
};

// Answers interrupt 0x1A from the configuration space. Only the 16-bit registers travel: the upper
// halves of ECX and EDX read as 0 on the way in and are dropped on the way out, so B10A returns the
// low 16 bits of the double word in CX and B103 looks for the class code CX (base class 0).
class PciBios {
public:
    // Reads `settings` at each call, so a card pulled out meanwhile is no longer found.
    PciBios(const Settings& settings, const PciConfig& config);
    // Sets AH, the result registers, cflag (= AH != 0) and the carry bit of flags.
    void call(REGS& regs) const;

private:
    const Settings& settings_;
    const PciConfig& config_;

    // A read at `pciaddr`: the card's byte, or 0xFF where no device answers.
    uint8_t config_byte(uint16_t pciaddr, uint8_t offset) const;
};

} // namespace sim
