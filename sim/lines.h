// SPDX-License-Identifier: GPL-2.0-or-later
// The card's 48 lines as the model holds them: the names of machine/cardlines.h, and one bit a line.
#pragma once

#include <cstdint>

#include "cardlines.h"

namespace sim {

using platform::CHIP_COUNT;
using platform::Line;
using platform::LINE_COUNT;
using platform::line_name;
using platform::LINES_PER_CHIP;
using platform::parse_line;
using platform::parse_port;
using platform::port_name;
using platform::PortRef;
using platform::PORTS_PER_CHIP;

// One bit for each of the 48 lines, bit Line::id(): levels, or which lines something holds.
using LineBits = uint64_t;
constexpr LineBits CHIP_PINS_MASK = (LineBits{1} << LINES_PER_CHIP) - 1; // one chip's 24 lines

} // namespace sim
