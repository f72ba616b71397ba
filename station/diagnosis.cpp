// SPDX-License-Identifier: GPL-2.0-or-later
// The diagnostic pass over the installed services, and the naming of the faults from what it and the
// loopback read.
#include "diagnosis.h"

#include <algorithm>
#include <bit>

#include "card.h"
#include "dos.h"

namespace station {
namespace {

std::vector<int> pins_of(uint32_t mask) {
    std::vector<int> pins;
    for (int p = 0; p < LOOPBACK_PINS; ++p) {
        if (mask >> p & 1) pins.push_back(p);
    }
    return pins;
}

// The groups of wires joined by a relation that holds both ways: `follows[q]` has bit p when wire q
// went with wire p. A group is kept only when each of its wires followed every other one and none
// outside it.
std::vector<uint32_t> mutual_groups(const std::array<uint32_t, LOOPBACK_PINS>& follows, uint32_t candidates) {
    // Each group grows from its lowest wire not yet placed, and a link counts only when both wires
    // followed each other.
    std::vector<uint32_t> groups;
    uint32_t placed = 0;
    for (int q = 0; q < LOOPBACK_PINS; ++q) {
        const uint32_t bit = uint32_t{1} << q;
        if (!(candidates & bit) || (placed & bit)) continue;
        uint32_t group = bit;
        // A sweep can add a wire numbered below the one being looked at, whose own links are then
        // seen only in the next sweep, so sweeping goes on until nothing is added.
        for (bool grew = true; grew;) {
            grew = false;
            for (int a = 0; a < LOOPBACK_PINS; ++a) {
                if (!(group >> a & 1)) continue;
                for (int b = 0; b < LOOPBACK_PINS; ++b) {
                    const uint32_t b_bit = uint32_t{1} << b;
                    if ((group & b_bit) || !(candidates & b_bit)) continue;
                    if ((follows[static_cast<size_t>(a)] & b_bit) && (follows[static_cast<size_t>(b)] >> a & 1)) {
                        group |= b_bit;
                        grew = true;
                    }
                }
            }
        }
        // Wires of a group that is rejected below are marked as placed too, so they cannot come
        // back as a smaller group.
        placed |= group;
        // A lone wire that followed none would pass the test below, as both sides would be 0, yet
        // a short needs two wires.
        if (std::popcount(group) < 2) continue;
        bool whole = true;
        for (int a = 0; a < LOOPBACK_PINS; ++a) {
            // The match must be exact. If 0 and 5 follow each other, and 5 and 3 do, but 0 and 3
            // do not, the group grows to 0, 3 and 5; wire 0 followed only 5 where 3 and 5 are
            // needed, so the group is dropped.
            if (group >> a & 1) whole = whole && follows[static_cast<size_t>(a)] == (group & ~(uint32_t{1} << a));
        }
        if (whole) groups.push_back(group);
    }
    return groups;
}

// Port A takes bits 0 to 7, port B bits 8 to 15 and port C bits 16 to 23: 0x020100 writes 0 to
// PA1, 1 to PB1 and 2 to PC1.
void write_outputs(uint16_t base, uint32_t lines) {
    outportb(static_cast<uint16_t>(base + PA1), static_cast<uint8_t>(lines & 0xFF));
    outportb(static_cast<uint16_t>(base + PB1), static_cast<uint8_t>(lines >> 8 & 0xFF));
    outportb(static_cast<uint16_t>(base + PC1), static_cast<uint8_t>(lines >> 16 & 0xFF));
}

uint32_t read_inputs(uint16_t base) {
    // Separate statements fix the port order A, B, C; inside one expression the compiler could
    // order the reads freely.
    const uint32_t a = inportb(static_cast<uint16_t>(base + PA2));
    const uint32_t b = inportb(static_cast<uint16_t>(base + PB2));
    const uint32_t c = inportb(static_cast<uint16_t>(base + PC2));
    return c << 16 | b << 8 | a;
}

} // namespace

std::vector<machine::Line> Fault::lines() const {
    std::vector<machine::Line> lines;
    for (int p : pins) {
        lines.push_back(output_line(p));
        lines.push_back(input_line(p));
    }
    return lines;
}

std::string Fault::text() const {
    std::string wires;
    for (size_t i = 0; i < pins.size(); ++i) wires += (i ? " with " : "") + wire_name(pins[i], "->");
    const std::string kind(vocabulary::fault_kind_name(this->kind));
    const std::string of_reads = std::to_string(wrong_reads) + " of " + std::to_string(reads) + " reads wrong";
    switch (this->kind) {
    case Kind::StuckLow: return kind + " " + wires + " (reads low whatever is driven)";
    case Kind::HighOrOpen:
        return kind + " " + wires + " (reads high whatever is driven: stuck high, or open at either end)";
    case Kind::Short: return kind + " " + wires + (low_wins ? " (low wins)" : " (high wins)");
    case Kind::Slow:
        return kind + " " + wires + " (the 1 missing at " + std::to_string(settle_ms) + " ms, there at " +
               std::to_string(MAX_DURATION_MS) + " ms)";
    case Kind::Intermittent: return kind + " " + wires + " (" + of_reads + ")";
    case Kind::NoFixture: return kind + " (every wire reads high: the loopback fixture is missing or not seated)";
    case Kind::Unexplained: return kind + " " + wires + " (" + of_reads + ", in no pattern of a known fault)";
    }
    return kind;
}

std::vector<int> pins_to_settle_longer(const LoopbackVerdict& verdict) {
    std::vector<int> pins;
    for (int p = 0; p < LOOPBACK_PINS; ++p) {
        if (verdict.pin(p).one_missing) pins.push_back(p);
    }
    return pins;
}

namespace {

// The wires that read wrong at least once, by pin.
uint32_t wrong_wires(const LoopbackVerdict& verdict) {
    uint32_t wrong = 0;
    for (int q = 0; q < LOOPBACK_PINS; ++q) {
        if (verdict.wire(q).wrong() > 0) wrong |= uint32_t{1} << q;
    }
    return wrong;
}

// The wires of `wrong` that, from their first wrong read on, read only one level: held low, or held
// high (or cut off, floating high).
struct Stuck {
    uint32_t low = 0, high = 0;
};
Stuck stuck_wires(const LoopbackVerdict& verdict, uint32_t wrong) {
    Stuck stuck;
    for (int q : pins_of(wrong)) {
        const LoopbackVerdict::Wire& w = verdict.wire(q);
        if (!w.read_high_since_wrong && w.low_when_driven_high > 0) stuck.low |= uint32_t{1} << q;
        if (!w.read_low_since_wrong && w.high_when_driven_low > 0) stuck.high |= uint32_t{1} << q;
    }
    return stuck;
}

// The shorts among `candidates`, each a group of wires and whether low wins. Low wins: in the
// walking 0 each wire of the group read 0 exactly at the steps of the others. High wins: in the
// loopback each read an extra 1 exactly at the steps of the others.
std::vector<std::pair<uint32_t, bool>> shorts_among(const LoopbackVerdict& verdict, const DiagnosticReads& reads,
                                                    uint32_t candidates) {
    std::array<uint32_t, LOOPBACK_PINS> low_follows{}, high_follows{};
    for (int q : pins_of(candidates)) {
        const LoopbackVerdict::Wire& w = verdict.wire(q);
        if (w.recovered) continue; // a wire that reads wrong by chance follows no other
        if (w.high_when_driven_low == 0) {
            for (int p = 0; p < LOOPBACK_PINS; ++p) {
                if (p != q && !(reads.walking_zero[static_cast<size_t>(p)] & input_bit(q)))
                    low_follows[static_cast<size_t>(q)] |= uint32_t{1} << p;
            }
        }
        if (w.low_when_driven_high == 0) high_follows[static_cast<size_t>(q)] = w.extra_at;
    }
    std::vector<std::pair<uint32_t, bool>> shorts;
    for (uint32_t g : mutual_groups(low_follows, candidates)) shorts.emplace_back(g, true);
    uint32_t shorted = 0;
    for (const auto& [g, low] : shorts) shorted |= g;
    for (uint32_t g : mutual_groups(high_follows, candidates & ~shorted)) shorts.emplace_back(g, false);
    return shorts;
}

// The fault of wrong wire `q`, of those the stuck wires and the shorts do not explain: slow where
// the 1 came back at the longest settle time, else intermittent (the same step read wrong and then
// right again, or the loopback read it right throughout) or unexplained.
Fault wire_fault(const LoopbackVerdict& verdict, const DiagnosticReads& reads, int q, uint16_t settle_ms) {
    const LoopbackVerdict::Wire& w = verdict.wire(q);
    Fault f;
    f.pins = {q};
    const auto& longest = reads.at_longest[static_cast<size_t>(q)];
    if (!w.recovered && w.high_when_driven_low == 0 && longest && (*longest & input_bit(q))) {
        f.kind = Fault::Kind::Slow;
        f.settle_ms = settle_ms;
        return f;
    }
    const bool intermittent = w.recovered || w.wrong_at == 0;
    f.kind = intermittent ? Fault::Kind::Intermittent : Fault::Kind::Unexplained;
    f.wrong_reads = w.wrong();
    f.reads = w.reads;
    return f;
}

} // namespace

std::vector<Fault> name_faults(const LoopbackVerdict& verdict, const DiagnosticReads& reads, uint16_t settle_ms) {
    std::vector<Fault> faults;
    uint32_t wrong = wrong_wires(verdict);
    auto add = [&](Fault::Kind kind, uint32_t mask) -> Fault& {
        Fault f;
        f.kind = kind;
        f.pins = pins_of(mask);
        faults.push_back(std::move(f));
        wrong &= ~mask;
        return faults.back();
    };

    const Stuck stuck = stuck_wires(verdict, wrong);
    if (stuck.high == ALL_LINES) {
        add(Fault::Kind::NoFixture, ALL_LINES).pins.clear();
        return faults;
    }
    const std::vector<std::pair<uint32_t, bool>> shorts =
        shorts_among(verdict, reads, wrong & ~stuck.low & ~stuck.high);

    // In the order of their first wire, each wire's fault once.
    for (int q = 0; q < LOOPBACK_PINS; ++q) {
        const uint32_t bit = uint32_t{1} << q;
        if (!(wrong & bit)) continue;
        if (stuck.low & bit) {
            add(Fault::Kind::StuckLow, bit);
        } else if (stuck.high & bit) {
            add(Fault::Kind::HighOrOpen, bit);
        } else if (const auto group =
                       std::find_if(shorts.begin(), shorts.end(), [&](const auto& g) { return g.first & bit; });
                   group != shorts.end()) {
            add(Fault::Kind::Short, group->first).low_wins = group->second;
        } else {
            faults.push_back(wire_fault(verdict, reads, q, settle_ms));
            wrong &= ~bit;
        }
    }
    return faults;
}

void LoopbackDiagnosis::on_test_begin(int key, uint16_t base, uint16_t) {
    in_loopback_ = key == vocabulary::LOOPBACK_KEY;
    if (!in_loopback_) return;
    base_ = base;
    verdict_ = LoopbackVerdict{};
    reads_ = DiagnosticReads{};
    faults_.reset();
}

void LoopbackDiagnosis::on_test_step(uint16_t duration_ms) {
    // The operator can change the speed during a run, so the value kept is that of the latest
    // step, and the diagnostic pass uses it.
    if (in_loopback_) settle_ms_ = duration_ms;
}

void LoopbackDiagnosis::on_loop_step(const machine::LoopStep& step) {
    if (in_loopback_) verdict_.step(step);
}

void LoopbackDiagnosis::on_test_end() {
    if (!in_loopback_) return;
    in_loopback_ = false;
    // A run left early keeps faults_ unset, meaning no diagnosis; a complete run without failures
    // sets an empty list, meaning no fault found.
    if (!verdict_.complete() || base_ == 0) return;
    if (verdict_.failed() == 0) {
        faults_.emplace();
        return;
    }
    run_pass();
}

void LoopbackDiagnosis::run_pass() {
    outportb(static_cast<uint16_t>(base_ + CW1), MODE_ALL_OUT);
    outportb(static_cast<uint16_t>(base_ + CW2), MODE_ALL_IN);
    // The walking 0, at the run's own settle time.
    for (int p = 0; p < LOOPBACK_PINS; ++p) {
        const uint32_t output = ALL_LINES & ~output_bit(p);
        write_outputs(base_, output);
        delay(settle_ms_);
        const uint32_t input = read_inputs(base_);
        verdict_.diagnostic_read(output, input);
        reads_.walking_zero[static_cast<size_t>(p)] = input;
        ++reads_.steps;
    }
    // Each pin whose 1 did not come back, risen from 0 again and given the longest settle time.
    for (int p : pins_to_settle_longer(verdict_)) {
        write_outputs(base_, 0);
        write_outputs(base_, output_bit(p));
        delay(MAX_DURATION_MS);
        const uint32_t input = read_inputs(base_);
        verdict_.diagnostic_read(output_bit(p), input);
        reads_.at_longest[static_cast<size_t>(p)] = input;
        ++reads_.steps;
    }
    faults_ = name_faults(verdict_, reads_, settle_ms_);
}

} // namespace station
