// The wires on the card's 48 lines: the fixture that joins them, faults, and levels from outside.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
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
    // What a chip drives on a line: nothing when that line is an input of its chip.
    using Drive = std::function<std::optional<bool>(Line)>;

    explicit Wiring(const Settings& settings);

    // The level on the wire at `line`'s connector pin.
    bool wire_level(Line line, const Drive& drive) const;
    // What the chip reads on `line` when it is an input: the wire, or high when the pin is open.
    bool sensed(Line line, const Drive& drive) const;

    // Changes the levels driven from outside on one port's lines; nothing: detached.
    void set_external(PortRef port, std::optional<uint8_t> levels);

    // The lines that share `line`'s wire, itself included.
    const std::vector<int>& net_of(Line line) const;
    bool is_open(Line line) const { return open_[static_cast<size_t>(line.id())]; }

private:
    struct Net {
        std::vector<int> members; // line ids
        std::optional<bool> stuck;
    };
    std::vector<Net> nets_;
    std::array<int, LINE_COUNT> net_index_{};
    std::array<bool, LINE_COUNT> open_{};
    std::array<std::optional<bool>, LINE_COUNT> external_{};
};

// The fixture's partner of `line`: output line n of the first chip is joined to input line 23 - n
// of the second, and back.
constexpr Line loopback_partner(Line line) {
    return Line{static_cast<uint8_t>(1 - line.chip), static_cast<uint8_t>(LINES_PER_CHIP - 1 - line.index)};
}

} // namespace sim
