// SPDX-License-Identifier: GPL-2.0-or-later
// The diagnosis of a failing loopback: a second pass over the wires (a walking 0, and each pin whose
// 1 did not come back again at the longest settle time), and each fault named by kind and wires.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"
#include "verdict.h"
#include "vocabulary.h"

namespace station {

// One physical fault, as the loopback and the diagnostic pass show it.
struct Fault {
    // StuckLow: the wire reads 0 whatever is driven. HighOrOpen: it reads 1 whatever is driven
    // (stuck high, or cut and floating high). Short: wires joined, one level wins over the other.
    // Slow: the 1 missing at the run's settle time, there at the longest. Intermittent: the same
    // step read wrong in some passes and right in others. NoFixture: every wire reads high, the
    // fixture is missing or not seated. Unexplained: wrong reads that fit none of the above.
    using Kind = vocabulary::FaultKind;
    Kind kind = Kind::Unexplained;
    std::vector<int> pins;    // the wires, by pin, in order
    bool low_wins = true;     // Short
    uint64_t wrong_reads = 0; // Intermittent, Unexplained
    uint64_t reads = 0;       // ... of how many reads of the wire
    uint16_t settle_ms = 0;   // Slow: the settle time at which it failed
    bool operator==(const Fault&) const = default;

    // Every line of every wire: output line then input line per wire.
    std::vector<machine::Line> lines() const;
    // The text after "fault: " in the verdict, e.g. "short PA1.0->PC2.7 with PA1.1->PC2.6 (low wins)":
    // the kind and the wires, then what was seen in parentheses (a narrow column keeps what is before).
    std::string text() const;
};

// The reads of the diagnostic pass, on the second chip, as the first drove them.
struct DiagnosticReads {
    std::array<uint32_t, LOOPBACK_PINS> walking_zero{};              // at step p: every output line high but p
    std::array<std::optional<uint32_t>, LOOPBACK_PINS> at_longest{}; // pin p alone high, at 512 ms
    uint64_t steps = 0;
};

// The pins whose 1 did not come back in the loopback: the diagnosis takes them again at 512 ms.
std::vector<int> pins_to_settle_longer(const LoopbackVerdict& verdict);

// Names the faults from the loopback's verdict, with the diagnostic pass's reads already counted in
// it (LoopbackVerdict::diagnostic_read), at the run's `settle_ms`. One entry per fault, in the order
// of their first wire.
std::vector<Fault> name_faults(const LoopbackVerdict& verdict, const DiagnosticReads& reads, uint16_t settle_ms);

// Hears the unattended loopback; when it ends complete with a failing verdict, it runs the diagnostic
// pass at once, on the installed services and the test's base (so the trace and the waveforms have
// it), before anyone after it in the chain hears that the test ended. A signal or an error during
// the pass ends the run as in the test.
class LoopbackDiagnosis final : public machine::ServiceListener {
public:
    void on_test_begin(int key, uint16_t base, uint16_t switch_byte) override;
    void on_test_step(uint16_t duration_ms) override;
    void on_loop_step(const machine::LoopStep& step) override;
    void on_test_end() override;

    const LoopbackVerdict& verdict() const { return verdict_; }
    // The faults, once named: empty for a passing loopback; nothing while the loopback runs, and
    // for one that did not end complete.
    const std::optional<std::vector<Fault>>& faults() const { return faults_; }
    // The steps of the diagnostic pass so far.
    uint64_t steps() const { return reads_.steps; }

private:
    void run_pass();

    bool in_loopback_ = false;
    uint16_t base_ = 0;
    uint16_t settle_ms_ = 0;
    LoopbackVerdict verdict_;
    DiagnosticReads reads_;
    std::optional<std::vector<Fault>> faults_;
};

} // namespace station
