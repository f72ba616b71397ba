// SPDX-License-Identifier: GPL-2.0-or-later
// The card's 48 lines as the model holds them: the names of machine/cardlines.h, and one bit a line.
#pragma once

#include <cstdint>

#include "cardlines.h"

namespace sim {

using machine::CHIP_COUNT;
using machine::Line;
using machine::LINE_COUNT;
using machine::line_name;
using machine::LINES_PER_CHIP;
using machine::parse_line;
using machine::parse_port;
using machine::port_name;
using machine::PortRef;
using machine::PORTS_PER_CHIP;

// One bit for each of the 48 lines, bit Line::id(): levels, or which lines something holds.
using LineBits = uint64_t;
constexpr LineBits CHIP_PINS_MASK = (LineBits{1} << LINES_PER_CHIP) - 1; // one chip's 24 lines

} // namespace sim
