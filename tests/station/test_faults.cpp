// SPDX-License-Identifier: GPL-2.0-or-later
// The naming of the loopback's faults on wires the simulator cannot make: a short where high wins,
// couplings that fit no kind. Each card is a rule from what the first chip drives to what the second
// reads, taken through the loopback's 2,400 steps and the diagnostic pass as the station takes them.
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "diagnosis.h"

namespace {

using station::Fault;
using station::input_bit;
using station::output_bit;

// A card: from the 24 lines the first chip drives to the 24 the second reads.
using Card = std::function<uint32_t(uint32_t output)>;

// Each wire's level by `level(driven, wire)`, read back through the fixture.
Card wires(const std::function<bool(uint32_t driven, int wire)>& level) {
    return [level](uint32_t output) {
        uint32_t input = 0;
        for (int q = 0; q < LOOPBACK_PINS; ++q) {
            if (level(output, q)) input |= input_bit(q);
        }
        return input;
    };
}
bool driven(uint32_t output, int wire) { return output & output_bit(wire); }

std::vector<Fault> diagnose(const Card& card) {
    station::LoopbackVerdict verdict;
    for (int pass = 1; pass <= LOOPBACK_PASSES; ++pass) {
        for (int pin = 0; pin < LOOPBACK_PINS; ++pin) {
            const uint32_t output = output_bit(pin);
            verdict.step(machine::LoopStep{pass, pin, output, card(output), input_bit(pin)});
        }
    }
    station::DiagnosticReads reads;
    for (int p = 0; p < LOOPBACK_PINS; ++p) {
        const uint32_t output = station::ALL_LINES & ~output_bit(p);
        reads.walking_zero[static_cast<size_t>(p)] = card(output);
        verdict.diagnostic_read(output, card(output));
    }
    for (int p : station::pins_to_settle_longer(verdict)) {
        reads.at_longest[static_cast<size_t>(p)] = card(output_bit(p));
        verdict.diagnostic_read(output_bit(p), card(output_bit(p)));
    }
    return station::name_faults(verdict, reads, 1);
}

TEST(Faults, WiresThatFitNoFaultOfTheSimulatorAreNamedAsTheTestsSeeThem) {
    struct Case {
        const char* what;
        Card card;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"a short where high wins",
         wires([](uint32_t d, int q) { return (q == 3 || q == 4) ? driven(d, 3) || driven(d, 4) : driven(d, q); }),
         {"short PA1.3->PC2.4 with PA1.4->PC2.3 (high wins)"}},
        {"a wire that reads the other level always",
         wires([](uint32_t d, int q) { return driven(d, q) != (q == 9); }),
         {"unexplained PB1.1->PB2.6 (2425 of 2425 reads wrong, in no pattern of a known fault)"}},
        // Wire 7 reads low while wire 6 is low: a coupling one way only, no short.
        {"a wire held low by another",
         wires([](uint32_t d, int q) { return q == 7 ? driven(d, 7) && driven(d, 6) : driven(d, q); }),
         {"unexplained PA1.7->PC2.0 (102 of 2425 reads wrong, in no pattern of a known fault)"}},
        {"a good card", wires(driven), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> texts;
        for (const Fault& f : diagnose(c.card)) texts.push_back(f.text());
        EXPECT_EQ(texts, c.texts);
    }
}

} // namespace
