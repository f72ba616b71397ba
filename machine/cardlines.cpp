// SPDX-License-Identifier: GPL-2.0-or-later
// Names of the card's lines and ports, as the simulator's settings and the station's messages write them.
#include "cardlines.h"

namespace machine {

namespace {
constexpr char PORT_LETTERS[PORTS_PER_CHIP] = {'A', 'B', 'C'};
}

std::string port_name(PortRef port) {
    return std::string{'P', PORT_LETTERS[port.port], static_cast<char>('1' + port.chip)};
}

std::optional<PortRef> parse_port(std::string_view text) {
    if (text.size() != 3 || text[0] != 'P') return std::nullopt;
    if (text[1] < 'A' || text[1] > 'C') return std::nullopt;
    if (text[2] != '1' && text[2] != '2') return std::nullopt;
    return PortRef{static_cast<uint8_t>(text[2] - '1'), static_cast<uint8_t>(text[1] - 'A')};
}

std::string line_name(Line line) {
    PortRef port{line.chip, static_cast<uint8_t>(line.port())};
    return port_name(port) + '.' + static_cast<char>('0' + line.bit());
}

std::optional<Line> parse_line(std::string_view text) {
    if (text.size() != 5 || text[3] != '.') return std::nullopt;
    auto port = parse_port(text.substr(0, 3));
    if (!port || text[4] < '0' || text[4] > '7') return std::nullopt;
    return Line{port->chip, static_cast<uint8_t>(port->port * 8 + (text[4] - '0'))};
}

} // namespace machine
