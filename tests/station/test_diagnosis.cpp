// SPDX-License-Identifier: GPL-2.0-or-later
// The unattended loopback's diagnosis on the simulated card and virtual time: every single fault the
// simulator can set named once, by kind and wires, in the record and on standard output; faults on
// distinct wires apart; the faults that take time; a passing card as before. Every record line the
// runs write is checked against the schema.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "record.h"
#include "record_check.h"
#include "sim_text.h"
#include "simcard.h"
#include "unattended.h"
#include "vantrok.h"
#include "virtual_clock.h"

namespace {

using Json = nlohmann::json;

// The wire of a line: the loopback pin that drives it, and its two lines as the record names them.
int pin_of(sim::Line line) { return line.chip == 0 ? line.index : sim::LINES_PER_CHIP - 1 - line.index; }
Json wire_lines(int pin) {
    return Json::array({sim::line_name(sim::Line{0, static_cast<uint8_t>(pin)}),
                        sim::line_name(sim::Line{1, static_cast<uint8_t>(sim::LINES_PER_CHIP - 1 - pin)})});
}
Json wires_lines(std::vector<int> pins) {
    std::sort(pins.begin(), pins.end());
    Json lines = Json::array();
    for (int p : pins)
        for (const Json& l : wire_lines(p)) lines.push_back(l);
    return lines;
}

struct Diagnosed {
    int status = -1;
    std::string out;
    Json line; // the record's line of the run
};

// All runs append to one record, checked against the schema once they are done.
class Diagnosis : public testing::Test {
protected:
    static void SetUpTestSuite() {
        char dir[] = "/tmp/vantrok-diagnosis-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/record.jsonl";
    }
    static void TearDownTestSuite() {
        EXPECT_TRUE(testing_support::record_validates(path_)) << "the record " << path_ << " does not validate";
        std::filesystem::remove_all(dir_);
    }

    static Diagnosed run(const std::string& settings, uint16_t duration_ms = 1) {
        testing_support::VirtualClock clock;
        return run(settings, clock, duration_ms);
    }
    static Diagnosed run(const std::string& settings, machine::Clock& clock, uint16_t duration_ms = 1) {
        sim::Card card(testing_support::sim_settings(settings), clock);
        std::string error;
        auto file = host::OutputFile::open(path_, host::OutputFile::Kind::Shared, "record file", error);
        if (!file) throw std::runtime_error(error);
        std::ifstream before(path_, std::ios::ate);
        const std::streamoff offset = before.tellg();
        Diagnosed d;
        {
            station::Record record(std::move(*file),
                                   station::ProgramIdentity::of_this_build("vantrok-sim", true, true));
            testing::internal::CaptureStdout();
            d.status = station::run_loopback(card, &record, duration_ms, vantrok_menu, &clock, nullptr, &record);
            d.out = testing::internal::GetCapturedStdout();
        }
        std::ifstream in(path_);
        in.seekg(offset);
        std::string text;
        std::getline(in, text);
        d.line = Json::parse(text);
        return d;
    }

