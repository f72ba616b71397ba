// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated card's settings: what VANTROK_SIM says, parsed strictly, with the defaults.
//
// Grammar: items `key=value` separated by spaces or commas (a run of separators counts as one).
//   bios=present|absent        card=present|absent          fixture=loopback|none
//   location=BB:DD.F           bus, device (00-1F), function (0-7), hex
//   bar0=HEX ... bar5=HEX      a base address register, up to 8 hex digits, optional 0x
//   switch=HH                  the switch register's byte, hex
//   trace=PATH                 the bus trace file
//   vcd=PATH                   the waveform file: the wires, pins and counter outputs as a VCD
//   fault=stuck0:LINE | stuck1:LINE | open:LINE | short:LINE+LINE    (repeatable)
//         | slow:LINE:US     after the wire rises it reads low for US microseconds, 1 to 60000000
//         | flaky:LINE:N     one read in N of the wire gives the wrong level, N 2 to 1000000
//     each optionally followed by @SECONDS: absent until that long after the start (decimal,
//     up to 9 places, at most 1000000 s)
//   seed=NUMBER                the flaky reads' pseudo-random sequence, decimal, 0 to 4294967295
//   in=PORT:HH                 levels driven from outside on a port's lines (one item per port)
//   clock=HZ                   the 8253 input clock, decimal, 1 to 10000000
//   slot=NAME|none             the card's physical slot in the simulated PC: 1 to 16 letters, digits,
//                              '-' or '_'; none: in no slot (the socket is then its location)
//   cards=N                    the cards in the simulated PC, 1 to MAX_CARDS
//   cardK.KEY=VALUE            KEY for card K alone (1 to N), over the item without a prefix, which
//                              is every card's; KEY is any of the card's own: card, location, bar0
//                              to bar5, switch, fixture, fault, in, clock, seed, slot (bios, cards,
//                              trace and vcd are the PC's)
// Every key but fault and in may appear once in each scope (every card's, card K's). LINE is
// PA1.0 ... PC2.7, PORT is PA1 ... PC2. Card K's own in= for a port takes the place of every
// card's; its faults add to every card's, one of stuck0, stuck1, open, slow and flaky per line.
//
// Card K's defaults: location=0K:00.0 (bus K), bar2=0x0000E001 less 0x1000 for each card before it
// (card 2's ports at D000), slot=K+2; the first card's are the one card's. No two cards share a
// location or a slot.
//
// Default clock: 1 MHz (1000000 Hz). It is a round figure inside every 8253 grade's range, and with
// the count of 10 that the counter test loads its outputs toggle at 100 kHz, which a probe shows as
// a steady square wave and virtual time resolves at whole microseconds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lines.h"
#include "pcibios.h"

namespace sim {

constexpr uint32_t DEFAULT_CLOCK_HZ = 1'000'000;
constexpr uint32_t MAX_CLOCK_HZ = 10'000'000; // the fastest part of the 8253/8254 family
constexpr uint32_t MAX_RISE_US = 60'000'000;  // slow: a minute
constexpr uint32_t MIN_ONE_IN = 2;            // flaky: every other read wrong at most
constexpr uint32_t MAX_ONE_IN = 1'000'000;
constexpr uint64_t MAX_FAULT_FROM_S = 1'000'000;
constexpr uint32_t DEFAULT_SEED = 1;
constexpr unsigned MAX_CARDS = 8; // cards=: as many as a test station's PC has free slots, and more
using machine::pcibios::BAR_COUNT;
using machine::pcibios::Location;

enum class Fixture { Loopback, None };

enum class FaultKind {
    Stuck0, // the wire is held low
    Stuck1, // the wire is held high
    Open,   // the chip's pin is cut off from its wire: it drives nothing and reads high
    Short,  // two wires are joined
    Slow,   // the wire rises late: after a rise it reads low for a while
    Flaky,  // now and then a read of the wire gives the wrong level
};

struct Fault {
    FaultKind kind = FaultKind::Stuck0;
    Line line;
    Line other;           // Short only
    uint32_t rise_us = 0; // Slow: how long the wire reads low after it rises
    uint32_t one_in = 0;  // Flaky: one read in this many is wrong, on average
    // @SECONDS: the fault is absent until this many nanoseconds after the start; nothing: from it.
    std::optional<uint64_t> from_ns;
    bool operator==(const Fault&) const = default;
};

struct Settings {
    bool bios_present = true;
    bool card_present = true;
    Location location{0x01, 0x00, 0x00}; // where the card sits on the PCI bus
    std::array<uint32_t, BAR_COUNT> bars{0, 0, 0x0000E001, 0, 0, 0};
    uint8_t switch_value = 0x00;
    std::string trace_path; // empty: no trace
    std::string vcd_path;   // empty: no waveform file
    Fixture fixture = Fixture::Loopback;
    std::vector<Fault> faults;
    // in=: by PortRef::id() (PA1, PB1, PC1, PA2, PB2, PC2); empty where nothing is attached.
    std::array<std::optional<uint8_t>, CHIP_COUNT * PORTS_PER_CHIP> external_levels{};
    uint32_t clock_hz = DEFAULT_CLOCK_HZ;
    uint32_t seed = DEFAULT_SEED; // of the flaky reads
    std::string slot = "3";       // the physical slot's name; empty: the card is in no slot
    // The card's place among the simulated PC's cards (cards=): its number, 1 to `cards`.
    unsigned number = 1;
    unsigned cards = 1;
    bool operator==(const Settings&) const = default;
};

// The settings of card `number` of `cards` before any item: the one card's defaults, at the
// card's own location, I/O base and slot.
Settings card_defaults(unsigned number, unsigned cards);

// Parses VANTROK_SIM into the settings of each card of the simulated PC, in card order (one
// without cards=). On a bad item returns nothing and sets `error` to a message that names the
// item and gives its valid forms. Empty text gives the one card's defaults.
std::optional<std::vector<Settings>> parse_cards(std::string_view text, std::string& error);
// The first card's settings (parse_cards), for a run of one card.
std::optional<Settings> parse_settings(std::string_view text, std::string& error);

// The writer beside the parser: `settings` as the items of VANTROK_SIM that give them, defaults
// included, in the grammar's order (the waveform file's header names them so); cards= and slot=
// where the PC has several cards or the slot is not the card's default, so that a one-card run
// names what it always named. A path is written
// as one item, a VCD comment and a terminal can hold it: a byte outside printable ASCII, `$` and
// `\` as \xHH.
std::string settings_text(const Settings& settings);
// "KEY=VALUE", VALUE written so: how messages name a path the settings gave ("vcd=...").
std::string setting_item(std::string_view key, std::string_view value);

} // namespace sim
