// SPDX-License-Identifier: GPL-2.0-or-later
// The waveform file on virtual time: its header and signals, the walks, faults and counters it shows, its ways out.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "card.h"
#include "conio.h"
#include "dos.h"
#include "lines.h"
#include "sim_check.h"
#include "vantrok.h"
#include "vcd_reader.h"
#include "vcd_rig.h"

namespace {

using testing_support::ESC;

using testing_support::Outcome;
using vcd_testing::Access;
using vcd_testing::Dump;
using vcd_testing::Rig;

constexpr uint64_t NS_PER_US = 1000;
constexpr uint64_t NS_PER_MS = 1'000'000;

std::string wire(sim::Line line) {
    return sim::port_name({line.chip, static_cast<uint8_t>(line.port())}) + '[' + static_cast<char>('0' + line.bit()) +
           ']';
}
std::string wire(const char* name) { return wire(testing_support::line(name)); }
std::string drive(const char* name) { return wire(name) + "_drive"; }

std::vector<std::string> high_wires(const Dump& d, uint64_t t) {
    std::vector<std::string> high;
    for (int id = 0; id < sim::LINE_COUNT; ++id) {
        const std::string name = wire(sim::Line::from_id(id));
        if (d.at(name, t) == '1') high.push_back(name);
    }
    return high;
}

// Each read of an input port gives what the wires carry at that time; each write to an output port
// shows on the pins' drive and, where nothing fights or holds the wire, on the wires. The directions
// are followed from the mode words in the log, as a reader of the trace would.
void expect_agrees_with_accesses(const Dump& d, const std::vector<Access>& log, uint16_t base,
                                 bool wires_follow_writes) {
    uint8_t modes[2] = {MODE_ALL_IN, MODE_ALL_IN};
    int checked = 0;
    for (const Access& a : log) {
        const int offset = a.port - base;
        if (offset == CW1 || offset == CW2) {
            if (a.write && (a.value & 0x80)) modes[offset / 4] = a.value;
            continue;
        }
        if (offset < 0 || offset > PC2) continue;
        const int chip = offset / 4;
        const int port = offset % 4;
        const uint64_t t = a.ns / NS_PER_US;
        for (int bit = 0; bit < 8; ++bit) {
            const uint8_t dir_bit = port == 0 ? 0x10 : port == 1 ? 0x02 : bit >= 4 ? 0x08 : 0x01;
            const bool input = modes[chip] & dir_bit;
            const sim::Line line{static_cast<uint8_t>(chip), static_cast<uint8_t>(port * 8 + bit)};
            const char level = (a.value >> bit) & 1 ? '1' : '0';
            const std::string name = wire(line);
            if (!a.write && input) {
                EXPECT_EQ(d.at(name, t), level)
                    << "in " << std::hex << a.port << " " << +a.value << " at " << std::dec << t << " us, " << name;
                ++checked;
            }
            if (a.write && !input) {
                EXPECT_EQ(d.at(name + "_drive", t), level) << "out at " << t << " us, " << name;
                if (wires_follow_writes) {
                    EXPECT_EQ(d.at(name, t), level) << "out at " << t << " us, " << name;
                }
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 0);
}

class Vcd : public ::testing::Test {
protected:
    std::filesystem::path dir_;
    std::string path_;
    void SetUp() override {
        char name[] = "/tmp/vantrok-vcd-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        path_ = (dir_ / "run.vcd").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string settings(const std::string& more = "") const { return "vcd=" + path_ + " " + more; }
    Dump finished(Rig& rig) {
        rig.vcd().finish();
        return vcd_testing::parse(vcd_testing::read_file(path_));
    }
};

// ---- the setting --------------------------------------------------------------------------------

TEST(VcdSetting, IsAPathGivenOnceBesideTheTrace) {
    std::string error;
    auto s = sim::parse_settings("vcd=/tmp/w.vcd trace=/tmp/w.trace", error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->vcd_path, "/tmp/w.vcd");
    EXPECT_EQ(s->trace_path, "/tmp/w.trace");
    EXPECT_TRUE(sim::parse_settings("", error)->vcd_path.empty());

    EXPECT_FALSE(sim::parse_settings("vcd=", error));
    EXPECT_EQ(error, "bad item \"vcd=\": expected vcd=PATH, the file to write the waveforms to");
    EXPECT_FALSE(sim::parse_settings("vcd=a.vcd vcd=b.vcd", error));
    EXPECT_NE(error.find("vcd is given twice"), std::string::npos) << error;
    EXPECT_FALSE(sim::parse_settings("colour=red", error));
    EXPECT_NE(error.find(" vcd,"), std::string::npos) << "the keys listed: " << error;
}

TEST(VcdSetting, APathThatCannotBeCreatedIsNamedWithTheReason) {
    EXPECT_FALSE(sim::check_vcd_path(testing_support::sim_settings("")));
    EXPECT_FALSE(sim::check_vcd_path(testing_support::sim_settings("vcd=/tmp/some-new.vcd")));
    EXPECT_EQ(sim::check_vcd_path(testing_support::sim_settings("vcd=/no-such-folder/w.vcd")),
              "vcd=/no-such-folder/w.vcd: cannot create it in /no-such-folder: No such file or directory");
    EXPECT_EQ(sim::check_vcd_path(testing_support::sim_settings("vcd=/tmp")), "vcd=/tmp: it is a folder");
    // A control byte in the path does not reach the operator's terminal as it is.
    EXPECT_EQ(sim::check_vcd_path(testing_support::sim_settings("vcd=/no-such-folder/\x1b[2J")),
              "vcd=/no-such-folder/\\x1B[2J: cannot create it in /no-such-folder: No such file or directory");
}

TEST(VcdSetting, TheTimescaleIsTheCoarsestThatResolvesTheCounterClock) {
    struct Case {
        uint32_t clock_hz;
        uint64_t unit_ns;
    };
    for (const Case c : {Case{1, 1000}, Case{1000, 1000}, Case{1'000'000, 1000}, Case{1'000'001, 100},
                         Case{3'000'000, 100}, Case{10'000'000, 100}}) {
        EXPECT_EQ(sim::VcdWriter::timescale_ns(c.clock_hz), c.unit_ns) << c.clock_hz;
    }
}

// ---- the header ---------------------------------------------------------------------------------

TEST_F(Vcd, TheHeaderNamesTheRunAndTheSignalsAndTheLevelsAtStartUp) {
    Rig rig(settings("fault=stuck0:PB2.3 in=PA1:0F fixture=none"));
    const Dump d = finished(rig);

    ASSERT_GE(d.header.size(), 4u);
    EXPECT_TRUE(std::regex_match(d.header[0], std::regex(R"(\$date \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC \$end)")))
        << d.header[0];
    EXPECT_EQ(d.header[1], "$version vantrok " VANTROK_VERSION " simulated card $end");
    EXPECT_EQ(d.header[2], "$comment settings: bios=present card=present location=01:00.0 bar0=0x00000000 "
                           "bar1=0x00000000 bar2=0x0000E001 bar3=0x00000000 bar4=0x00000000 bar5=0x00000000 "
                           "switch=00 fixture=none clock=1000000 seed=1 fault=stuck0:PB2.3 in=PA1:0F vcd=" +
                               path_ + " $end");
    EXPECT_EQ(d.header[3], "$timescale 1us $end");

    // Port by port, bit 7 first, so that GTKWave can show each port as a byte.
    ASSERT_EQ(d.signals.size(), 99u);
    for (int n = 0; n < sim::LINE_COUNT; ++n) {
        const sim::Line line = sim::Line::from_id(n / 8 * 8 + 7 - n % 8);
        EXPECT_EQ(d.signals[static_cast<size_t>(n)].scope, "wires");
        EXPECT_EQ(d.signals[static_cast<size_t>(n)].name, wire(line));
        EXPECT_EQ(d.signals[static_cast<size_t>(sim::LINE_COUNT + n)].scope, "drive");
        EXPECT_EQ(d.signals[static_cast<size_t>(sim::LINE_COUNT + n)].name, wire(line) + "_drive");
    }
    EXPECT_EQ(d.signals[0].name, "PA1[7]");
    EXPECT_EQ(d.signals[7].name, "PA1[0]");
    EXPECT_EQ(d.signals[47].name, "PC2[0]");
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(d.signals[static_cast<size_t>(96 + n)].scope, "pit");
        EXPECT_EQ(d.signals[static_cast<size_t>(96 + n)].name, "OUT" + std::to_string(n));
        // The busiest signals have the shortest identifiers.
        EXPECT_EQ(d.signals[static_cast<size_t>(96 + n)].id.size(), 1u);
    }

    // After reset every pin is an input: the wires float high but where held, nothing drives.
    EXPECT_EQ(d.at(wire("PB2.3"), 0), '0');
    EXPECT_EQ(d.at(wire("PA1.0"), 0), '1');
    EXPECT_EQ(d.at(wire("PA1.4"), 0), '0'); // in=PA1:0F
    EXPECT_EQ(d.at(wire("PC2.7"), 0), '1');
    for (int id = 0; id < sim::LINE_COUNT; ++id) EXPECT_EQ(d.at(wire(sim::Line::from_id(id)) + "_drive", 0), 'z');
    for (const char* out : {"OUT0", "OUT1", "OUT2"}) EXPECT_EQ(d.at(out, 0), '1');
    EXPECT_EQ(d.change_lines, 0u);
}

TEST_F(Vcd, AFasterClockGetsAFinerTimescale) {
    Rig rig(settings("clock=10000000"));
    const Dump d = finished(rig);
    EXPECT_EQ(d.header[3], "$timescale 100ns $end");
}

// ---- what the tests do to the wires ------------------------------------------------------------

TEST_F(Vcd, TheOutputWalkWithoutTheFixtureShowsTheWalking1AcrossThe48Wires) {
    Rig rig(settings("fixture=none"));
    auto& keys = rig.platform().keys();
    keys.press('2');
    keys.press(ESC, 64 * 51 - 32); // read after the 51st step
    keys.press(ESC, 100);          // at the menu
    const Outcome o = rig.platform().run(vantrok_menu);
    ASSERT_EQ(o.kind, Outcome::Kind::Returned);
    const Dump d = finished(rig);

    // The wires that rise, in order: PA1[0] ... PC2[7], then PA1[0] again, one line a step.
    std::vector<std::pair<uint64_t, std::string>> rises;
    for (int id = 0; id < sim::LINE_COUNT; ++id) {
        const std::string name = wire(sim::Line::from_id(id));
        for (uint64_t t : d.edges(name)) {
            if (d.at(name, t) == '1') rises.emplace_back(t, name);
        }
    }
    std::sort(rises.begin(), rises.end());
    ASSERT_EQ(rises.size(), 51u);
    for (size_t i = 0; i < rises.size(); ++i) {
        EXPECT_EQ(rises[i].second, wire(sim::Line::from_id(static_cast<int>(i % 48)))) << "step " << i;
        // A step is its delay and its three writes.
        if (i % 8 != 0) {
            EXPECT_EQ(rises[i].first - rises[i - 1].first, 64'000u + 3) << "step " << i;
        }
    }
    // Never two lines high at once; the drive of a driven line is its wire.
    for (const auto& [t, name] : rises) {
        EXPECT_EQ(high_wires(d, t), std::vector<std::string>{name}) << t;
        EXPECT_EQ(d.at(name + "_drive", t), '1');
    }
    // The line high when ESC was read stays high to the end of the file.
    EXPECT_EQ(high_wires(d, d.end), std::vector<std::string>{"PA1[2]"});
    expect_agrees_with_accesses(d, rig.log(), rig.port(0), true);
}

TEST_F(Vcd, TheLoopbackAndTheMonitorReadWhatTheWiresCarry) {
    // The loopback at 1 ms a step for a whole pass, then the input monitor with levels from outside.
    Rig rig(settings("in=PB1:3C in=PC2:81"));
    auto& keys = rig.platform().keys();
    keys.press('1');
    for (int i = 0; i < 6; ++i) keys.press('+');
    keys.press(ESC, 200); // in the third pass
    keys.press('x', 1);   // at "Press any key"
    keys.press('3', 1);
    keys.press(ESC, 5);
    keys.press(ESC, 5);
    const Outcome o = rig.platform().run(vantrok_menu);
    ASSERT_EQ(o.kind, Outcome::Kind::Returned);
    const Dump d = finished(rig);
    expect_agrees_with_accesses(d, rig.log(), rig.port(0), true);
    // The monitor's reads with every line an input: the outside levels where given, high elsewhere.
    const uint64_t end = d.end;
    EXPECT_EQ(d.at(wire("PB1.2"), end), '1');
    EXPECT_EQ(d.at(wire("PB1.0"), end), '0');
    EXPECT_EQ(d.at(wire("PC2.0"), end), '1');
    EXPECT_EQ(d.at(wire("PC2.1"), end), '0');
}

TEST_F(Vcd, AStuckWireStaysLowThroughALoopbackPassWhileItsPinIsDrivenHigh) {
    Rig rig(settings("fault=stuck0:PB2.3"));
    auto& keys = rig.platform().keys();
    keys.press('1');
    keys.press('x', 5000);    // far ahead: taken by the Error hold at pin 12, which waits for it
    keys.press(ESC, 64 * 12); // pin 0 of the second pass
    keys.press('x');          // "Press any key"
    keys.press(ESC);          // the menu
    const Outcome o = rig.platform().run(vantrok_menu);
    ASSERT_EQ(o.kind, Outcome::Kind::Returned);
    const Dump d = finished(rig);

    // PB1.4 (pin 12) and PB2.3 are one wire through the fixture; the fault holds it.
    for (const char* line : {"PB2.3", "PB1.4"}) {
        EXPECT_TRUE(d.edges(wire(line)).empty()) << line;
        EXPECT_EQ(d.at(wire(line), 0), '0') << line;
    }
    const auto pulses = d.edges(drive("PB1.4"));
    ASSERT_EQ(pulses.size(), 3u); // z to 0 at the mode word, 1 at pin 12, 0 at pin 13
    EXPECT_EQ(d.at(drive("PB1.4"), pulses[1]), '1');
    EXPECT_EQ(d.at(drive("PB1.4"), pulses[2]), '0');
    EXPECT_GE(pulses[2] - pulses[1], 64'000u);
    EXPECT_EQ(d.at(drive("PB2.3"), d.end), 'z');
    // Every other pin's answer came back.
    expect_agrees_with_accesses(d, rig.log(), rig.port(0), false);
}

TEST_F(Vcd, ShortedWiresAreEqualAndShowTheFightWhereTheirPinsDisagree) {
    Rig rig(settings("fixture=none fault=short:PA1.0+PA1.1"));
    auto& keys = rig.platform().keys();
    keys.press('2');
    keys.press(ESC, 64 * 4);
    keys.press(ESC, 10);
    ASSERT_EQ(rig.platform().run(vantrok_menu).kind, Outcome::Kind::Returned);
    const Dump d = finished(rig);
    std::set<uint64_t> times;
    for (const char* line : {"PA1.0", "PA1.1"}) {
        for (uint64_t t : d.edges(wire(line))) times.insert(t);
    }
    ASSERT_FALSE(times.empty());
    std::string seen;
    for (uint64_t t : times) {
        EXPECT_EQ(d.at(wire("PA1.0"), t), d.at(wire("PA1.1"), t)) << t;
        seen += d.at(wire("PA1.0"), t);
    }
    // Low when set to outputs, a fight through steps 1 and 2 (one pin 1, the other 0), low from step 3.
    EXPECT_EQ(seen, "0x0");
}

TEST_F(Vcd, TheOutputWalkOnTheLoopbackFixtureShowsTheFightOnEachDrivenNetButNotOnAStuckOne) {
    Rig rig(settings("fault=stuck1:PA1.1"));
    auto& keys = rig.platform().keys();
    keys.press('2');
    keys.press(ESC, 64 + 32);
    keys.press(ESC, 100);
    ASSERT_EQ(rig.platform().run(vantrok_menu).kind, Outcome::Kind::Returned);
    const Dump d = finished(rig);
    // Step 1: PA1.0 driven 1 against its partner PC2.7 driven 0; the model reads the wire low.
    const auto step1 = d.edges(drive("PA1.0"));
    ASSERT_EQ(step1.size(), 3u); // to 0 at the mode word, 1 at step 1, 0 at step 2
    EXPECT_EQ(d.at(wire("PA1.0"), step1[1]), 'x');
    EXPECT_EQ(d.at(wire("PC2.7"), step1[1]), 'x');
    EXPECT_EQ(d.at(wire("PA1.2"), step1[1]), '0');
    // Step 2: PA1.1 against PC2.6, but the wire is held high whoever drives it.
    EXPECT_EQ(d.at(wire("PA1.0"), step1[2]), '0');
    EXPECT_EQ(d.at(drive("PA1.1"), step1[2]), '1');
    EXPECT_EQ(d.at(drive("PC2.6"), step1[2]), '0');
    EXPECT_EQ(d.at(wire("PA1.1"), step1[2]), '1');
    EXPECT_TRUE(d.edges(wire("PC2.6")).empty());
}

TEST_F(Vcd, LevelsSetAtTheBenchShowAtTheNextLookNotAtAnAccessThatCannotChangeThem) {
    Rig rig(settings("fixture=none"));
    rig.platform().clock().advance_ns(5 * NS_PER_US);
    rig.card().set_in(sim::PortRef{0, 0}, 0xFE);
    (void)rig.vcd().in(rig.port(PA1));
    rig.platform().clock().advance_ns(2 * NS_PER_US);
    rig.vcd().sample();
    const Dump d = finished(rig);
    EXPECT_EQ(d.edges(wire("PA1.0")), std::vector<uint64_t>{7});
    EXPECT_EQ(d.at(wire("PA1.0"), 7), '0');
}

// The faults that take time, from the wiring: a late rise and a fault that appears at their own
// times, however much later the next access comes; a flaky read's wrong level for one unit.
TEST_F(Vcd, FaultsThatTakeTimeShowAtTheirTimesAsTheWiringGivesThem) {
    {
        Rig rig(settings("fault=slow:PB2.3:3000 fault=stuck0:PA2.0@0.002"));
        auto& clock = rig.platform().clock();
        rig.vcd().out(rig.port(CW1), MODE_ALL_OUT);
        rig.vcd().out(rig.port(CW2), MODE_ALL_IN);
        clock.advance_ns(10 * NS_PER_US);
        rig.vcd().out(rig.port(PB1), 0x10); // PB1.4 up: PB2.3 follows 3 ms later
        rig.vcd().out(rig.port(PC1), 0x80); // PC1.7 up: PA2.0 until the fault at 2 ms
        clock.advance_ns(1000 * NS_PER_US);
        EXPECT_EQ(rig.vcd().in(rig.port(PB2)) & 0x08, 0); // still rising
        clock.advance_ns(5000 * NS_PER_US);
        EXPECT_EQ(rig.vcd().in(rig.port(PB2)) & 0x08, 0x08);
        rig.vcd().sample();
        const Dump d = finished(rig);
        EXPECT_EQ(d.edges(wire("PB2.3")), std::vector<uint64_t>{3010});
        EXPECT_EQ(d.at(wire("PB1.4"), 3009), '0') << "the whole wire rises late";
        EXPECT_EQ(d.edges(wire("PA2.0")), (std::vector<uint64_t>{10, 2000}));
        EXPECT_EQ(d.at(wire("PA2.0"), 2000), '0');
    }
    {
        Rig rig(settings("fault=flaky:PB2.3:3 seed=5"));
        auto& clock = rig.platform().clock();
        rig.vcd().out(rig.port(CW1), MODE_ALL_OUT);
        rig.vcd().out(rig.port(CW2), MODE_ALL_IN);
        std::vector<std::pair<uint64_t, bool>> reads; // time in us, PB2.3 as read; the wire is low
        for (int i = 0; i < 60; ++i) {
            clock.advance_ns(10 * NS_PER_US);
            reads.emplace_back(clock.now_ns() / NS_PER_US, rig.vcd().in(rig.port(PB2)) & 0x08);
        }
        const Dump d = finished(rig);
        int wrong = 0;
        for (const auto& [t, high] : reads) {
            EXPECT_EQ(d.at(wire("PB2.3"), t), high ? '1' : '0') << "at " << t;
            EXPECT_EQ(d.at(wire("PB2.3"), t + 1), '0') << "at " << t + 1;
            wrong += high;
        }
        EXPECT_GT(wrong, 5);
        EXPECT_LT(wrong, 40);
    }
}

// ---- the counters -------------------------------------------------------------------------------

TEST_F(Vcd, AtAThousandHertzTheCounterOutputsHaveAPeriodOfTenMillisecondsAndKeepRunning) {
    Rig rig(settings("clock=1000"));
    auto& keys = rig.platform().keys();
    keys.press('4');
    keys.press(ESC, 100);
    keys.press(ESC, 10);
    ASSERT_EQ(rig.platform().run(vantrok_menu).kind, Outcome::Kind::Returned);
    rig.platform().clock().advance_ns(200 * NS_PER_MS); // at the menu, nothing touches the card
    const Dump d = finished(rig);

    for (int n = 0; n < 3; ++n) {
        const std::string out = "OUT" + std::to_string(n);
        // The count's high byte: the count enters the counter at the next clock, 1 ms on.
        uint64_t loaded_ms = 0;
        int writes = 0;
        for (const Access& a : rig.log()) {
            if (a.write && a.port == rig.port(static_cast<uint16_t>(CNT0 + n)) && ++writes == 2) {
                loaded_ms = a.ns / NS_PER_MS + 1;
            }
        }
        ASSERT_EQ(writes, 2) << out;
        const auto edges = d.edges(out);
        ASSERT_GE(edges.size(), 50u) << out;
        EXPECT_EQ(edges[0], (loaded_ms + 5) * 1000) << out << ": high for 5 clocks from the load";
        EXPECT_EQ(d.at(out, edges[0]), '0') << out;
        for (size_t i = 1; i < edges.size(); ++i) EXPECT_EQ(edges[i] - edges[i - 1], 5000u) << out << " edge " << i;
        EXPECT_LT(d.end - edges.back(), 5000u) << out << ": edges up to the end";
    }
}

// The edges the writer works out between accesses are those the counter model gives at each clock.
TEST_F(Vcd, CounterEdgesBetweenAccessesAreTheModelsInEveryMode) {
    struct Case {
        uint8_t mode;
        uint16_t count;
        bool bcd;
    };
    // clang-format off
    const Case cases[] = {
        {0, 5, false}, {1, 5, false}, {2, 1, false}, {2, 2, false}, {2, 5, false}, {3, 1, false},
        {3, 2, false}, {3, 3, false}, {3, 10, false}, {4, 4, false}, {5, 3, false}, {3, 0x12, true},
        {2, 0x07, true},
    };
    // clang-format on
    constexpr uint64_t UNITS = 200;
    for (uint32_t clock_hz : {1'000'000u, 3'000'000u}) {
        for (size_t first = 0; first < std::size(cases); first += 3) {
            std::filesystem::remove(path_);
            Rig rig(settings("clock=" + std::to_string(clock_hz)));
            auto& clock = rig.platform().clock();
            sim::VcdWriter& bus = rig.vcd();
            std::string what;
            for (size_t i = first; i < first + 3 && i < std::size(cases); ++i) {
                const Case& c = cases[i];
                const int n = static_cast<int>(i - first);
                bus.out(rig.port(CNTCW), static_cast<uint8_t>(n << 6 | 0x30 | c.mode << 1 | (c.bcd ? 1 : 0)));
                clock.advance_ns(700);
                bus.out(rig.port(static_cast<uint16_t>(CNT0 + n)), static_cast<uint8_t>(c.count & 0xFF));
                clock.advance_ns(900);
                bus.out(rig.port(static_cast<uint16_t>(CNT0 + n)), static_cast<uint8_t>(c.count >> 8));
                clock.advance_ns(1100);
                what += " mode " + std::to_string(c.mode) + " count " + std::to_string(c.count) + (c.bcd ? " bcd" : "");
            }
            // No access from here: the levels at the end of each unit, from the model itself.
            const uint64_t unit = sim::VcdWriter::timescale_ns(clock_hz);
            const uint64_t from = clock.now_ns() / unit;
            std::vector<std::array<bool, 3>> model;
            for (uint64_t t = from; t < from + UNITS; ++t) {
                clock.set_ns((t + 1) * unit - 1);
                model.push_back({rig.card().counter_out(0), rig.card().counter_out(1), rig.card().counter_out(2)});
            }
            const Dump d = finished(rig);
            for (int n = 0; n < 3; ++n) {
                for (uint64_t t = from; t < from + UNITS; ++t) {
                    EXPECT_EQ(d.at("OUT" + std::to_string(n), t), model[t - from][static_cast<size_t>(n)] ? '1' : '0')
                        << "OUT" << n << " at unit " << t << ", clock " << clock_hz << ":" << what;
                }
            }
        }
    }
}

TEST_F(Vcd, ACountRewrittenWhileRunningStopsAndRestartsTheOutputAsTheModelDoes) {
    Rig rig(settings());
    auto& clock = rig.platform().clock();
    sim::VcdWriter& bus = rig.vcd();
    std::vector<std::pair<uint64_t, bool>> model;
    // The model at the end of each microsecond, which is what the file shows for it.
    auto run_for = [&](int us) {
        for (int i = 0; i < us; ++i) {
            clock.advance_ns(NS_PER_US - 1);
            model.emplace_back(clock.now_ns() / NS_PER_US, rig.card().counter_out(0));
            clock.advance_ns(1);
        }
    };
    bus.out(rig.port(CNTCW), 0x30); // counter 0, mode 0, low then high
    bus.out(rig.port(CNT0), 4);
    bus.out(rig.port(CNT0), 0);
    run_for(7);
    bus.out(rig.port(CNT0), 6); // the first byte of a new count holds the counter
    run_for(3);
    bus.out(rig.port(CNT0), 0);
    run_for(9);
    bus.out(rig.port(CNTCW), 0x36); // mode 3 from here
    run_for(2);
    bus.out(rig.port(CNT0), 3);
    bus.out(rig.port(CNT0), 0);
    run_for(12);
    const Dump d = finished(rig);
    for (const auto& [t, level] : model) EXPECT_EQ(d.at("OUT0", t), level ? '1' : '0') << t;
}

// ---- only changes --------------------------------------------------------------------------------

TEST_F(Vcd, ReadsThatFindNothingChangedAddNothing) {
    Rig rig(settings());
    auto& keys = rig.platform().keys();
    keys.press('3');
    keys.press(ESC, 500);
    keys.press(ESC, 10);
    ASSERT_EQ(rig.platform().run(vantrok_menu).kind, Outcome::Kind::Returned);
    const size_t passes = rig.log().size() / 6;
    const Dump d = finished(rig);
    EXPECT_GT(passes, 1000u);
    // Every pin was an input already, so the mode words change nothing, and the monitor's passes
    // write nothing: only the end's time stamp.
    EXPECT_EQ(d.stamps, 1u);
    EXPECT_EQ(d.change_lines, 0u);
}

// ---- in a chain of decorators ------------------------------------------------------------------------

TEST_F(Vcd, AccessesAndWaitsGoOnToTheNextDecoratorWhileTheCardIsOnlyLookedAt) {
    testing_support::VirtualClock clock;
    const sim::Settings s = testing_support::sim_settings(settings("fixture=none"));
    sim::Card card(s, clock);
    vcd_testing::TimedBus next(card, clock);
    struct Waits final : machine::ServiceListener {
        std::string heard;
        void on_delay(uint16_t ms) override { heard += "delay " + std::to_string(ms) + ";"; }
        void on_getch(int code) override { heard += "getch " + std::to_string(code) + ";"; }
    } waits;
    std::string error;
    auto file = host::OutputFile::open(path_, host::OutputFile::Kind::Exclusive, "VCD file", error);
    ASSERT_TRUE(file) << error;
    sim::VcdWriter vcd(next, card, s, clock, std::make_unique<host::OutputFile>(std::move(*file)));
    machine::ListenerChain listeners{&vcd, &waits};
    clock.advance_ns(NS_PER_US);
    vcd.out(0xE003, MODE_ALL_OUT);
    vcd.out(0xE000, 0x04);
    EXPECT_EQ(vcd.in(0xE000), 0x04);
    listeners.on_delay(2);
    listeners.on_getch('q');
    vcd.finish();
    EXPECT_EQ(next.log.size(), 3u);
    EXPECT_EQ(waits.heard, "delay 2;getch 113;");
    const Dump d = vcd_testing::parse(vcd_testing::read_file(path_));
    EXPECT_EQ(d.at(wire("PA1.2"), 1), '1');
    EXPECT_EQ(d.at(wire("PA1.1"), 1), '0');
    EXPECT_EQ(d.at(wire("PA2.1"), 1), '1'); // the second chip's inputs float
}

// ---- ways out --------------------------------------------------------------------------------------

TEST_F(Vcd, ARefusedPortEndsTheRunWithTheFileWholeUpToIt) {
    Rig rig(settings("fixture=none"));
    const Outcome o = rig.platform().run(+[]() {
        outportb(0xE003, 0x80);
        outportb(0xE000, 0x01);
        delay(5);
        outportb(0xE001, 0x02);
        (void)inportb(0xE010);
        outportb(0xE000, 0x00); // never reached
    });
    ASSERT_EQ(o.kind, Outcome::Kind::Failed);
    EXPECT_EQ(o.status, machine::EXIT_PLATFORM_ERROR);
    rig.platform().clock().advance_ns(3 * NS_PER_US);
    const Dump d = finished(rig);
    EXPECT_EQ(d.at(wire("PA1.0"), d.end), '1');
    EXPECT_EQ(d.at(wire("PB1.1"), d.end), '1');
    EXPECT_EQ(d.end, 5000u + 4 + 3 + 1); // four accesses, the delay, the time after, to the unit's end
    // finish() once: a second call and accesses after it add nothing.
    const std::string before = vcd_testing::read_file(path_);
    rig.vcd().out(0xE000, 0x00);
    rig.vcd().finish();
    EXPECT_EQ(vcd_testing::read_file(path_), before);
}

TEST_F(Vcd, LinesReachTheFileAtAKeyAndAtADelayNowAndThenNotAtEveryAccess) {
    Rig rig(settings("fixture=none"));
    auto& clock = rig.platform().clock();
    clock.advance_ns(NS_PER_US);
    const std::string header = vcd_testing::read_file(path_);
    ASSERT_NE(header.find("$enddefinitions $end\n#0\n$dumpvars\n"), std::string::npos);
    EXPECT_EQ(header.substr(header.size() - 5), "$end\n");
    rig.vcd().out(0xE003, 0x80);
    rig.vcd().out(0xE000, 0x01);
    rig.vcd().on_delay(1);
    EXPECT_EQ(vcd_testing::read_file(path_), header);

    clock.advance_ns(sim::VcdWriter::FLUSH_EVERY_NS);
    rig.vcd().on_delay(1);
    const std::string after_delay = vcd_testing::read_file(path_);
    EXPECT_EQ(after_delay.substr(header.size(), 6), "#1\n0$\n"); // PA1[0]'s identifier is '$'
    EXPECT_NO_THROW(vcd_testing::parse(after_delay));

    clock.advance_ns(NS_PER_US);
    rig.vcd().out(0xE000, 0x02);
    EXPECT_EQ(vcd_testing::read_file(path_), after_delay);
    rig.vcd().on_getch('x');
    const std::string after_key = vcd_testing::read_file(path_);
    EXPECT_EQ(after_key.substr(after_delay.size()), "#50002\n0$\n1%\n0T\n1U\n");
}

TEST_F(Vcd, AWriteThatFailsEndsTheRunWithStatus2AndLeavesWholeLines) {
    Rig rig(settings("fixture=none"));
    const auto header_bytes = std::filesystem::file_size(path_);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = header_bytes + 2000; // room for a few chunks
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto& keys = rig.platform().keys();
    keys.press('2');
    keys.press(ESC, 64 * 400);
    const Outcome o = rig.platform().run(vantrok_menu);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    ASSERT_EQ(o.kind, Outcome::Kind::Failed);
    EXPECT_EQ(o.status, machine::EXIT_PLATFORM_ERROR);
    EXPECT_EQ(o.message, "VCD file " + path_ + ": write failed: File too large");
    rig.vcd().finish(); // nothing more reaches the file
    const std::string text = vcd_testing::read_file(path_);
    EXPECT_LE(text.size(), header_bytes + 2000);
    EXPECT_GT(text.size(), header_bytes);
    EXPECT_NO_THROW(vcd_testing::parse(text));
}

} // namespace
