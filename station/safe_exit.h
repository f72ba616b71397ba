// SPDX-License-Identifier: GPL-2.0-or-later
// --safe-exit: nothing left driven. The card put in its reset state at every way out of a test and
// of the program.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "backend.h"

namespace station {

// The card's reset state as port writes at `base`: both 8255s in mode 0 with every port an input
// (their state after power-on, which releases every line, relay and output of the terminal boards),
// then each 8253 counter given its control word again without a count, which stops it (its OUT
// held high, as after power-on in the simulator; the square wave is the one mode the program uses).
std::vector<std::pair<uint16_t, uint8_t>> reset_writes(uint16_t base);

// Hears the program's tests and puts the card in its reset state through `bus` (the bus the program
// uses, the trace and the waveforms in front of the card, so that both show the writes): at the end
// of every test, and when the run ends, however it ends (ESC, a signal, a hang-up, a platform
// error). For the ways out that leave no run to do it (a second ending signal, a crash) it makes
// the same writes ready for the signal handlers, as far as the back end can make them
// async-signal-safe (host::signals::set_card_reset): the real card's range files, pwrite() at
// precomputed offsets; the simulated card ends with the process, its lines with it. Nothing covers
// SIGKILL or a power cut. Goes first in the run's chain (a failing record's line then leaves
// nothing driven), after the unattended loopback's diagnosis, which listens in front of it.
class SafeExit final : public machine::ServiceListener {
public:
    explicit SafeExit(machine::Bus& bus) : bus_(bus) {}
    ~SafeExit() override; // the handlers' writes taken back
    SafeExit(const SafeExit&) = delete;
    SafeExit& operator=(const SafeExit&) = delete;

    void on_test_begin(int key, uint16_t base, uint16_t switch_byte) override;
    void on_test_end() override;
    void on_run_end(const machine::RunEnding& ending) override;

private:
    // The writes; `quietly`: each tried whatever the one before it met, a refusal said by nobody
    // (the run's own platform error has been said).
    void reset(bool quietly);

    machine::Bus& bus_;
    uint16_t base_ = 0; // the base of the last test begun: 0 before any, or on a card without one
};

} // namespace station
