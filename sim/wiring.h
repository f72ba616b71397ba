// SPDX-License-Identifier: GPL-2.0-or-later
// The wires on the card's 48 lines: the fixture that joins them, faults, and levels from outside.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "lines.h"
#include "settings.h"

namespace sim {

// Lines joined by the fixture or by a short form one net, one level. A net held by a stuck fault
// has that level. Otherwise, where chip pins drive it, it is low when any of them drives low (the
// outputs fight and the low side wins, as with TTL); where none does, levels from outside (in=)
// drive it the same way; where nothing drives it, the pull-ups hold it high.
class Wiring {
public:
    // What the chips drive on the 48 lines: the pins that are outputs and the level of each.
    struct Drives {
        LineBits outputs = 0;
        LineBits high = 0; // only among `outputs`
    };

    explicit Wiring(const Settings& settings);

    // The level on the wire at each line's connector pin.
    LineBits wire_levels(const Drives& drives) const;
    // What each chip pin reads when it is an input: its wire, or high where the pin is open.
    LineBits sensed_levels(const Drives& drives) const { return wire_levels(drives) | open_; }

    // Changes the levels driven from outside on one port's lines; nothing: detached.
    void set_external(PortRef port, std::optional<uint8_t> levels);

    // The lines that share `line`'s wire, itself included.
    const std::vector<int>& net_of(Line line) const;
    bool is_open(Line line) const { return (open_ >> line.id()) & 1; }

private:
    struct Net {
        std::vector<int> members; // line ids
        LineBits lines = 0;       // the same as bits
        std::optional<bool> stuck;
    };
    std::vector<Net> nets_;
    std::array<int, LINE_COUNT> net_index_{};
    LineBits open_ = 0;          // pins cut off from their wires
    LineBits external_ = 0;      // lines with a level from outside
    LineBits external_high_ = 0; // ... and that level, only among `external_`
};

// The fixture's partner of `line`: output line n of the first chip is joined to input line 23 - n
// of the second, and back.
constexpr Line loopback_partner(Line line) {
    return Line{static_cast<uint8_t>(1 - line.chip), static_cast<uint8_t>(LINES_PER_CHIP - 1 - line.index)};
}

} // namespace sim
