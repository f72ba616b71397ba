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
//   in=PORT:HH                 levels driven from outside on a port's lines (one item per port)
//   clock=HZ                   the 8253 input clock, decimal, 1 to 10000000
// Every key but fault and in may appear once. LINE is PA1.0 ... PC2.7, PORT is PA1 ... PC2.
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
using platform::pcibios::BAR_COUNT;
using platform::pcibios::Location;

enum class Fixture { Loopback, None };

enum class FaultKind {
    Stuck0, // the wire is held low
    Stuck1, // the wire is held high
    Open,   // the chip's pin is cut off from its wire: it drives nothing and reads high
    Short,  // two wires are joined
};

struct Fault {
    FaultKind kind = FaultKind::Stuck0;
    Line line;
    Line other; // Short only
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
    bool operator==(const Settings&) const = default;
};

// Parses VANTROK_SIM. On a bad item returns nothing and sets `error` to a message that names the
// item and gives its valid forms. Empty text gives the defaults.
std::optional<Settings> parse_settings(std::string_view text, std::string& error);

} // namespace sim
