// SPDX-License-Identifier: GPL-2.0-or-later
// The VANTROK_SIM grammar: every key's good forms and the messages for bad items.
#include <functional>

#include <gtest/gtest.h>

#include "settings.h"
#include "sim_text.h"

namespace {

using sim::Fault;
using sim::FaultKind;
using sim::Settings;

// Chips count from 0, and index runs through ports A, B and C eight lines each. L(1, 11) is
// therefore the second chip's port B (8 to 15), bit 3, named PB2.3, and L(0, 23) is PC1.7.
sim::Line L(uint8_t chip, uint8_t index) { return sim::Line{chip, index}; }

// Fills only the fields that the kinds share. A slow or flaky fault, or one with a start time,
// needs rise_us, one_in or from_ns set by the caller afterwards, otherwise the comparison runs
// against the Fault defaults.
Fault F(FaultKind kind, sim::Line line, sim::Line other = {}) {
    Fault f;
    f.kind = kind;
    f.line = line;
    f.other = other;
    return f;
}

// A case states only what differs from a default Settings, so the empty function says that the
// text must change nothing.
struct Good {
    const char* text;
    std::function<void(Settings&)> expect; // applied to the defaults
};

// Covers both separators (spaces and commas, also in runs), hex with 0x, 0X or no prefix, and the
// ends of ranges such as clock=1 and clock=10000000. Faults are expected in the order of the text,
// and faults on one line may be combined when one is a short.
TEST(Settings, GoodItemsGiveTheirValuesAndLeaveTheRestAtDefaults) {
    // clang-format off
    const Good cases[] = {
        {"", [](Settings&) {}},
        {" ,, \t", [](Settings&) {}},
        {"bios=absent", [](Settings& s) { s.bios_present = false; }},
        {"bios=present card=absent", [](Settings& s) { s.card_present = false; }},
        {"location=00:00.0", [](Settings& s) { s.location = {0, 0, 0}; }},
        {"location=A3:1F.7", [](Settings& s) { s.location = {0xA3, 0x1F, 7}; }},
        {"bar0=0xFEB00000,bar2=0", [](Settings& s) { s.bars[0] = 0xFEB00000; s.bars[2] = 0; }},
        {"bar5=e00d bar3=0XFFFFFFFF", [](Settings& s) { s.bars[5] = 0xE00D; s.bars[3] = 0xFFFFFFFF; }},
        {"switch=5A", [](Settings& s) { s.switch_value = 0x5A; }},
        {"switch=0x7", [](Settings& s) { s.switch_value = 0x07; }},
        {"trace=/tmp/t.log", [](Settings& s) { s.trace_path = "/tmp/t.log"; }},
        {"fixture=none", [](Settings& s) { s.fixture = sim::Fixture::None; }},
        {"fault=stuck0:PB2.3", [](Settings& s) { s.faults = {F(FaultKind::Stuck0, L(1, 11), {})}; }},
        {"fault=stuck1:PA1.0, fault=open:PC2.7",
         [](Settings& s) { s.faults = {F(FaultKind::Stuck1, L(0, 0), {}), F(FaultKind::Open, L(1, 23), {})}; }},
        {"fault=short:PC1.7+PA2.0 fault=short:PA2.0+PA2.1",
         [](Settings& s) { s.faults = {F(FaultKind::Short, L(0, 23), L(1, 0)), F(FaultKind::Short, L(1, 0), L(1, 1))}; }},
        {"fault=stuck0:PA1.0 fault=short:PA1.0+PA1.1",
         [](Settings& s) { s.faults = {F(FaultKind::Stuck0, L(0, 0), {}), F(FaultKind::Short, L(0, 0), L(0, 1))}; }},
        {"in=PA1:0F in=PC2:ff", [](Settings& s) { s.external_levels[0] = 0x0F; s.external_levels[5] = 0xFF; }},
        {"clock=1", [](Settings& s) { s.clock_hz = 1; }},
        {"clock=10000000", [](Settings& s) { s.clock_hz = 10'000'000; }},
        {"fault=slow:PB2.3:2500 fault=flaky:PA1.0:7 seed=0", [](Settings& s) {
             Fault slow = F(FaultKind::Slow, L(1, 11));
             // The number after the second colon lands in a different field for each kind: 2500 is
             // rise_us for slow, while 7 is one_in for flaky.
             slow.rise_us = 2500;
             Fault flaky = F(FaultKind::Flaky, L(0, 0));
             flaky.one_in = 7;
             s.faults = {slow, flaky};
             s.seed = 0;
         }},
        {"fault=stuck0:PB2.3@1.5 fault=short:PA1.0+PA1.1@0.000000001 fault=flaky:PC2.7:2@1000000", [](Settings& s) {
             Fault stuck = F(FaultKind::Stuck0, L(1, 11));
             // The start time is written in seconds but kept in nanoseconds: 1.5 becomes
             // 1'500'000'000.
             stuck.from_ns = 1'500'000'000;
             Fault shorted = F(FaultKind::Short, L(0, 0), L(0, 1));
             // Nine decimal places are the finest the grammar takes, so the last one is exactly 1
             // ns.
             shorted.from_ns = 1;
             Fault flaky = F(FaultKind::Flaky, L(1, 23));
             flaky.one_in = 2;
             // The largest start accepted, 1000000 s, is 10^15 ns. That is far beyond 32 bits, so
             // the field and the sum behind it need 64.
             flaky.from_ns = 1'000'000'000'000'000;
             s.faults = {stuck, shorted, flaky};
         }},
        {"seed=4294967295", [](Settings& s) { s.seed = 4294967295u; }},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Declared inside the loop, so that a message from one case cannot show up in the next.
        std::string error;
        auto got = sim::parse_settings(c.text, error);
        // ASSERT rather than EXPECT, because the result is dereferenced below. A refused text ends
        // the whole test here, and the cases after it do not run.
        ASSERT_TRUE(got) << c.text << ": " << error;
        Settings want;
        c.expect(want);
        // The whole Settings is compared instead of the one field under test, which also catches a
        // key that disturbs a neighbour's value.
        EXPECT_TRUE(*got == want) << c.text;
    }
}

// The table above starts from Settings itself, so a changed default would move both sides and go
// unnoticed there. The literal values here pin the defaults down.
TEST(Settings, DefaultsAreTheDocumentedCard) {
    Settings s;
    EXPECT_TRUE(s.bios_present);
    EXPECT_TRUE(s.card_present);
    // The usual PCI packing: bus in the high byte, then five bits of device and three of function.
    // Location 01:00.0 gives 1 << 8 = 0x0100.
    EXPECT_EQ(s.location.pciaddr(), 0x0100);
    // Bit 0 of a PCI base address register marks I/O space, so 0xE001 in bar2 means ports from
    // 0xE000 on.
    EXPECT_EQ(s.bars, (std::array<uint32_t, 6>{0, 0, 0xE001, 0, 0, 0}));
    EXPECT_EQ(s.switch_value, 0x00);
    EXPECT_EQ(s.fixture, sim::Fixture::Loopback);
    EXPECT_EQ(s.clock_hz, 1'000'000u);
    EXPECT_TRUE(s.trace_path.empty());
    EXPECT_TRUE(s.faults.empty());
}

// The parts are looked for one by one as substrings. Their order and the words between them are
// free, so a message can be reworded as long as it still names the item and the valid form.
struct Bad {
    const char* text;
    std::vector<const char*> message_has; // the bad item and the valid form
};

// Each text refused by `parse`, with a message that has every part.
template <size_t N, class Parse>
void expect_refused(const Bad (&cases)[N], const Parse& parse) {
    // Both checks are EXPECTs, so one run reports every case that fails, and every missing part of
    // its message.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parse(c.text, error)) << c.text;
        for (const char* part : c.message_has)
            EXPECT_NE(error.find(part), std::string::npos) << c.text << " -> " << error;
    }
}