    static std::string dir_, path_;
};
std::string Diagnosis::dir_, Diagnosis::path_;

// The one fault a run names, with the fault's own lines on standard output after the verdict.
void expect_one(const Diagnosed& d, const std::string& kind, const Json& lines, int status = 3) {
    EXPECT_EQ(d.status, status);
    ASSERT_EQ(d.line["faults"].size(), 1u) << d.line["faults"].dump();
    EXPECT_EQ(d.line["faults"][0]["kind"], kind);
    EXPECT_EQ(d.line["faults"][0]["lines"], lines);
    const size_t second = d.out.find('\n') + 1;
    EXPECT_EQ(d.out.substr(second, 7 + kind.size()), "fault: " + kind) << d.out;
    EXPECT_EQ(d.out.find('\n', second), d.out.size() - 1) << "one fault line";
}

TEST_F(Diagnosis, EverySingleStuckOrOpenLineIsOneFaultOnItsWire) {
    for (int id = 0; id < sim::LINE_COUNT; ++id) {
        const sim::Line line = sim::Line::from_id(id);
        const std::string name = sim::line_name(line);
        const Json lines = wire_lines(pin_of(line));
        for (const auto& [fault, kind] : {std::pair{"stuck0:", "stuck_low"}, std::pair{"stuck1:", "high_or_open"},
                                          std::pair{"open:", "high_or_open"}}) {
            SCOPED_TRACE(fault + name);
            const Diagnosed d = run(std::string("fault=") + fault + name);
            expect_one(d, kind, lines);
            // The pass: 24 steps of the walking 0, and one at 512 ms for a pin whose 1 was missing.
            EXPECT_EQ(d.line["diagnostic_steps"], kind == std::string("stuck_low") ? 25 : 24);
            EXPECT_EQ(d.line["steps"], 2400);
        }
    }
}

TEST_F(Diagnosis, EveryShortOfTwoWiresIsOneFaultNamingBothWiresLowWinning) {
    // Any two lines of distinct wires, either chip's end of each.
    for (int a = 0; a < sim::LINE_COUNT; ++a) {
        for (int b = a + 1; b < sim::LINE_COUNT; ++b) {
            const sim::Line la = sim::Line::from_id(a), lb = sim::Line::from_id(b);
            if (pin_of(la) == pin_of(lb)) continue; // the fixture joins them already
            const std::string fault = "fault=short:" + sim::line_name(la) + "+" + sim::line_name(lb);
            SCOPED_TRACE(fault);
            const Diagnosed d = run(fault);
            expect_one(d, "short", wires_lines({pin_of(la), pin_of(lb)}));
            EXPECT_EQ(d.line["faults"][0]["wins"], "low");
            EXPECT_EQ(d.line["diagnostic_steps"], 26);
        }
    }
}

TEST_F(Diagnosis, FaultsOnDistinctWiresAreNamedApartInTheOrderOfTheirWires) {
    struct Case {
        const char* settings;
        std::string out; // the fault lines
    };
    // clang-format off
    const Case cases[] = {
        // Two wires that each stay low read as a short to the walking 1 alone; the walking 0 tells.
        {"fault=stuck0:PA1.0 fault=stuck0:PA1.1",
         "fault: stuck_low PA1.0->PC2.7 (reads low whatever is driven)\n"
         "fault: stuck_low PA1.1->PC2.6 (reads low whatever is driven)\n"},
        {"fault=short:PB2.3+PB2.4 fault=stuck1:PC2.7",
         "fault: high_or_open PA1.0->PC2.7 (reads high whatever is driven: stuck high, or open at either end)\n"
         "fault: short PB1.3->PB2.4 with PB1.4->PB2.3 (low wins)\n"},
        {"fault=stuck1:PC2.7 fault=open:PB1.2",
         "fault: high_or_open PA1.0->PC2.7 (reads high whatever is driven: stuck high, or open at either end)\n"
         "fault: high_or_open PB1.2->PB2.5 (reads high whatever is driven: stuck high, or open at either end)\n"},
        {"fault=short:PA1.0+PA1.1 fault=short:PC1.6+PC1.7 fault=stuck0:PB2.3",
         "fault: short PA1.0->PC2.7 with PA1.1->PC2.6 (low wins)\n"
         "fault: stuck_low PB1.4->PB2.3 (reads low whatever is driven)\n"
         "fault: short PC1.6->PA2.1 with PC1.7->PA2.0 (low wins)\n"},
        // Three wires on one short are one fault.
        {"fault=short:PA1.0+PA1.1 fault=short:PA1.1+PA1.2",
         "fault: short PA1.0->PC2.7 with PA1.1->PC2.6 with PA1.2->PC2.5 (low wins)\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        const Diagnosed d = run(c.settings);
        EXPECT_EQ(d.status, 3);
        EXPECT_EQ(d.out.substr(d.out.find('\n') + 1), c.out);
        EXPECT_EQ(d.line["faults"].size(), static_cast<size_t>(std::count(c.out.begin(), c.out.end(), '\n')));
    }
}

TEST_F(Diagnosis, ASlowWireFailsAtAShortSettleTimeAndPassesAtALongOne) {
    const Diagnosed fast = run("fault=slow:PB2.3:5000", 1);
    expect_one(fast, "slow", wire_lines(12));
    EXPECT_EQ(fast.line["faults"][0]["settle_ms"], 1);
    EXPECT_EQ(fast.out.substr(fast.out.find('\n') + 1),
              "fault: slow PB1.4->PB2.3 (the 1 missing at 1 ms, there at 512 ms)\n");
    const Diagnosed slower = run("fault=slow:PB2.3:5000", 4);
    EXPECT_EQ(slower.line["faults"][0]["settle_ms"], 4);
    const Diagnosed longer = run("fault=slow:PB2.3:5000", 8);
    EXPECT_EQ(longer.status, 0);
    EXPECT_EQ(longer.line["faults"], Json::array());
    // Slower than the longest settle time, and than the whole pass: as far as the tests see, it stays low.
    expect_one(run("fault=slow:PB2.3:600000", 1), "stuck_low", wire_lines(12));
}

TEST_F(Diagnosis, AFlakyWireIsIntermittentWithItsWrongReadsCounted) {
    for (uint32_t n = 5; n <= 50; ++n) {
        const std::string settings = "fault=flaky:PC1.2:" + std::to_string(n) + " seed=" + std::to_string(n * 7);
        SCOPED_TRACE(settings);
        const Diagnosed d = run(settings);
        expect_one(d, "intermittent", wire_lines(18));
        const Json& f = d.line["faults"][0];
        EXPECT_GE(f["wrong_reads"].get<int>(), 1);
        // Every step reads the wire once: the loopback's and the pass's.
        EXPECT_EQ(f["reads"], 2400 + d.line["diagnostic_steps"].get<int>());
        EXPECT_LT(f["wrong_reads"].get<int>(), f["reads"].get<int>());
    }
    // A seed gives the same run again.
    EXPECT_EQ(run("fault=flaky:PA2.0:9 seed=3").line["faults"], run("fault=flaky:PA2.0:9 seed=3").line["faults"]);
}

TEST_F(Diagnosis, AFaultThatAppearsDuringTheRunIsNamedAsItIsAtTheEnd) {
    const Diagnosed d = run("fault=stuck0:PB2.3@1.5");
    expect_one(d, "stuck_low", wire_lines(12));
    const int fails = d.line["failing_pins"][0]["fails"].get<int>();
    EXPECT_GT(fails, 0);
    EXPECT_LT(fails, 100) << "the first passes ran before the fault";
    expect_one(run("fault=short:PA1.0+PA1.1@2"), "short", wires_lines({0, 1}));
}

// Virtual time that raises SIGTERM in the first wait of the longest settle time: in the diagnostic
// pass, after its walking 0.
class TermAtTheLongestWait final : public machine::Clock {
public:
    void wait_until_ns(uint64_t deadline_ns) override {
        if (deadline_ns - clock_.now_ns() == 512'000'000u) std::raise(SIGTERM);
        clock_.wait_until_ns(deadline_ns);
    }
    uint64_t now_ns() const override { return clock_.now_ns(); }

private:
    testing_support::VirtualClock clock_;
};

TEST_F(Diagnosis, ASignalDuringThePassEndsTheRunWithTheLoopbacksLineAndNoFaults) {
    TermAtTheLongestWait clock;
    const Diagnosed d = run("fault=stuck0:PB2.3", clock);
    EXPECT_EQ(d.status, 128 + SIGTERM);
    EXPECT_EQ(d.out, "loopback: FAIL 100 of 2400 steps, pin 12 (PB1.4 -> PB2.3, the 1 missing), ended by a signal\n");
    EXPECT_EQ(d.line["verdict"], "fail");
    EXPECT_FALSE(d.line.contains("faults")) << "not named: the pass did not run to its end";
    EXPECT_EQ(d.line["diagnostic_steps"], 24);
}

TEST_F(Diagnosis, NoFixtureIsOneFaultAndAPassingCardRunsNothingMore) {
    // The card was never tested: status 4, while the record keeps its verdict fail with the one fault.
    const Diagnosed none = run("fixture=none");
    expect_one(none, "no_fixture", Json::array(), 4);
    EXPECT_EQ(none.line["diagnostic_steps"], 24);
    EXPECT_EQ(none.line["verdict"], "fail");

    const Diagnosed pass = run("");
    EXPECT_EQ(pass.status, 0);
    EXPECT_EQ(pass.out, "loopback: PASS 2400 steps\n");
    EXPECT_EQ(pass.line["faults"], Json::array());
    EXPECT_EQ(pass.line["diagnostic_steps"], 0);
    EXPECT_EQ(pass.line["verdict"], "pass");
}

} // namespace
