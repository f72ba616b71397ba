// SPDX-License-Identifier: GPL-2.0-or-later
// Names of the card's lines and ports, as the simulator's settings and the station's messages write them.
#include "cardlines.h"

#include "vocabulary.h"

namespace machine {

namespace {
constexpr char PORT_LETTERS[PORTS_PER_CHIP] = {'A', 'B', 'C'};
}

std::string port_name(PortRef port) {
    // The table lookup is unchecked, so `port.port` must be 0..2. Chips count from 0 but are
    // written from 1: chip 1, port 0 gives "PA2".
    return std::string{'P', PORT_LETTERS[port.port], static_cast<char>('1' + port.chip)};
}

std::optional<PortRef> parse_port(std::string_view text) {
    if (text.size() != 3 || text[0] != 'P') return std::nullopt;
    if (text[1] < 'A' || text[1] > 'C') return std::nullopt;
    if (text[2] != '1' && text[2] != '2') return std::nullopt;
    return PortRef{static_cast<uint8_t>(text[2] - '1'), static_cast<uint8_t>(text[1] - 'A')};
}

std::string line_name(Line line) { return std::string(vocabulary::line_name(line.id()).view()); }

std::optional<Line> parse_line(std::string_view text) {
    const int id = vocabulary::line_index(text);
    if (id < 0) return std::nullopt;
    return Line::from_id(id);
}

} // namespace machine
