// SPDX-License-Identifier: GPL-2.0-or-later
// Nets of the card's lines from the fixture and shorts, the level rule on each net, and the faults
// that take time.
#include "wiring.h"

#include <algorithm>
#include <numeric>

namespace sim {

namespace {

// Turns the settings' fixture and faults into phases, each a fixed grouping of the 48 lines into
// nets, and works out line levels from the phase in force at a given time. Changes to the chips'
// drive or the outside levels are stored and then passed to changed(), which refreshes the kept
// levels and notes the rises of slow wires. Queries start from the nets' rule, then add slow
// rises, open pins and flaky reads on top.
constexpr uint64_t NS_PER_US = 1'000;

// Union-find: a line that is its own parent stands for its group. Each step also points x at its
// grandparent, which shortens later searches, so even a lookup modifies `parent`.
int find(std::array<int, LINE_COUNT>& parent, int x) {
    while (parent[static_cast<size_t>(x)] != x) {
        parent[static_cast<size_t>(x)] = parent[static_cast<size_t>(parent[static_cast<size_t>(x)])];
        x = parent[static_cast<size_t>(x)];
    }
    return x;
}

// Links root to root, so whole groups merge; joining two lines already in one group changes
// nothing.
void join(std::array<int, LINE_COUNT>& parent, int a, int b) {
    parent[static_cast<size_t>(find(parent, a))] = find(parent, b);
}

bool present(const Fault& f, uint64_t at_ns) { return f.from_ns.value_or(0) <= at_ns; }

} // namespace

Wiring::Wiring(const Settings& settings) : random_state_(settings.seed) {
    // A phase begins at the start and wherever a fault appears.
    std::vector<uint64_t> starts{0};
    // The 0 put in first guarantees a phase from the start, which phase() relies on. Faults at 0,
    // 2 s and 2 s give two phases, from 0 and from 2 s.
    for (const Fault& f : settings.faults) starts.push_back(f.from_ns.value_or(0));
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());

    for (const uint64_t from : starts) {
        Phase p;
        p.from_ns = from;
        std::array<int, LINE_COUNT> parent{};
        std::iota(parent.begin(), parent.end(), 0);
        if (settings.fixture == Fixture::Loopback) {
            for (int n = 0; n < LINES_PER_CHIP; ++n) {
                const Line line{0, static_cast<uint8_t>(n)};
                join(parent, line.id(), loopback_partner(line).id());
            }
        }
        for (const Fault& f : settings.faults) {
            if (!present(f, from)) continue;
            if (f.kind == FaultKind::Short) join(parent, f.line.id(), f.other.id());
            if (f.kind == FaultKind::Open) p.open |= LineBits{1} << f.line.id();
        }
        // Maps each group's root to its index in `nets`, -1 until the group's first line is met.
        std::array<int, LINE_COUNT> root_net;
        root_net.fill(-1);
        for (int id = 0; id < LINE_COUNT; ++id) {
            int& index = root_net[static_cast<size_t>(find(parent, id))];
            if (index < 0) {
                index = static_cast<int>(p.nets.size());
                p.nets.emplace_back();
            }
            p.nets[static_cast<size_t>(index)].lines |= LineBits{1} << id;
            p.net_of[static_cast<size_t>(id)] = static_cast<uint8_t>(index);
        }
        // A separate pass, because a stuck fault holds the whole net and net_of is complete only
        // once every short has been joined.
        for (const Fault& f : settings.faults) {
            if (!present(f, from) || (f.kind != FaultKind::Stuck0 && f.kind != FaultKind::Stuck1)) continue;
            auto& stuck = p.nets[p.net_of[static_cast<size_t>(f.line.id())]].stuck;
            // A net shorted to both rails reads low: the short to ground wins, as it does on the bench.
            const bool high = f.kind == FaultKind::Stuck1;
            stuck = stuck ? (*stuck && high) : high;
        }
        phases_.push_back(std::move(p));
    }
    for (const Fault& f : settings.faults) {
        if (f.kind == FaultKind::Slow)
            slow_.push_back({f.line, f.from_ns.value_or(0), uint64_t{f.rise_us} * NS_PER_US, false, std::nullopt});
        if (f.kind == FaultKind::Flaky) flaky_.push_back({f.line, f.from_ns.value_or(0), f.one_in});
    }
    // Flaky faults don't count here: they alter what sense() returns, not the level on the wire.
    timeless_ = phases_.size() == 1 && slow_.empty();
    // Must come last, since set_external() calls changed(), which needs the phases and slow wires.
    // It also fills the first levels, and a slow wire that idles high is noted as rising at time
    // 0.
    for (int id = 0; id < CHIP_COUNT * PORTS_PER_CHIP; ++id) {
        const PortRef port{static_cast<uint8_t>(id / PORTS_PER_CHIP), static_cast<uint8_t>(id % PORTS_PER_CHIP)};
        set_external(port, settings.external_levels[static_cast<size_t>(id)], 0);
    }
}

