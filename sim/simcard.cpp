// The card's bus: port decoding and refusal, the registers behind it, the trace of every access.
#include "simcard.h"

#include <cstdio>

#include "card.h"

namespace sim {

namespace {
constexpr uint8_t UNDECODED_READ = 0xFF; // nothing drives the data bus: the pull-ups read high
} // namespace

Card::Card(const Settings& settings, const platform::Clock& clock)
    : settings_(settings),
      config_(settings_),
      bios_(settings_, config_),
      pit_(clock, settings_.clock_hz),
      wiring_(settings_) {
    if (!settings_.trace_path.empty()) {
        std::string error;
        trace_ = Trace::open(settings_.trace_path, error);
        if (!trace_) throw SettingsError(error);
    }
}

uint16_t Card::decode(uint16_t port, const char* access) const {
    const auto base = config_.io_base();
    char message[160];
    if (!settings_.card_present || !base) {
        std::snprintf(message, sizeof message,
                      "%s of port 0x%04X refused: the card decodes no I/O range (%s)", access, port,
                      settings_.card_present ? "no base address register has the I/O bit set" : "card=absent");
        platform::fail(platform::EXIT_PLATFORM_ERROR, message);
    }
    const uint32_t first = *base;
    const uint32_t last = first + IO_RANGE_PORTS - 1;
    if (port < first || port > last) {
        std::snprintf(message, sizeof message, "port 0x%04X is outside the card's I/O range %04X-%04X: %s refused",
                      port, static_cast<unsigned>(first), static_cast<unsigned>(last > 0xFFFF ? 0xFFFF : last),
                      access);
        platform::fail(platform::EXIT_PLATFORM_ERROR, message);
    }
    return static_cast<uint16_t>(port - first);
}

uint8_t Card::in(uint16_t port) {
    const uint8_t value = read_register(decode(port, "read"));
    if (trace_) trace_->in(port, value);
    return value;
}

void Card::out(uint16_t port, uint8_t value) {
    write_register(decode(port, "write"), value);
    if (trace_) trace_->out(port, value);
}

void Card::int1a(REGS& regs) {
    const REGS before = regs;
    platform::pcibios::answer(bios_, regs);
    if (trace_) trace_->int1a(before, regs);
}

void Card::on_delay(uint16_t ms) {
    if (trace_) trace_->delay(ms);
}

void Card::on_getch(int code) {
    if (trace_) trace_->getch(code);
}

std::optional<bool> Card::drive(Line line) const { return ppis_[line.chip].drive(line.index); }

bool Card::level(Line line) const {
    return wiring_.wire_level(line, [this](Line l) { return drive(l); });
}

bool Card::sensed(Line line) const {
    return wiring_.sensed(line, [this](Line l) { return drive(l); });
}

uint8_t Card::read_register(uint16_t offset) const {
    if (offset <= CW2) {
        const int chip = offset / 4;
        const int port = offset % 4;
        if (offset == CW1 || offset == CW2) return UNDECODED_READ; // write only
        return ppis_[static_cast<size_t>(chip)].read_port(port, [this, chip](int index) {
            return sensed(Line{static_cast<uint8_t>(chip), static_cast<uint8_t>(index)});
        });
    }
    if (offset == IOSW) return settings_.switch_value;
    return UNDECODED_READ; // the 8253's write-only registers and offsets 13..15
}

void Card::write_register(uint16_t offset, uint8_t value) {
    if (offset <= CW2) {
        Ppi8255& ppi = ppis_[offset / 4];
        if (offset == CW1 || offset == CW2) ppi.write_control(value);
        else ppi.write_port(offset % 4, value);
        return;
    }
    if (offset >= CNT0 && offset <= CNT2) pit_.write_counter(offset - CNT0, value);
    else if (offset == CNTCW) pit_.write_control(value);
    // The switch register is read only and offsets 13..15 decode nothing: the write is lost.
}

} // namespace sim
