// SPDX-License-Identifier: GPL-2.0-or-later
// A simulated card on the test platform, set up from simulator settings, for the program's tests.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "card.h"
#include "sim_text.h"
#include "simcard.h"
#include "test_platform.h"
#include "testplan.h"
#include "vantrok.h"

namespace program_tests {

using testing_support::Event;
using testing_support::Outcome;

struct Rig {
    testing_support::TestPlatform tp;
    sim::Card card;

    explicit Rig(const std::string& settings = "") : card(testing_support::sim_settings(settings), tp.clock()) {
        tp.attach(card);
    }

    machine::Screen& screen() { return tp.screen(); }
    std::string row(int r) { return tp.screen().row_trimmed(r); }
    Outcome menu() { return tp.run(vantrok_menu); }
};

constexpr uint16_t BASE = 0xE000; // the default simulated base
using testing_support::ESC;

// The step of the output walk and the terminal-board tests at their start (64 ms).
constexpr uint64_t STEP_MS = WALK_START_MS;
// Due half a step before the end of step `k` (from 1) of a test with 64 ms steps, so read there.
constexpr uint64_t esc_at_step(int k) { return (static_cast<uint64_t>(k) - 1) * STEP_MS + STEP_MS / 2; }

inline const char* kind_name(Outcome::Kind k) {
    switch (k) {
    case Outcome::Kind::Returned: return "returned";
    case Outcome::Kind::WaitingForKey: return "waiting for a key";
    case Outcome::Kind::Failed: return "failed";
    case Outcome::Kind::RanAway: return "ran away";
    }
    return "?";
}

} // namespace program_tests

// ---- helpers for the tests of the test routines --------------------------------------------------

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <vector>

namespace program_tests {

// One key of a script: its code and how long after the key before it (or after now) it is due.
struct Key {
    int code;
    uint64_t after_ms = 0;
};

inline void script(Rig& rig, const std::vector<Key>& keys) {
    for (const Key& k : keys) rig.tp.keys().press(k.code, k.after_ms);
}

// The waits of a run in order, compact: "d64" a delay of 64 ms, "k2B" a key read ('+'); a run of
// equal items is written once with its count ("d64*15"). Run control shows in nothing else.
inline std::string waits_and_keys(const std::vector<Event>& events) {
    std::vector<std::string> items;
    for (const Event& e : events) {
        if (e.kind == Event::Kind::Delay) {
            items.push_back("d" + std::to_string(e.ms));
        } else if (e.kind == Event::Kind::Getch) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "k%02X", e.code & 0xFF);
            items.push_back(buf);
        }
    }
    std::string text;
    for (size_t i = 0; i < items.size();) {
        size_t j = i;
        while (j < items.size() && items[j] == items[i]) ++j;
        if (!text.empty()) text += ' ';
        text += items[i];
        if (j - i > 1) text += "*" + std::to_string(j - i);
        i = j;
    }
    return text;
}

// The events as text, cut after every delay: chunk k (from 0) ends with the k+1th "delay N", and
// the last chunk holds whatever followed the last delay.
inline std::vector<std::vector<std::string>> chunks_by_delay(const std::vector<Event>& events) {
    std::vector<std::vector<std::string>> chunks(1);
    for (const Event& e : events) {
        chunks.back().push_back(testing_support::describe(e));
        if (e.kind == Event::Kind::Delay) chunks.emplace_back();
    }
    return chunks;
}

// Listens to a run on the rig and keeps what one screen row shows at every delay (the tests with a
// delay make one a step, right after drawing their status line) and the whole screen at every key
// read. While it lives, the platform's runaway guard is held to what one test routine may take, so
// a test loop that fails to stop or to wait fails its test at once.
class Watch final : public machine::ServiceListener {
public:
    static constexpr uint64_t DEFAULT_ACCESS_LIMIT = 200'000; // a whole loopback run takes 14,402

    explicit Watch(Rig& rig, int row = STATUS_ROW, uint64_t access_limit = DEFAULT_ACCESS_LIMIT)
        : rig_(rig), row_(row) {
        rig.tp.attach(rig.card, this);
        rig.tp.set_access_limit(access_limit);
    }
    ~Watch() override {
        rig_.tp.set_access_limit(testing_support::TestPlatform::DEFAULT_ACCESS_LIMIT);
        rig_.tp.attach(rig_.card);
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    void on_delay(uint16_t) override { at_delay.push_back(rig_.screen().row_text(row_)); }
    void on_getch(int) override { at_key.push_back(rig_.screen()); }
    std::vector<std::string> at_delay;   // the row, 80 columns
    std::vector<machine::Screen> at_key; // after the key was read, before anything else

private:
    Rig& rig_;
    int row_;
};

// Every row but the given ones is blank: a test writes only in its own rows.
inline void expect_only_rows_written(Rig& rig, std::initializer_list<int> rows) {
    for (int r = 1; r <= machine::Screen::ROWS; ++r) {
        bool own = false;
        for (int o : rows) own = own || o == r;
        if (!own) {
            EXPECT_EQ(rig.row(r), "") << "row " << r;
        }
    }
}

using testing_support::line;

} // namespace program_tests
