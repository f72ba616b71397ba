// SPDX-License-Identifier: GPL-2.0-or-later
// The wires on the card's 48 lines: the fixture that joins them, faults, and levels from outside,
// over time: faults that appear during the run, slow rises and flaky reads.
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
// drive it the same way; where nothing drives it, the pull-ups hold it high. A slow net reads low
// for its rise time after its level rises; a flaky net gives the wrong level at one read in N.
// A fault with @SECONDS is absent before then. Times are nanoseconds since the start (the card's).
class Wiring {
public:
    // What the chips drive on the 48 lines: the pins that are outputs and the level of each.
    struct Drives {
        LineBits outputs = 0;
        LineBits high = 0; // only among `outputs`
    };

    explicit Wiring(const Settings& settings);

    // What the chips drive from `now_ns` on.
    void drive(const Drives& drives, uint64_t now_ns);
    // Changes the levels driven from outside on one port's lines; nothing: detached.
    void set_external(PortRef port, std::optional<uint8_t> levels, uint64_t now_ns);

    // The level on the wire at each line's connector pin.
    LineBits wire_levels(uint64_t now_ns) const;
    // The lines of the nets that pins drive both ways while nothing holds them: the model reads
    // them low, a probe could see either.
    LineBits contested(uint64_t now_ns) const;
    // What each chip pin reads when it is an input, as a probe would see it: its wire, or high where
    // the pin is open; no flaky read.
    LineBits sensed_levels(uint64_t now_ns) const;
    // A read of `lines` by the chips: sensed_levels(), with a flaky wire's wrong level when its turn
    // comes (each call is one read of every wire among `lines`).
    LineBits sense(LineBits lines, uint64_t now_ns);
    // The lines the last sense() read wrong.
    LineBits glitched() const { return glitched_; }
    // The first time after `after_ns` at which a level changes though no drive does: a fault
    // appearing, a slow rise ending. Nothing when none is to come.
    std::optional<uint64_t> next_change_after(uint64_t after_ns) const;

private:
    struct Net {
        LineBits lines = 0;
        std::optional<bool> stuck;
    };
    // The wiring while one set of faults is present: from `from_ns` to the next phase's.
    struct Phase {
        uint64_t from_ns = 0;
        std::vector<Net> nets;
        std::array<uint8_t, LINE_COUNT> net_of{}; // index into nets
        LineBits open = 0;                        // pins cut off from their wires
    };
    struct Slow {
        Line line;
        uint64_t from_ns = 0;
        uint64_t rise_ns = 0;
        bool high = false;                // the wire's level but for the slowness, at the last change
        std::optional<uint64_t> risen_at; // when it last rose
    };
    struct Flaky {
        Line line;
        uint64_t from_ns = 0;
        uint32_t one_in = 0;
    };

    const Phase& phase(uint64_t now_ns) const;
    // The levels by the nets' rule alone, and the contested nets' lines.
    LineBits net_levels(const Phase& p, LineBits* contested) const;
    LineBits net_lines(const Phase& p, Line line) const {
        return p.nets[p.net_of[static_cast<size_t>(line.id())]].lines;
    }
    // After a change of the drives: the levels kept, the slow wires' rises noted.
    void changed(uint64_t now_ns);
    uint64_t random();

    std::vector<Phase> phases_; // by from_ns, the first from 0
    std::vector<Slow> slow_;
    std::vector<Flaky> flaky_;
    Drives drives_;
    LineBits external_ = 0;      // lines with a level from outside
    LineBits external_high_ = 0; // ... and that level, only among `external_`
    uint64_t random_state_;
    LineBits glitched_ = 0;
    // Without faults that take time the levels change only with the drives: kept from the last.
    bool timeless_ = false;
    LineBits levels_ = 0;
};

// The fixture's partner of `line`: output line n of the first chip is joined to input line 23 - n
// of the second, and back.
constexpr Line loopback_partner(Line line) {
    return Line{static_cast<uint8_t>(1 - line.chip), static_cast<uint8_t>(LINES_PER_CHIP - 1 - line.index)};
}

} // namespace sim
