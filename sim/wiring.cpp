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
        for (int n = 0; n < LINES_PER_CHIP; ++n) join(parent, Line{0, static_cast<uint8_t>(n)}.id(), loopback_partner(Line{0, static_cast<uint8_t>(n)}).id());
    }
    for (const Fault& f : settings.faults) {
        if (f.kind == FaultKind::Short) join(parent, f.line.id(), f.other.id());
        if (f.kind == FaultKind::Open) open_[static_cast<size_t>(f.line.id())] = true;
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
    for (int bit = 0; bit < 8; ++bit) {
        auto& slot = external_[static_cast<size_t>(port.id() * 8 + bit)];
        if (levels) slot = ((*levels >> bit) & 1) != 0;
        else slot.reset();
    }
}

const std::vector<int>& Wiring::net_of(Line line) const {
    return nets_[static_cast<size_t>(net_index_[static_cast<size_t>(line.id())])].members;
}

bool Wiring::wire_level(Line line, const Drive& drive) const {
    const Net& net = nets_[static_cast<size_t>(net_index_[static_cast<size_t>(line.id())])];
    if (net.stuck) return *net.stuck;
    bool driven = false;
    bool low = false;
    for (int id : net.members) {
        if (open_[static_cast<size_t>(id)]) continue;
        if (auto level = drive(Line::from_id(id))) {
            driven = true;
            low = low || !*level;
        }
    }
    if (driven) return !low;
    for (int id : net.members) {
        if (const auto& level = external_[static_cast<size_t>(id)]) {
            driven = true;
            low = low || !*level;
        }
    }
    return !(driven && low);
}

bool Wiring::sensed(Line line, const Drive& drive) const {
    if (open_[static_cast<size_t>(line.id())]) return true;
    return wire_level(line, drive);
}

} // namespace sim
