// One 8255 programmable peripheral interface: mode-set and bit set/reset words, output latches.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace sim {

class Ppi8255 {
public:
    // The four groups whose direction one mode-set word sets.
    enum class Group { A, B, CUpper, CLower };

    // After reset: every port an input, mode 0, latches clear.
    Ppi8255() = default;

    // A control-register write: bit 7 = 1 is a mode-set word, bit 7 = 0 a bit set/reset word.
    // Modes 1 and 2 are taken as mode 0: the handshake lines of those modes are not modelled.
    void write_control(uint8_t word);
    // A write to port 0 (A), 1 (B) or 2 (C). The latch takes the byte whatever the direction; an
    // input port does not drive it, and the next mode-set word clears it anyway.
    void write_port(int port, uint8_t value);
    // A read of port 0, 1 or 2: output bits give their latch, input bits what `sense` says the
    // line at that index (0..23) is.
    uint8_t read_port(int port, const std::function<bool(int index)>& sense) const;

    bool is_input(Group group) const;
    bool is_output_line(int index) const; // 0..23
    // The level this chip drives on line `index`, or nothing where that line is an input.
    std::optional<bool> drive(int index) const;

    uint8_t latch(int port) const { return latches_[static_cast<size_t>(port)]; }
    // The last mode-set word (0x9B until one is written).
    uint8_t mode_word() const { return mode_word_; }

private:
    static constexpr uint8_t RESET_MODE_WORD = 0x9B; // mode 0, everything input
    uint8_t mode_word_ = RESET_MODE_WORD;
    std::array<uint8_t, 3> latches_{};
    static Group group_of(int index);
};

} // namespace sim
