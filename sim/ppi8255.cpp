// SPDX-License-Identifier: GPL-2.0-or-later
// The 8255 model: register decoding, directions from the mode-set word, latches, bit set/reset on port C.
#include "ppi8255.h"

namespace sim {

namespace {
// Models the chip as three port latches and a mode word that sets the direction of four pin
// groups. Writes change only that state; reads and both drive calls work out the levels from it
// when asked, so a new direction shows at once. A mode-set word has to come before the port bytes
// it should leave standing, because it clears the latches.
constexpr uint8_t MODE_SET_FLAG = 0x80;
constexpr uint8_t DIR_A_IN = 0x10;
constexpr uint8_t DIR_C_UPPER_IN = 0x08;
constexpr uint8_t DIR_B_IN = 0x02;
constexpr uint8_t DIR_C_LOWER_IN = 0x01;
constexpr uint8_t NOTHING_DRIVES_THE_BUS = 0xFF; // the data bus pull-ups
constexpr unsigned REGISTER_MASK = 0x03;         // A1 A0

// The pins of each group, as Pins bits.
constexpr Ppi8255::Pins PINS_A = 0x0000FF;
constexpr Ppi8255::Pins PINS_B = 0x00FF00;
constexpr Ppi8255::Pins PINS_C_LOWER = 0x0F0000;
constexpr Ppi8255::Pins PINS_C_UPPER = 0xF00000;
} // namespace

uint8_t Ppi8255::read(unsigned reg, Pins sensed) const {
    const unsigned port = reg & REGISTER_MASK;
    if (port == CONTROL) return NOTHING_DRIVES_THE_BUS;
    const Pins outputs = output_pins();
    // The latch moves to its port's place among the 24 pins, so one mask serves every port,
    // including a port C split in halves. With latch C at 0xA5, the lower half output and the
    // upper half sensing 3, the read gives 0x35.
    const Pins latched = Pins{latches_[port]} << (port * 8);
    const Pins levels = (latched & outputs) | (sensed & ~outputs);
    return static_cast<uint8_t>(levels >> (port * 8));
}

void Ppi8255::write(unsigned reg, uint8_t value) {
    const unsigned port = reg & REGISTER_MASK;
    if (port == CONTROL) write_control(value);
    else latches_[port] = value;
}

void Ppi8255::write_control(uint8_t word) {
    if (word & MODE_SET_FLAG) {
        mode_word_ = word;
        // Pins that are outputs under the new word therefore drive low until their port is
        // written.
        latches_.fill(0);
        return;
    }
    // Bit set/reset: bits 3-1 pick the port C bit, bit 0 is the new level.
    const int bit = (word >> 1) & 0x07;
    // The word 0x0B sets bit 5 and 0x0A clears it; the other seven bits keep their levels.
    if (word & 0x01) latches_[PORT_C] = static_cast<uint8_t>(latches_[PORT_C] | (1u << bit));
    else latches_[PORT_C] = static_cast<uint8_t>(latches_[PORT_C] & ~(1u << bit));
}

Ppi8255::Group Ppi8255::group_of(int index) {
    if (index < 8) return Group::A;
    if (index < 16) return Group::B;
    return index < 20 ? Group::CLower : Group::CUpper;
}

bool Ppi8255::is_input(Group group) const {
    switch (group) {
    case Group::A: return mode_word_ & DIR_A_IN;
    case Group::B: return mode_word_ & DIR_B_IN;
    case Group::CUpper: return mode_word_ & DIR_C_UPPER_IN;
    case Group::CLower: return mode_word_ & DIR_C_LOWER_IN;
    }
    // Reached only by a value outside the enumeration; as an input it drives nothing.
    return true;
}

bool Ppi8255::is_output_line(int index) const { return !is_input(group_of(index)); }

Ppi8255::Pins Ppi8255::output_pins() const {
    Pins outputs = 0;
    if (!(mode_word_ & DIR_A_IN)) outputs |= PINS_A;
    if (!(mode_word_ & DIR_B_IN)) outputs |= PINS_B;
    if (!(mode_word_ & DIR_C_LOWER_IN)) outputs |= PINS_C_LOWER;
    if (!(mode_word_ & DIR_C_UPPER_IN)) outputs |= PINS_C_UPPER;
    return outputs;
}

Ppi8255::Drive Ppi8255::drive() const {
    const Pins outputs = output_pins();
    const Pins latched = Pins{latches_[0]} | Pins{latches_[1]} << 8 | Pins{latches_[2]} << 16;
    // An input port's latch can hold ones, and the mask keeps them out of the driven levels.
    return Drive{outputs, latched & outputs};
}

std::optional<bool> Ppi8255::drive(int index) const {
    if (!is_output_line(index)) return std::nullopt;
    return (latches_[static_cast<size_t>(index / 8)] >> (index % 8)) & 1;
}

} // namespace sim
