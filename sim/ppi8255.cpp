// The 8255 model: directions from the mode-set word, latches, bit set/reset on port C.
#include "ppi8255.h"

namespace sim {

namespace {
constexpr uint8_t MODE_SET_FLAG = 0x80;
constexpr uint8_t DIR_A_IN = 0x10;
constexpr uint8_t DIR_C_UPPER_IN = 0x08;
constexpr uint8_t DIR_B_IN = 0x02;
constexpr uint8_t DIR_C_LOWER_IN = 0x01;
} // namespace

void Ppi8255::write_control(uint8_t word) {
    if (word & MODE_SET_FLAG) {
        mode_word_ = word;
        latches_.fill(0);
        return;
    }
    // Bit set/reset: bits 3-1 pick the port C bit, bit 0 is the new level.
    const int bit = (word >> 1) & 0x07;
    if (word & 0x01) latches_[2] = static_cast<uint8_t>(latches_[2] | (1u << bit));
    else latches_[2] = static_cast<uint8_t>(latches_[2] & ~(1u << bit));
}

void Ppi8255::write_port(int port, uint8_t value) { latches_[static_cast<size_t>(port)] = value; }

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
    return true;
}

bool Ppi8255::is_output_line(int index) const { return !is_input(group_of(index)); }

std::optional<bool> Ppi8255::drive(int index) const {
    if (!is_output_line(index)) return std::nullopt;
    return (latches_[static_cast<size_t>(index / 8)] >> (index % 8)) & 1;
}

uint8_t Ppi8255::read_port(int port, const std::function<bool(int index)>& sense) const {
    unsigned value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const int index = port * 8 + bit;
        const bool high = is_output_line(index) ? ((latches_[static_cast<size_t>(port)] >> bit) & 1) : sense(index);
        if (high) value |= 1u << bit;
    }
    return static_cast<uint8_t>(value);
}

} // namespace sim
