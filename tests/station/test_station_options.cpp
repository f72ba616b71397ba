// SPDX-License-Identifier: GPL-2.0-or-later
// The station's command line: card locations, settle times, and the options that go together.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardfilter.h"
#include "options.h"
#include "pcibios.h"
#include "station_options.h"
#include "unattended.h"

namespace {

using machine::PciLocation;

// Tables pair a text or an argument list with the value it must give or with a piece of the
// refusal's message. A parser that refuses returns an empty optional and puts the reason in an
// error string its caller passes, so both are checked. The location tests take the strict choice
// of a card first, then the looser reader, which also lets through numbers out of range. The
// option tests go through the helper parse, which builds an argv, and then look at the Options or
// the error.
TEST(CardLocation, TakesBothFormsAndRefusesTheRestByName) {
    struct Case {
        const char* text;
        std::optional<PciLocation> location;
        const char* error_has; // in the message when refused
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"01:00.0", PciLocation{1, 0, 0}, ""},
        {"0000:02:1f.7", PciLocation{2, 0x1F, 7}, ""},
        {"AB:1F.3", PciLocation{0xAB, 0x1F, 3}, ""},
        {"0001:02:00.0", std::nullopt, "in PCI domain 0001: the program reaches the cards of domain 0000 only"},
        {"01:20.0", std::nullopt, "a device is 00 to 1f"},
        {"01:00.8", std::nullopt, "a function 0 to 7"},
        {"00:00.0", std::nullopt, "takes location 00:00.0 for \"not found\""},
        {"", std::nullopt, "is not a PCI location"},
        {"1:0.0", std::nullopt, "is not a PCI location"},
        {"01:00.0 ", std::nullopt, "is not a PCI location"},
        {"000:01:00.0", std::nullopt, "is not a PCI location"},
        {"0000-01:00.0", std::nullopt, "is not a PCI location"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        // An empty optional equals nullopt, so this one line checks the accepted and the refused
        // rows alike.
        EXPECT_EQ(station::parse_card_location(c.text, error), c.location);
        if (!c.location) {
            EXPECT_NE(error.find(c.error_has), std::string::npos) << error;
            // The message has to quote the text as given, even when there is nothing in it: the
            // empty text must show as ''.
            EXPECT_NE(error.find(std::string("'") + c.text + "'"), std::string::npos) << error;
        }
    }
    EXPECT_EQ(machine::pcibios::location_text(PciLocation{2, 0x1F, 7}), "0000:02:1f.7");
    // Bus in the high byte, device in the next five bits, function in the low three: 2 << 8 is
    // 0200, 1F << 3 is F8, and with 7 that makes 02FF.
    EXPECT_EQ((PciLocation{2, 0x1F, 7}).pciaddr(), 0x02FF);
}

// The one reader of a location's text, which the card choice, the settings and the sysfs names share.
TEST(CardLocation, ItsTextIsReadAsLinuxWritesIt) {
    using machine::pcibios::parse_location;
    const auto p = parse_location("10000:e1:1f.7"); // a domain past FFFF has five digits
    ASSERT_TRUE(p);
    EXPECT_EQ(p->domain, 0x10000u);
    EXPECT_EQ(p->location(), (PciLocation{0xE1, 0x1F, 7}));
    const auto q = parse_location("01:2a.9"); // out of range, as written: the reader judges
    ASSERT_TRUE(q);
    // Without a domain in the text the field stays empty rather than 0. Device 2a is past 1f and
    // function 9 past 7, so in_range() says no although the parse succeeded.
    EXPECT_FALSE(q->domain);
    EXPECT_FALSE(q->in_range());
    // These break the form, not a range: the function missing or two digits long, a bus of three
    // digits, a domain of three or of nine, a letter after the end, a colon for the dot, a digit
    // that is not hexadecimal, a space in front.
    for (const char* bad : {"", "01:00", "01:00.00", "001:00.0", "000:01:00.0", "123456789:01:00.0", "0000:01:00.0x",
                            "01:00:0", "0g:00.0", " 01:00.0"}) {
        EXPECT_FALSE(parse_location(bad)) << bad;
    }
}

TEST(Duration, IsAPowerOfTwoFrom1To512) {
    std::string error;
    for (unsigned ms : {1u, 2u, 64u, 512u}) EXPECT_EQ(station::parse_duration(std::to_string(ms), error), ms);
    // The spelling counts as well as the number: 0x10 would be 16 and 0001 would be 1, both powers
    // of two in range, and both are refused.
    for (const char* bad : {"0", "3", "1024", "-1", "", "1ms", "0x10", "0001"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(station::parse_duration(bad, error), std::nullopt);
        EXPECT_NE(error.find("a power of two from 1 to 512"), std::string::npos) << error;
    }
}

// The speed keys an operator types ahead to reach the settle time from the test's 64 ms.
TEST(LoopbackOperator, ReachesTheDurationWithTheSpeedKeys) {
    struct Case {
        uint16_t ms;
        std::string keys;
    };
    // Each + halves the time and each - doubles it: from 64 to 1 takes six halvings, from 64 to
    // 512 three doublings, and 64 itself no key.
    for (const auto& c :
         std::vector<Case>{{1, "++++++"}, {2, "+++++"}, {32, "+"}, {64, ""}, {128, "-"}, {512, "---"}}) {
        station::LoopbackOperator op(c.ms);
        EXPECT_EQ(std::string(op.speed_keys().begin(), op.speed_keys().end()), c.keys) << c.ms;
    }
}

std::optional<station::Options> parse(std::vector<std::string> args, std::string& error) {
    args.insert(args.begin(), "vantrok");
    std::vector<char*> argv;
    // argv points into the strings of args, so the program's name goes in before any pointer is
    // taken: an insert afterwards could move them. The closing null is not counted in argc, which
    // is args.size().
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return station::parse_options(static_cast<int>(args.size()), argv.data(), error);
}

TEST(StationOptions, TakeTheirValuesAndRefuseWhatDoesNotGoTogether) {
    std::string error;
    auto o = parse({"--loopback", "--duration", "4", "--card", "02:00.0"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_TRUE(o->station.loopback);
    EXPECT_EQ(o->station.settle_ms(), 4);
    EXPECT_EQ(o->station.card, (PciLocation{2, 0, 0}));
    // Without --duration the settle time is the shortest one, 1 ms.
    EXPECT_EQ(parse({"--loopback"}, error)->station.settle_ms(), 1);
    EXPECT_TRUE(parse({"--check", "--card=0000:01:00.0"}, error)->station.check);

    struct Case {
        std::vector<std::string> args;
        const char* error_has;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{"--duration", "4"}, "give it with --loopback"},
        {{"--loopback", "--check"}, "give one of them"},
        {{"--loopback", "--duration"}, "--duration needs a MS"},
        {{"--loopback", "--duration", "5"}, "a power of two"},
        {{"--card", "0002:01:00.0"}, "domain 0002"},
        {{"--card", ""}, "is not a PCI location"},
        {{"--check", "extra"}, "unexpected argument 'extra'"},
        {{"--loopback", "--duration", "2", "--duration", "4"}, "--duration is given twice"},
        {{"--card", "01:00.0", "--card", "02:00.0"}, "--card is given twice"},
        {{"--check", "--record", "r.jsonl"}, "writes no record and no trace"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error_has);
        EXPECT_FALSE(parse(c.args, error));
        EXPECT_NE(error.find(c.error_has), std::string::npos) << error;
    }
}

// --card all, or a list: several cards at once, unattended; a list names each card once.
TEST(StationOptions, SeveralCardsAreAllOrAListOfLocations) {
    std::string error;
    auto o = parse({"--loopback", "--card", "all"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->station.cards, (station::CardSet{true, {}}));
    // One card goes in card, several in cards: when cards is set, card has to stay empty.
    EXPECT_FALSE(o->station.card);
    o = parse({"--check", "--card=01:00.0,0000:03:1f.7"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->station.cards, (station::CardSet{false, {PciLocation{1, 0, 0}, PciLocation{3, 0x1F, 7}}}));
    EXPECT_FALSE(parse({"--loopback"}, error)->station.cards) << "without --card all or a list: one card";

    // An empty item before, between or after commas is read as a location and refused, not
    // skipped. Duplicates are found by location, not by spelling: 01:00.0 and 0000:01:00.0 are one
    // card. ALL is refused as a location because the keyword's case matters.
    const struct {
        std::vector<std::string> args;
        const char* error_has;
    } cases[] = {
        {{"--card", "all"}, "test several cards at once, unattended: give them with --loopback (or --check)"},
        {{"--card", "01:00.0,02:00.0"}, "give them with --loopback"},
        {{"--loopback", "--card", "01:00.0,"}, "card location '' is not a PCI location"},
        {{"--loopback", "--card", ",01:00.0"}, "card location '' is not a PCI location"},
        {{"--loopback", "--card", "01:00.0,,02:00.0"}, "is not a PCI location"},
        {{"--loopback", "--card", "01:00.0,0001:02:00.0"}, "domain 0001"},
        {{"--loopback", "--card", "01:00.0,00:00.0"}, "location 00:00.0"},
        {{"--loopback", "--card", "01:00.0,0000:01:00.0"}, "names 0000:01:00.0 twice"},
        {{"--loopback", "--card", "ALL"}, "is not a PCI location"},
        {{"--loopback", "--card", "all", "--card", "01:00.0"}, "--card is given twice"},
        // --repeat is one socket's loop; several cards are tested once a start.
        {{"--loopback", "--ask-serial", "--repeat", "--card", "all"}, "--repeat tests one card after another"},
        {{"--loopback", "--repeat", "--card", "01:00.0,02:00.0"}, "give one of them"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error_has);
        EXPECT_FALSE(parse(c.args, error));
        EXPECT_NE(error.find(c.error_has), std::string::npos) << error;
    }
}

} // namespace
