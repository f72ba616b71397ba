// SPDX-License-Identifier: GPL-2.0-or-later
// Nets of the card's lines from the fixture and shorts; the level rule on each net.
#include "wiring.h"

#include <numeric>

namespace sim {

namespace {

int find(std::array<int, LINE_COUNT>& parent, int x) {
    while (parent[static_cast<size_t>(x)] != x) {
        parent[static_cast<size_t>(x)] = parent[static_cast<size_t>(parent[static_cast<size_t>(x)])];
        x = parent[static_cast<size_t>(x)];
    }
    return x;
}

void join(std::array<int, LINE_COUNT>& parent, int a, int b) {
    parent[static_cast<size_t>(find(parent, a))] = find(parent, b);
}

} // namespace

Wiring::Wiring(const Settings& settings) {
    std::array<int, LINE_COUNT> parent{};
    std::iota(parent.begin(), parent.end(), 0);
    if (settings.fixture == Fixture::Loopback) {
        for (int n = 0; n < LINES_PER_CHIP; ++n)
            join(parent, Line{0, static_cast<uint8_t>(n)}.id(),
                 loopback_partner(Line{0, static_cast<uint8_t>(n)}).id());
    }
    for (const Fault& f : settings.faults) {
        if (f.kind == FaultKind::Short) join(parent, f.line.id(), f.other.id());
        if (f.kind == FaultKind::Open) open_ |= LineBits{1} << f.line.id();
    }

    std::array<int, LINE_COUNT> root_net;
    root_net.fill(-1);
    for (int id = 0; id < LINE_COUNT; ++id) {
        const int root = find(parent, id);
        int& index = root_net[static_cast<size_t>(root)];
        if (index < 0) {
            index = static_cast<int>(nets_.size());
            nets_.emplace_back();
        }
        nets_[static_cast<size_t>(index)].members.push_back(id);
        nets_[static_cast<size_t>(index)].lines |= LineBits{1} << id;
        net_index_[static_cast<size_t>(id)] = index;
    }

    for (const Fault& f : settings.faults) {
        if (f.kind != FaultKind::Stuck0 && f.kind != FaultKind::Stuck1) continue;
        auto& stuck = nets_[static_cast<size_t>(net_index_[static_cast<size_t>(f.line.id())])].stuck;
        // A net shorted to both rails reads low: the short to ground wins, as it does on the bench.
        const bool high = f.kind == FaultKind::Stuck1;
        stuck = stuck ? (*stuck && high) : high;
    }

    for (int id = 0; id < CHIP_COUNT * PORTS_PER_CHIP; ++id) {
        const PortRef port{static_cast<uint8_t>(id / PORTS_PER_CHIP), static_cast<uint8_t>(id % PORTS_PER_CHIP)};
        set_external(port, settings.external_levels[static_cast<size_t>(id)]);
    }
}

void Wiring::set_external(PortRef port, std::optional<uint8_t> levels) {
    const int first = port.chip * LINES_PER_CHIP + port.port * 8;
    const LineBits lines = LineBits{0xFF} << first;
    external_ &= ~lines;
    external_high_ &= ~lines;
    if (levels) {
        external_ |= lines;
        external_high_ |= LineBits{*levels} << first;
    }
}

const std::vector<int>& Wiring::net_of(Line line) const {
    return nets_[static_cast<size_t>(net_index_[static_cast<size_t>(line.id())])].members;
}

LineBits Wiring::wire_levels(const Drives& drives) const {
    // A cut pin drives nothing; levels from outside come in at the connector, before any cut.
    const LineBits driving = drives.outputs & ~open_;
    const LineBits driving_low = driving & ~drives.high;
    const LineBits outside_low = external_ & ~external_high_;
    LineBits levels = 0;
    for (const Net& net : nets_) {
        bool high = true; // the pull-ups, where nothing drives
        if (net.stuck) high = *net.stuck;
        else if (net.lines & driving) high = !(net.lines & driving_low);
        else if (net.lines & external_) high = !(net.lines & outside_low);
        if (high) levels |= net.lines;
    }
    return levels;
}

} // namespace sim