// Many cases sit one step outside a limit: device 20 after 1F, function 8 after 7, clock=10000001
// after 10000000. For duplicates and conflicts the message must quote the later item, as with
// switch=02 after switch=01. A short counts as the same when its two lines are swapped.
TEST(Settings, BadItemsAreRefusedWithTheItemAndTheValidForms) {
    // clang-format off
    const Bad cases[] = {
        {"bios", {"\"bios\"", "key=value", "bios, card, location"}},
        {"=5", {"\"=5\"", "key=value"}},
        {"colour=red", {"unknown key \"colour\"", "bios, card, location, bar0 to bar5"}},
        {"bar6=1", {"unknown key \"bar6\""}},
        {"bios=maybe", {"\"bios=maybe\"", "bios=present or bios=absent"}},
        {"card=", {"\"card=\"", "card=present or card=absent"}},
        {"fixture=Loopback", {"\"fixture=Loopback\"", "fixture=loopback or fixture=none"}},
        {"location=1:00.0", {"\"location=1:00.0\"", "location=BB:DD.F"}},
        {"location=01:20.0", {"\"location=01:20.0\"", "device 00-1F"}},
        {"location=01:00.8", {"\"location=01:00.8\"", "function 0-7"}},
        {"bar2=0x123456789", {"\"bar2=0x123456789\"", "bar2=HEX"}},
        {"bar1=E00G", {"\"bar1=E00G\"", "bar1=HEX"}},
        {"bar0=0x", {"\"bar0=0x\"", "bar0=HEX"}},
        {"bar0=-1", {"\"bar0=-1\"", "bar0=HEX"}},
        {"switch=100", {"\"switch=100\"", "switch=HH"}},
        {"trace=", {"\"trace=\"", "trace=PATH"}},
        {"clock=0", {"\"clock=0\"", "clock=HZ", "1 to 10000000"}},
        {"clock=10000001", {"\"clock=10000001\"", "clock=HZ"}},
        {"clock=1MHz", {"\"clock=1MHz\"", "clock=HZ"}},
        {"clock=99999999999999999999", {"clock=HZ"}},
        {"fault=stuck0", {"\"fault=stuck0\"", "fault=stuck0:LINE", "PA1.0 to PC2.7"}},
        {"fault=stuck2:PA1.0", {"\"fault=stuck2:PA1.0\"", "fault=stuck1:LINE"}},
        {"fault=open:PD1.0", {"\"fault=open:PD1.0\"", "fault=open:LINE"}},
        {"fault=open:PA3.0", {"\"fault=open:PA3.0\""}},
        {"fault=open:PA1.8", {"\"fault=open:PA1.8\""}},
        {"fault=open:pa1.0", {"\"fault=open:pa1.0\""}},
        {"fault=short:PA1.0", {"\"fault=short:PA1.0\"", "fault=short:LINE+LINE"}},
        {"fault=short:PA1.0+PA1.0", {"\"fault=short:PA1.0+PA1.0\"", "two different lines"}},
        {"fault=stuck0:PA1.0 fault=stuck1:PA1.0", {"\"fault=stuck1:PA1.0\"", "PA1.0", "at most one"}},
        {"fault=short:PA1.0+PB1.0 fault=short:PB1.0+PA1.0", {"\"fault=short:PB1.0+PA1.0\"", "twice"}},
        {"fault=slow:PB2.3", {"\"fault=slow:PB2.3\"", "fault=slow:LINE:US (US 1 to 60000000)"}},
        {"fault=slow:PB2.3:0", {"\"fault=slow:PB2.3:0\"", "fault=slow:LINE:US"}},
        {"fault=flaky:PB2.3:1", {"\"fault=flaky:PB2.3:1\"", "fault=flaky:LINE:N (N 2 to 1000000)"}},
        {"fault=flaky:PB2.3:x", {"\"fault=flaky:PB2.3:x\"", "fault=flaky:LINE:N"}},
        {"fault=stuck0:PB2.3@", {"\"fault=stuck0:PB2.3@\"", "@SECONDS (at most 1000000, up to 9 places)"}},
        {"fault=stuck0:PB2.3@1.5s", {"\"fault=stuck0:PB2.3@1.5s\"", "@SECONDS"}},
        {"fault=stuck0:PB2.3@.5", {"\"fault=stuck0:PB2.3@.5\"", "@SECONDS"}},
        {"fault=stuck0:PB2.3@1000001", {"\"fault=stuck0:PB2.3@1000001\"", "@SECONDS"}},
        {"fault=slow:PA1.0:5 fault=stuck1:PA1.0", {"\"fault=stuck1:PA1.0\"", "PA1.0", "at most one"}},
        {"seed=-1", {"\"seed=-1\"", "seed=NUMBER", "0 to 4294967295"}},
        {"seed=4294967296", {"\"seed=4294967296\"", "seed=NUMBER"}},
        {"in=PA1", {"\"in=PA1\"", "in=PORT:HH"}},
        {"in=PD1:00", {"\"in=PD1:00\"", "in=PORT:HH"}},
        {"in=PA1:100", {"\"in=PA1:100\"", "in=PORT:HH"}},
        {"in=PB2:01 in=PB2:02", {"\"in=PB2:02\"", "PB2", "one in= per port"}},
        {"switch=01 bios=absent switch=02", {"\"switch=02\"", "switch is given twice"}},
    };
    // clang-format on
    expect_refused(cases, [](const char* text, std::string& error) { return sim::parse_settings(text, error); });
}

