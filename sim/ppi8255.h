// SPDX-License-Identifier: GPL-2.0-or-later
// One 8255 programmable peripheral interface: its four registers, mode-set and bit set/reset words, output latches.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace sim {

class Ppi8255 {
public:
    // The registers as the chip's A1 A0 select them.
    static constexpr unsigned PORT_A = 0, PORT_B = 1, PORT_C = 2, CONTROL = 3;
    // The 24 port pins as bits: bit i is line i (port A bits 0-7, port B 8-15, port C 16-23).
    using Pins = uint32_t;
    // What the chip drives: the pins that are outputs, and the level on each of them.
    struct Drive {
        Pins outputs = 0;
        Pins high = 0; // only among `outputs`
    };
    // The four groups whose direction one mode-set word sets.
    enum class Group { A, B, CUpper, CLower };

    // After reset: every port an input, mode 0, latches clear.
    Ppi8255() = default;

    // A read of register `reg` (its low two bits). A port gives its latch on its output pins and
    // `sensed`, the levels at the chip's pins, on its input pins. The control register cannot be
    // read back on the 8255: nothing drives the data bus and its pull-ups give 0xFF.
    uint8_t read(unsigned reg, Pins sensed) const;
    // A write of register `reg` (its low two bits). A port's latch takes the byte whatever the
    // direction; an input port does not drive it, and the next mode-set word clears it anyway.
    // The control register takes a mode-set word (bit 7 = 1) or a port C bit set/reset word.
    // Modes 1 and 2 are taken as mode 0: the handshake lines of those modes are not modelled.
    void write(unsigned reg, uint8_t value);

    // What the chip drives on its 24 pins now.
    Drive drive() const;
    // The level this chip drives on line `index` (0..23), or nothing where that line is an input.
    std::optional<bool> drive(int index) const;
    bool is_input(Group group) const;
    bool is_output_line(int index) const; // 0..23

    uint8_t latch(int port) const { return latches_[static_cast<size_t>(port)]; }
    // The last mode-set word (0x9B until one is written).
    uint8_t mode_word() const { return mode_word_; }

private:
    static constexpr uint8_t RESET_MODE_WORD = 0x9B; // mode 0, everything input
    uint8_t mode_word_ = RESET_MODE_WORD;
    std::array<uint8_t, 3> latches_{};

    void write_control(uint8_t word);
    Pins output_pins() const;
    static Group group_of(int index);
};

} // namespace sim
