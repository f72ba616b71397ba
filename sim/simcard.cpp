// SPDX-License-Identifier: GPL-2.0-or-later
// The card's bus: port decoding and refusal, and the registers behind it.
#include "simcard.h"

#include <cstdio>

#include "card.h"

namespace sim {

namespace {

constexpr uint8_t UNDECODED_READ = 0xFF; // nothing drives the data bus: the pull-ups read high
// The card decodes A3 A2 to select a chip and gives it A1 A0: offsets 0-3 are the first 8255,
// 4-7 the second, 8-11 the 8253 and 12 the switch register; 13-15 select nothing.
constexpr unsigned REGISTERS_PER_CHIP = 4;
constexpr unsigned PIT_SELECT = 2;

// One 8255's 24 pins out of the 48 lines.
Ppi8255::Pins pins_of(LineBits lines, unsigned chip) {
    return static_cast<Ppi8255::Pins>((lines >> (chip * LINES_PER_CHIP)) & CHIP_PINS_MASK);
}

} // namespace

Card::Card(const Settings& settings, const machine::Clock& clock)
    : clock_(clock), start_ns_(clock.now_ns()), settings_(settings), config_(settings_), bios_(settings_, config_),
      pit_(clock, settings_.clock_hz), wiring_(settings_) {
    wiring_.drive(drives(), 0);
}

std::optional<uint64_t> Card::next_wire_change_after(uint64_t clock_ns) const {
    const auto next = wiring_.next_change_after(since_start(clock_ns));
    if (!next) return std::nullopt;
    return start_ns_ + *next;
}

uint16_t Card::decode(uint16_t port, const char* access) const {
    const auto base = config_.io_base();
    char message[160];
    if (!settings_.card_present || !base) {
        std::snprintf(message, sizeof message, "%s of port 0x%04X refused: the card decodes no I/O range (%s)", access,
                      port, settings_.card_present ? "no base address register has the I/O bit set" : "card=absent");
        machine::fail(machine::EXIT_PLATFORM_ERROR, message);
    }
    const uint32_t first = *base;
    const uint32_t last = first + IO_RANGE_PORTS - 1;
    if (port < first || port > last) {
        std::snprintf(message, sizeof message, "port 0x%04X is outside the card's I/O range %04X-%04X: %s refused",
                      port, static_cast<unsigned>(first), static_cast<unsigned>(last > 0xFFFF ? 0xFFFF : last), access);
        machine::fail(machine::EXIT_PLATFORM_ERROR, message);
    }
    return static_cast<uint16_t>(port - first);
}

uint8_t Card::in(uint16_t port) { return read_register(decode(port, "read")); }

void Card::out(uint16_t port, uint8_t value) { write_register(decode(port, "write"), value); }

void Card::int1a(REGS& regs) { machine::pcibios::answer(bios_, regs); }

Wiring::Drives Card::drives() const {
    Wiring::Drives all;
    for (int chip = 0; chip < CHIP_COUNT; ++chip) {
        const Ppi8255::Drive d = ppis_[static_cast<size_t>(chip)].drive();
        const int first = chip * LINES_PER_CHIP;
        all.outputs |= LineBits{d.outputs} << first;
        all.high |= LineBits{d.high} << first;
    }
    return all;
}

uint8_t Card::read_register(uint16_t offset) {
    const unsigned select = offset / REGISTERS_PER_CHIP;
    const unsigned reg = offset % REGISTERS_PER_CHIP;
    if (select < CHIP_COUNT) {
        // A read of a port reads its eight lines; of the control word, none.
        const LineBits read =
            reg < unsigned{PORTS_PER_CHIP} ? LineBits{0xFF} << (select * LINES_PER_CHIP + reg * 8) : 0;
        return ppis_[select].read(reg, pins_of(wiring_.sense(read, since_start()), select));
    }
    if (select == PIT_SELECT) return pit_.read(reg);
    return offset == IOSW ? settings_.switch_value : UNDECODED_READ;
}

void Card::write_register(uint16_t offset, uint8_t value) {
    const unsigned select = offset / REGISTERS_PER_CHIP;
    const unsigned reg = offset % REGISTERS_PER_CHIP;
    if (select < CHIP_COUNT) {
        ppis_[select].write(reg, value);
        wiring_.drive(drives(), since_start());
    } else if (select == PIT_SELECT) pit_.write(reg, value);
    // The switch register is read only and offsets 13..15 decode nothing: the write is lost.
}

} // namespace sim