TEST(Lines, NamesRoundTripOverAllFortyEightLines) {
    for (int id = 0; id < sim::LINE_COUNT; ++id) {
        const sim::Line line = sim::Line::from_id(id);
        const std::string name = sim::line_name(line);
        EXPECT_EQ(sim::parse_line(name), line) << name;
    }
    // The loop would still pass if line_name and parse_line shared the same mistake, such as
    // swapped chips. Two fixed names rule that out: chip 1 is written as 2, and index 11 as B, bit
    // 3.
    EXPECT_EQ(sim::line_name(L(1, 11)), "PB2.3");
    EXPECT_EQ(sim::line_name(L(0, 23)), "PC1.7");
}

// cards=N: each card at its own location, I/O base and slot; an item without a prefix is every
// card's, cardK.KEY= card K's alone over it (a fault adds, an in= of the same port takes its place).
TEST(Settings, SeveralCardsHaveTheirOwnDefaultsAndTheirOwnItems) {
    // The same text can appear twice with different card numbers, to show both that an item
    // reaches its card and that it stays away from the others.
    struct Case {
        const char* text;
        unsigned card;                         // 1..N
        std::function<void(Settings&)> expect; // applied to card_defaults(card, N)
    };
    // The table's functions capture these two by reference, which holds because they are called
    // only within this test.
    const Fault stuck = F(FaultKind::Stuck0, L(1, 11));
    const Fault open = F(FaultKind::Open, L(0, 0));
    // clang-format off
    const Case cases[] = {
        {"cards=1", 1, [](Settings&) {}},
        {"cards=3", 3, [](Settings& s) { EXPECT_EQ(s.location, (sim::Location{3, 0, 0})); EXPECT_EQ(s.bars[2], 0xC001u);
                                         // These functions check values instead of setting them,
                                         // as the expected side comes from card_defaults itself.
                                         // Each further card has its bus one higher, its I/O base
                                         // 0x1000 lower and its slot one higher: card 3 has 0xE001
                                         // - 2 * 0x1000 = 0xC001 and slot 5, card 8 has 0x7001 and
                                         // slot 10.
                                         EXPECT_EQ(s.slot, "5"); }},
        {"cards=8", 8, [](Settings& s) { EXPECT_EQ(s.bars[2], 0x7001u); EXPECT_EQ(s.slot, "10"); }},
        {"cards=2 card2.fault=stuck0:PB2.3", 2, [&](Settings& s) { s.faults = {stuck}; }},
        {"cards=2 card2.fault=stuck0:PB2.3", 1, [](Settings&) {}},
        {"card2.fault=stuck0:PB2.3 cards=2", 2, [&](Settings& s) { s.faults = {stuck}; }}, // cards= may come last
        {"cards=2 fault=open:PA1.0 card2.fault=stuck0:PB2.3", 2, [&](Settings& s) { s.faults = {open, stuck}; }},
        {"cards=2 fault=open:PA1.0 card2.fault=stuck0:PB2.3", 1, [&](Settings& s) { s.faults = {open}; }},
        {"cards=2 switch=11 card1.switch=22", 1, [](Settings& s) { s.switch_value = 0x22; }},
        {"cards=2 switch=11 card1.switch=22", 2, [](Settings& s) { s.switch_value = 0x11; }},
        {"cards=2 in=PA1:0F card2.in=PA1:F0 card2.in=PB1:01", 2, [](Settings& s) {
             // The common 0F for PA1 is replaced by the card's own F0, not merged with it and not
             // refused as a second in= for the port.
             s.external_levels[0] = 0xF0; s.external_levels[1] = 0x01; }},
        {"cards=2 card2.fixture=none card2.card=absent", 2, [](Settings& s) {
             s.fixture = sim::Fixture::None; s.card_present = false; }},
        {"cards=2 card2.location=1F:1F.7 card2.slot=A-7", 2, [](Settings& s) {
             s.location = {0x1F, 0x1F, 7}; s.slot = "A-7"; }},
        {"cards=2 slot=none", 2, [](Settings& s) { s.slot = ""; }}, // no two cards in one slot, but in none
        {"cards=2 bar2=0xF001", 2, [](Settings& s) { s.bars[2] = 0xF001; }},
        {"cards=2 bios=absent vcd=w.vcd", 2, [](Settings& s) { s.bios_present = false; s.vcd_path = "w.vcd"; }},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Names the text in every failure below, including those raised inside a case's own expect
        // function.
        SCOPED_TRACE(c.text);
        std::string error;
        const auto got = sim::parse_cards(c.text, error);
        ASSERT_TRUE(got) << error;
        // Guards the index card - 1 used below; cards count from 1, the vector from 0.
        ASSERT_GE(got->size(), c.card);
        // The defaults are asked for with the number of cards actually parsed, since a card's
        // defaults may depend on how many there are.
        Settings want = sim::card_defaults(c.card, static_cast<unsigned>(got->size()));
        c.expect(want);
        EXPECT_TRUE((*got)[c.card - 1] == want) << sim::settings_text((*got)[c.card - 1]);
        // parse_settings takes the several-card grammar too and must agree with card 1, its own
        // card1. items included: for "switch=11 card1.switch=22" that is 0x22.
        EXPECT_TRUE(*sim::parse_settings(c.text, error) == got->front()) << "parse_settings gives the first card";
    }
    EXPECT_TRUE(sim::card_defaults(1, 1) == Settings{}) << "the first card's are the one card's";
}

