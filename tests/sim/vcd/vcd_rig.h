// SPDX-License-Identifier: GPL-2.0-or-later
// The program on virtual time with the waveform writer in front of the simulated card, every port access timed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "outfile.h"
#include "settings.h"
#include "sim_text.h"
#include "simcard.h"
#include "test_platform.h"
#include "trace.h"
#include "vcd.h"

namespace vcd_testing {

// One port access as the program made it, and when.
struct Access {
    uint64_t ns;
    bool write;
    uint16_t port;
    uint8_t value;
};

// Stands between the program and the writer and notes each access with its time.
class TimedBus final : public machine::Bus {
public:
    TimedBus(machine::Bus& next, const machine::Clock& clock) : next_(next), clock_(clock) {}
    uint8_t in(uint16_t port) override {
        const uint64_t now = clock_.now_ns();
        const uint8_t value = next_.in(port);
        log.push_back({now, false, port, value});
        return value;
    }
    void out(uint16_t port, uint8_t value) override {
        const uint64_t now = clock_.now_ns();
        next_.out(port, value);
        log.push_back({now, true, port, value}); // a refused write is not in the log, as in the trace
    }
    void int1a(REGS& regs) override { next_.int1a(regs); }
    std::vector<Access> log;

private:
    machine::Bus& next_;
    const machine::Clock& clock_;
};

// The card with `settings` (which must name the VCD file with vcd=), the writer and the test platform.
class Rig {
public:
    explicit Rig(const std::string& settings)
        : settings_(testing_support::sim_settings(settings)), card_(settings_, tp_.clock()) {
        std::string error;
        auto file = host::OutputFile::open(settings_.vcd_path, host::OutputFile::Kind::Exclusive,
                                           sim::VcdWriter::FILE_WHAT, error);
        if (!file) throw std::runtime_error(error);
        vcd_.emplace(card_, settings_, tp_.clock(), std::make_unique<host::OutputFile>(std::move(*file)));
        machine::Bus* front = &*vcd_;
        if (!settings_.trace_path.empty()) { // trace= as the binary puts it: in front of the writer
            auto trace = station::open_trace_file(settings_.trace_path, error);
            if (!trace) throw std::runtime_error(error);
            front = &traced_.emplace(*vcd_, std::move(*trace));
        }
        // The listeners in the binary's order: the trace, then the writer.
        listeners_.emplace(std::initializer_list<machine::ServiceListener*>{traced_ ? &*traced_ : nullptr, &*vcd_});
        timed_.emplace(*front, tp_.clock());
        tp_.attach(*timed_, &*listeners_);
    }

    testing_support::TestPlatform& platform() { return tp_; }
    sim::Card& card() { return card_; }
    sim::VcdWriter& vcd() { return *vcd_; }
    const std::vector<Access>& log() const { return timed_->log; }
    // The port of register `offset` at the card's base.
    uint16_t port(uint16_t offset) const { return static_cast<uint16_t>(card_.io_base().value_or(0) + offset); }

private:
    testing_support::TestPlatform tp_;
    sim::Settings settings_;
    sim::Card card_;
    std::optional<sim::VcdWriter> vcd_;
    std::optional<station::TracingBus> traced_;
    std::optional<machine::ListenerChain> listeners_;
    std::optional<TimedBus> timed_;
};

} // namespace vcd_testing
