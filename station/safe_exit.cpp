// SPDX-License-Identifier: GPL-2.0-or-later
// --safe-exit: the card's reset writes, through the run's bus and made ready for the signal handlers.
#include "safe_exit.h"

#include "card.h"
#include "signals.h"

namespace station {
namespace {

// A write the bus refused: the message is out (or not wanted again); the next write is tried.
struct Refused {};
[[noreturn]] void refuse_quietly(int, const std::string&) { throw Refused{}; }

} // namespace

std::vector<std::pair<uint16_t, uint8_t>> reset_writes(uint16_t base) {
    const auto at = [base](uint16_t offset) { return static_cast<uint16_t>(base + offset); };
    return {{at(CW1), MODE_ALL_IN},
            {at(CW2), MODE_ALL_IN},
            {at(CNTCW), CTL_CNT0_SQUARE},
            {at(CNTCW), CTL_CNT1_SQUARE},
            {at(CNTCW), CTL_CNT2_SQUARE}};
}

SafeExit::~SafeExit() { host::signals::set_card_reset({}); }

void SafeExit::on_test_begin(int, uint16_t base, uint16_t) {
    base_ = base;
    if (base_ == 0) return;
    // The handlers' writes, made ready while the run is sane: the test drives the card from now on.
    std::vector<machine::SignalSafeWrite> ready;
    const machine::FailHandler before = machine::installed_fail_handler();
    machine::set_fail_handler(refuse_quietly);
    for (const auto& [port, value] : reset_writes(base_)) {
        try {
            if (auto w = bus_.signal_safe_write(port, value)) ready.push_back(*w);
        } catch (const Refused&) {
            // The test meets the refusal itself, and says it.
        }
    }
    machine::set_fail_handler(before);
    host::signals::set_card_reset(ready);
}

void SafeExit::on_test_end() { reset(false); }

void SafeExit::on_run_end(const machine::RunEnding& ending) {
    host::signals::set_card_reset({});
    // After a platform error (a refused port, a trace that cannot be written) that error is the
    // run's, said once: the reset is tried all the same, write by write, and says nothing more.
    reset(ending.way == machine::RunEnding::Way::Error);
}

void SafeExit::reset(bool quietly) {
    if (base_ == 0) return;
    if (!quietly) {
        for (const auto& [port, value] : reset_writes(base_)) bus_.out(port, value);
        return;
    }
    const machine::FailHandler before = machine::installed_fail_handler();
    machine::set_fail_handler(refuse_quietly);
    for (const auto& [port, value] : reset_writes(base_)) {
        try {
            bus_.out(port, value);
        } catch (const Refused&) {
            // The next one may go through.
        }
    }
    machine::set_fail_handler(before);
}

} // namespace station