// Some conflicts exist only between cards. A common location=03:00.0 is good for each card alone
// but puts both in one place, so it is refused with both card numbers. A common fault also counts
// towards a card's limit of one per line. The long slot name has 17 characters, one over the
// limit.
TEST(Settings, BadItemsOfSeveralCardsAreRefusedWithTheItem) {
    // clang-format off
    const Bad cases[] = {
        {"cards=0", {"\"cards=0\"", "cards=N", "1 to 8"}},
        {"cards=9", {"\"cards=9\"", "1 to 8"}},
        {"cards=2 cards=3", {"cards is given twice"}},
        {"cards=4 card5.fault=stuck0:PA1.0", {"\"card5.fault=stuck0:PA1.0\"", "card 5 is not in the PC (cards=4)"}},
        {"card2.fault=stuck0:PA1.0", {"card 2 is not in the PC (cards=1)"}},
        {"cards=2 card0.switch=1", {"\"card0.switch=1\"", "cardK.KEY=VALUE"}},
        {"cards=2 card02.switch=1", {"\"card02.switch=1\"", "cardK.KEY=VALUE"}},
        {"cards=2 card2=x", {"\"card2=x\"", "cardK.KEY=VALUE"}},
        {"cards=2 card2.bios=absent", {"\"card2.bios=absent\"", "bios= is the simulated PC's"}},
        {"cards=2 card2.vcd=x", {"vcd= is the simulated PC's"}},
        {"cards=2 card2.colour=red", {"unknown key \"colour\" in \"card2.colour=red\""}},
        {"cards=2 card2.switch=100", {"\"card2.switch=100\"", "switch=HH"}},
        {"cards=2 card2.switch=1 card2.switch=2", {"\"card2.switch=2\"", "switch is given twice"}},
        {"cards=2 fault=open:PA1.0 card2.fault=stuck0:PA1.0", {"\"card2.fault=stuck0:PA1.0\"", "at most one"}},
        {"cards=2 location=03:00.0", {"cards 1 and 2 are both at 03:00.0", "cardK.location="}},
        {"cards=3 card3.location=02:00.0", {"cards 2 and 3 are both at 02:00.0"}},
        {"cards=2 card2.slot=3", {"cards 1 and 2 are both in slot 3", "cardK.slot="}},
        {"slot=x.y", {"\"slot=x.y\"", "slot=NAME", "slot=none"}},
        {"slot=", {"\"slot=\"", "slot=NAME"}},
        {"slot=ABCDEFGHIJKLMNOPQ", {"slot=NAME, 1 to 16"}},
    };
    // clang-format on
    expect_refused(cases, [](const char* text, std::string& error) { return sim::parse_cards(text, error); });
}

