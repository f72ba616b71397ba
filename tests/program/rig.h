// A simulated card on the test platform, set up from simulator settings, for the program's tests.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "card.h"
#include "simcard.h"
#include "test_platform.h"
#include "vantrok.h"

namespace program_tests {

using testing_support::Event;
using testing_support::Outcome;

struct Rig {
    testing_support::TestPlatform tp;
    sim::Card card;

    explicit Rig(const std::string& settings = "") : card(parse(settings), tp.clock()) {
        tp.attach(card, &card);
    }

    static sim::Settings parse(const std::string& text) {
        std::string error;
        auto s = sim::parse_settings(text, error);
        if (!s) throw std::invalid_argument("bad test settings '" + text + "': " + error);
        return *s;
    }

    platform::Screen& screen() { return tp.screen(); }
    std::string row(int r) { return tp.screen().row_trimmed(r); }
    Outcome menu() { return tp.run(vantrok_menu); }
};

constexpr uint16_t BASE = 0xE000; // the default simulated base

inline const char* kind_name(Outcome::Kind k) {
    switch (k) {
    case Outcome::Kind::Returned: return "returned";
    case Outcome::Kind::WaitingForKey: return "waiting for a key";
    case Outcome::Kind::Failed: return "failed";
    }
    return "?";
}

} // namespace program_tests
