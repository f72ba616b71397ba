// A simulated card on virtual time for the tests, with platform failures turned into exceptions.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "backend.h"
#include "failure.h"
#include "simcard.h"
#include "virtual_clock.h"

namespace sim_testing {

inline sim::Settings settings_from(const std::string& text) {
    std::string error;
    auto s = sim::parse_settings(text, error);
    if (!s) ADD_FAILURE() << "settings \"" << text << "\" do not parse: " << error;
    return s.value_or(sim::Settings{});
}

// The card at the default base 0xE000 unless the settings move it; ports by register offset.
class Bench {
public:
    explicit Bench(const std::string& settings = "")
        : card_(std::make_unique<sim::Card>(settings_from(settings), clock_)) {}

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

inline sim::Line line(const char* name) { return sim::parse_line(name).value(); }

} // namespace sim_testing