// The waveform file names the settings in its header comment: a path cannot end the comment.
TEST(Settings, TheirTextHasTheDefaultsAndPathsCannotEndAVcdComment) {
    sim::Settings s = testing_support::sim_settings(
        "fault=short:PA1.0+PA1.1 fault=open:PC2.7 fault=stuck1:PB1.0 in=PC2:A5 clock=1000 switch=5A bar0=0xC001 "
        "fault=slow:PB2.3:2000@1.5 fault=flaky:PA2.0:7 seed=9");
    // Set directly, because a space in the settings text would end the item.
    s.trace_path = "/tmp/a $end b\\c\x01";
    // The keys come out in a fixed order whatever order they were given in, while faults keep
    // theirs. Values are normalised: bar0 is padded to eight digits and @1.5 to nine places. In
    // the path, space, $, backslash and the control character become \xHH, so no $end is left to
    // close the VCD comment early.
    EXPECT_EQ(sim::settings_text(s),
              "bios=present card=present location=01:00.0 bar0=0x0000C001 bar1=0x00000000 bar2=0x0000E001 "
              "bar3=0x00000000 bar4=0x00000000 bar5=0x00000000 switch=5A fixture=loopback clock=1000 seed=9 "
              "fault=short:PA1.0+PA1.1 fault=open:PC2.7 fault=stuck1:PB1.0 fault=slow:PB2.3:2000@1.500000000 "
              "fault=flaky:PA2.0:7 in=PC2:A5 "
              "trace=/tmp/a\\x20\\x24end\\x20b\\x5Cc\\x01");
    // A card of several names the PC's cards and its slot; the text gives that card again.
    std::string error;
    const auto several = sim::parse_cards("cards=3 card2.slot=none card2.fault=stuck0:PB2.3", error);
    ASSERT_TRUE(several) << error;
    const std::string second = sim::settings_text((*several)[1]);
    // The first 71 characters stop inside the value of bar0. They fix the place of cards= and
    // slot=, which the one-card text above does not have, and show that an empty slot is written
    // as none.
    EXPECT_EQ(second.substr(0, 71), "bios=present cards=3 card=present location=02:00.0 slot=none bar0=0x000");
    EXPECT_NE(second.find("bar2=0x0000D001"), std::string::npos) << second;
    EXPECT_NE(second.find("fault=stuck0:PB2.3"), std::string::npos) << second;
    EXPECT_NE(sim::settings_text((*several)[2]).find("slot=5"), std::string::npos);
    // A slot given to a single card is written too, between location and bar0.
    EXPECT_NE(sim::settings_text(*sim::parse_settings("slot=7", error)).find("location=01:00.0 slot=7 bar0"),
              std::string::npos);
}

} // namespace
