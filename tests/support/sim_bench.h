// SPDX-License-Identifier: GPL-2.0-or-later
// A simulated card on virtual time for the tests, with platform failures turned into exceptions.
#pragma once

#include <memory>
#include <string>

#include "backend.h"
#include "failure.h"
#include "sim_text.h"
#include "simcard.h"
#include "virtual_clock.h"

namespace sim_testing {

// The card at the default base 0xE000 unless the settings move it; ports by register offset.
class Bench {
public:
    explicit Bench(const std::string& settings = "")
        : card_(std::make_unique<sim::Card>(testing_support::sim_settings(settings), clock_)) {}

    sim::Card& card() { return *card_; }
    testing_support::VirtualClock& clock() { return clock_; }
    uint16_t base() const { return card_->io_base().value_or(0); }
    uint8_t in(uint16_t offset) { return card_->in(static_cast<uint16_t>(base() + offset)); }
    void out(uint16_t offset, uint8_t value) { card_->out(static_cast<uint16_t>(base() + offset), value); }

private:
    testing_support::FailuresThrow failures_;
    testing_support::VirtualClock clock_;
    std::unique_ptr<sim::Card> card_;
};

using testing_support::line;

} // namespace sim_testing
