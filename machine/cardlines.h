// SPDX-License-Identifier: GPL-2.0-or-later
// The card's 48 digital lines: how they are numbered and named (PA1.0 ... PC2.7), for the back end
// that drives them and the station that names them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vocabulary.h"

namespace machine {

constexpr int CHIP_COUNT = 2;      // two 8255 chips
constexpr int LINES_PER_CHIP = 24; // ports A, B and C, eight lines each
constexpr int LINE_COUNT = CHIP_COUNT * LINES_PER_CHIP;
static_assert(LINES_PER_CHIP == vocabulary::LINES_PER_CHIP && LINE_COUNT == vocabulary::CONNECTOR_LINES);
constexpr int PORTS_PER_CHIP = 3; // A, B, C

// One line of one 8255: index 0-7 is port A bit 0-7, 8-15 port B, 16-23 port C.
struct Line {
    uint8_t chip = 0;  // 0: the first 8255 (PA1 ...), 1: the second (PA2 ...)
    uint8_t index = 0; // 0..23

    constexpr int id() const { return chip * LINES_PER_CHIP + index; } // 0..47
    static constexpr Line from_id(int id) {
        return Line{static_cast<uint8_t>(id / LINES_PER_CHIP), static_cast<uint8_t>(id % LINES_PER_CHIP)};
    }
    constexpr int port() const { return index / 8; } // 0 A, 1 B, 2 C
    constexpr int bit() const { return index % 8; }
    bool operator==(const Line&) const = default;
};

// One 8-line port: PA1 ... PC2.
struct PortRef {
    uint8_t chip = 0;                                                 // 0 or 1
    uint8_t port = 0;                                                 // 0 A, 1 B, 2 C
    constexpr int id() const { return chip * PORTS_PER_CHIP + port; } // 0..5: PA1 PB1 PC1 PA2 PB2 PC2
    bool operator==(const PortRef&) const = default;
};

// "PB2.3" for chip 1, index 11.
std::string line_name(Line line);
// The inverse of line_name; exactly that form, upper case.
std::optional<Line> parse_line(std::string_view text);

// "PC1" for chip 0, port 2.
std::string port_name(PortRef port);
std::optional<PortRef> parse_port(std::string_view text);

} // namespace machine