const Wiring::Phase& Wiring::phase(uint64_t now_ns) const {
    size_t i = phases_.size() - 1;
    while (i > 0 && phases_[i].from_ns > now_ns) --i;
    return phases_[i];
}

void Wiring::drive(const Drives& drives, uint64_t now_ns) {
    drives_ = drives;
    changed(now_ns);
}

void Wiring::set_external(PortRef port, std::optional<uint8_t> levels, uint64_t now_ns) {
    const int first = port.chip * LINES_PER_CHIP + port.port * 8;
    const LineBits lines = LineBits{0xFF} << first;
    // Both masks are cleared first, so detaching leaves no stale level and `external_high_` stays
    // within `external_`.
    external_ &= ~lines;
    external_high_ &= ~lines;
    if (levels) {
        external_ |= lines;
        external_high_ |= LineBits{*levels} << first;
    }
    changed(now_ns);
}

void Wiring::changed(uint64_t now_ns) {
    if (timeless_) levels_ = net_levels(phases_.front(), nullptr);
    if (slow_.empty()) return;
    const Phase& p = phase(now_ns);
    const LineBits levels = net_levels(p, nullptr);
    for (Slow& s : slow_) {
        const bool high = (levels >> s.line.id()) & 1;
        // Only a low-to-high change restarts the rise; a wire that stays high through further
        // writes keeps its earlier time.
        if (high && !s.high) s.risen_at = now_ns;
        s.high = high;
    }
}

LineBits Wiring::net_levels(const Phase& p, LineBits* contested) const {
    // A cut pin drives nothing; levels from outside come in at the connector, before any cut.
    const LineBits driving = drives_.outputs & ~p.open;
    const LineBits driving_low = driving & ~drives_.high;
    const LineBits driving_high = driving & drives_.high;
    const LineBits outside_low = external_ & ~external_high_;
    LineBits levels = 0;
    for (const Net& net : p.nets) {
        bool high = true; // the pull-ups, where nothing drives
        if (net.stuck) high = *net.stuck;
        else if (net.lines & driving) high = !(net.lines & driving_low);
        else if (net.lines & external_) high = !(net.lines & outside_low);
        if (high) levels |= net.lines;
        if (contested && !net.stuck && (net.lines & driving_low) && (net.lines & driving_high)) *contested |= net.lines;
    }
    return levels;
}

LineBits Wiring::wire_levels(uint64_t now_ns) const {
    if (timeless_) return levels_;
    const Phase& p = phase(now_ns);
    LineBits levels = net_levels(p, nullptr);
    // The whole net is held low, not just the faulty line. A rise at 1,000 ns with a 5 us rise
    // time reads low through 5,999 ns and high from 6,000.
    for (const Slow& s : slow_) {
        // Low until the rise is over, for a rise since the fault appeared.
        if (s.high && s.risen_at && *s.risen_at >= s.from_ns && now_ns < *s.risen_at + s.rise_ns)
            levels &= ~net_lines(p, s.line);
    }
    return levels;
}

LineBits Wiring::contested(uint64_t now_ns) const {
    LineBits lines = 0;
    net_levels(phase(now_ns), &lines);
    return lines;
}

LineBits Wiring::sensed_levels(uint64_t now_ns) const { return wire_levels(now_ns) | phase(now_ns).open; }

LineBits Wiring::sense(LineBits lines, uint64_t now_ns) {
    const LineBits levels = sensed_levels(now_ns);
    // Cleared before the early return, so glitched() describes this call alone.
    glitched_ = 0;
    if (flaky_.empty()) return levels;
    for (const Flaky& f : flaky_) {
        const LineBits read = net_lines(phase(now_ns), f.line) & lines;
        if (!read || now_ns < f.from_ns) continue;
        // Each flaky fault being read takes one draw, so the outcome depends on the seed and the
        // order of reads. `one_in` must not be 0; at 1 every read is wrong. Two faults hitting one
        // net are merged, so they don't cancel out.
        if (random() % f.one_in == 0) glitched_ |= read;
    }
    return levels ^ glitched_;
}

// The comparison is strict, so passing back the returned time moves on to the next one. The time
// is a candidate: a slow wire that fell again before its rise ended is still considered, though
// its level then stays the same.
std::optional<uint64_t> Wiring::next_change_after(uint64_t after_ns) const {
    std::optional<uint64_t> next;
    auto consider = [&](uint64_t t) {
        if (t > after_ns && (!next || t < *next)) next = t;
    };
    for (const Phase& p : phases_) consider(p.from_ns);
    for (const Slow& s : slow_) {
        if (s.risen_at && *s.risen_at >= s.from_ns) consider(*s.risen_at + s.rise_ns);
        consider(s.from_ns);
    }
    return next;
}

uint64_t Wiring::random() {
    // splitmix64: a fixed sequence for each seed, so a run can be made again.
    uint64_t z = (random_state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

} // namespace sim
