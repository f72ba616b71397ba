// SPDX-License-Identifier: GPL-2.0-or-later
// The unattended loopback: the operator's keys, the verdict of the steps, and a run with no terminal.
#include "unattended.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "clock.h"
#include "messages.h"
#include "record.h"
#include "run.h"
#include "signals.h"
#include "terminal.h"
#include "utf8.h"
#include "verdict_question.h"

namespace station {
namespace {

// Runs the loopback with scripted keys and turns its end into a status, text lines and a large
// verdict. LoopbackOperator supplies the keys and follows the test through the begin and end
// notifications, while LoopbackWatch hears the same run for the diagnosis and the progress line.
// run_loopback_card joins both to a runner and, once the program has returned, passes what they
// gathered to loopback_outcome, whose result feeds verdict_lines and big_verdict. run_loopback
// adds the terminal-free runner and the output.
constexpr int KEY_ESC_CODE = 27;

void report(const std::string& message) { host::print_message(message); }

} // namespace

// ---- the operator -----------------------------------------------------------------------------

LoopbackOperator::LoopbackOperator(uint16_t duration_ms) {
    // At most one of the two loops adds keys, one per halving or doubling. From a start of 64 ms,
    // a duration of 16 gives two '+' (64, 32) and 512 gives three '-' (64, 128, 256); 64 itself
    // gives none. The MIN and MAX bounds end the loops for a duration outside the range.
    for (unsigned ms = LOOPBACK_START_MS; ms > duration_ms && ms > MIN_DURATION_MS; ms /= 2) speed_keys_.push_back('+');
    for (unsigned ms = LOOPBACK_START_MS; ms < duration_ms && ms < MAX_DURATION_MS; ms *= 2) speed_keys_.push_back('-');
}

bool LoopbackOperator::available() {
    if (state_ != State::InTest) return false;
    // Asking again before a read announces the same key: the index moves in read, not here.
    if (!key_waiting_ && next_speed_key_ < speed_keys_.size()) key_waiting_ = true;
    return key_waiting_;
}

int LoopbackOperator::read() {
    switch (state_) {
    // Starting lasts until on_test_begin confirms the test. Should the menu read again before
    // that, the operator gives ESC instead of choosing the test a second time.
    case State::Menu: state_ = State::Starting; return START_KEY;
    case State::InTest:
        if (key_waiting_) {
            key_waiting_ = false;
            return speed_keys_[next_speed_key_++];
        }
        // No key was announced, so the program is holding for one. Speed keys still left in the
        // list are not spent on the hold.
        return GO_ON_KEY;
    case State::Starting: // the menu took no test for the key: nothing more to give it
    case State::Ended:
    case State::Done: break;
    }
    // Also reached from Starting, so finished() can be true with no test run; loopback_outcome
    // tells that case by its zero steps.
    state_ = State::Done;
    return KEY_ESC_CODE;
}

void LoopbackOperator::on_test_begin(int key, uint16_t, uint16_t) {
    if (state_ == State::Starting && key == START_KEY) state_ = State::InTest;
}

void LoopbackOperator::on_test_end() {
    if (state_ == State::InTest) state_ = State::Ended;
}

} // namespace station

namespace station {

LoopbackWatch::LoopbackWatch(int progress_fd) : progress_(progress_fd) {}

void LoopbackWatch::on_test_begin(int key, uint16_t base, uint16_t switch_byte) {
    diagnosis_.on_test_begin(key, base, switch_byte);
}

void LoopbackWatch::on_test_step(uint16_t duration_ms) { diagnosis_.on_test_step(duration_ms); }

void LoopbackWatch::on_test_end() {
    // The progress line comes off before a diagnostic pass, which shows none.
    if (verdict().failed() > 0) clear_progress();
    diagnosis_.on_test_end();
}

void LoopbackWatch::on_loop_step(const machine::LoopStep& s) {
    // The diagnosis gets every step, before the return below that drops steps with no progress to
    // show.
    diagnosis_.on_loop_step(s);
    if (!progress_.shown_anywhere() || s.pass == shown_pass_) return;
    shown_pass_ = s.pass;
    char line[64];
    // Two ints at their longest still fit in 64 characters, so n stays below the buffer size and
    // the view below covers just what was written.
    const int n = std::snprintf(line, sizeof line, "loopback: pass %3d of %d", s.pass, LOOPBACK_PASSES);
    if (n > 0) progress_.show(std::string_view(line, static_cast<size_t>(n)));
}

void LoopbackWatch::clear_progress() {
    progress_.clear();
    // Zero stands for no pass shown, so that a later step draws the line again even if its pass
    // number is the one just cleared.
    shown_pass_ = 0;
}

std::string failing_pins_line(const LoopbackVerdict& tally, bool recorded) {
    return tally.pins_summary() + "; every pin in " + (recorded ? "the record" : "the verdict line");
}

LoopbackOutcome loopback_outcome(const machine::RunEnding& ran, const LoopbackOperator& op,
                                 const LoopbackDiagnosis& diagnosis, const std::optional<std::string>& unrecorded,
                                 bool recorded) {
    const LoopbackVerdict& tally = diagnosis.verdict();
    LoopbackOutcome o;
    o.status = ran.status;
    o.line = tally.summary();
    if (tally.failed() > 0) {
        o.short_line = failing_pins_line(tally, recorded);
    }
    std::string suffix;
    if (o.status == machine::EXIT_CARD_MISSING) {
        o.line = "NO CARD, the card was not found";
    } else if (o.status == 0 && op.finished() && tally.steps() == 0) {
        report("the card was found without an I/O base (address 0000): the loopback cannot run");
        o.line = "NOT RUN, the card has no I/O base";
        o.status = machine::EXIT_PLATFORM_ERROR;
    } else if (o.status == 0 && op.finished()) {
        // A failed step decides the verdict even when the test is incomplete; without one, an
        // incomplete test is a platform error and not a pass.
        o.status = tally.failed()     ? machine::EXIT_LOOPBACK_FAILED
                   : tally.complete() ? machine::EXIT_OK
                                      : machine::EXIT_PLATFORM_ERROR;
    } else if (o.status == 0) {
        o.status = machine::EXIT_PLATFORM_ERROR; // the program ended without the menu's ESC
    } else if (ran.way == machine::RunEnding::Way::Error && op.test_over() && !ran.message.empty()) {
        // The verdict stands; what failed after it (the record's line, written as the test returns) is said.
        suffix = "; after the test: " + ran.message;
    } else if (ran.way == machine::RunEnding::Way::HangUp) {
        // Asked before the test for a status above 128, so that a hang-up is named as such and not
        // as a signal.
        suffix = ", ended by a hang-up";
    } else if (o.status > 128) {
        suffix = ", ended by a signal";
    } else {
        suffix = ", ended by a platform error";
    }
    // Taken from the status and not from the tally: a run with wrong pins that was cut short by a
    // signal is not marked failed and gets no fault lines.
    o.failed = o.status == machine::EXIT_LOOPBACK_FAILED;
    const auto& faults = diagnosis.faults();
    // The missing fixture must be the sole fault; beside any other the card stays failed. The
    // failed flag remains set here, so verdict_lines still prints the fault.
    if (o.failed && faults && faults->size() == 1 && faults->front().kind == Fault::Kind::NoFixture) {
        o.not_tested = true;
        o.status = machine::EXIT_NOT_TESTED;
        o.short_line = NO_FIXTURE_LINE;
    }
    if (unrecorded) {
        suffix += "; at the end: " + *unrecorded;
        // A verdict that could not be recorded must not count as a result: a pass with status 0
        // ends as a platform error. A signal's status, such as 130, is kept.
        if (o.status <= 128) o.status = machine::EXIT_PLATFORM_ERROR;
    }
    // Filled before the suffix is added to either line; done after, the suffix would appear twice
    // in the short line.
    if (o.short_line.empty()) o.short_line = "loopback: " + o.line;
    o.line += suffix;
    o.short_line += suffix;
    return o;
}

std::vector<std::string> verdict_lines(const LoopbackOutcome& outcome, const LoopbackDiagnosis& diagnosis) {
    std::vector<std::string> lines{"loopback: " + text::printable(outcome.line)};
    if (outcome.failed && diagnosis.faults()) {
        for (const Fault& f : *diagnosis.faults()) lines.push_back("fault: " + f.text());
    }
    return lines;
}

BigVerdict big_verdict(const LoopbackOutcome& outcome, const LoopbackDiagnosis& diagnosis,
                       const std::optional<std::string>& serial, bool typed) {
    BigVerdict big;
    // The word follows the final status, so a pass that could not be recorded shows as Fail. A
    // missing fixture is told by its flag, because its status may have been replaced.
    big.word = outcome.status == machine::EXIT_OK ? BigVerdict::Word::Pass
               : outcome.not_tested               ? BigVerdict::Word::CheckFixture
                                                  : BigVerdict::Word::Fail;
    big.serial = serial;
    if (outcome.failed && diagnosis.faults()) {
        for (const Fault& f : *diagnosis.faults()) big.details.push_back("fault: " + f.text());
    }
    if (outcome.not_tested) {
        big.details.emplace_back(CHECK_THE_FIXTURE);
    }
    big.summary = outcome.short_line;
    if (typed) big.notes.push_back(TYPED_DURING_THE_TEST);
    return big;
}

bool write_verdict_lines(const std::vector<std::string>& lines) {
    bool written = true;
    // printf stands left of && so that the remaining lines are still tried after one has failed.
    for (const std::string& l : lines) written = std::printf("%s\n", l.c_str()) >= 0 && written;
    // printf may merely fill the buffer, so an error such as a full disk can first show at the
    // flush.
    if (written && std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    report(std::string("cannot write the verdict to standard output: ") + std::strerror(errno));
    return false;
}

LoopbackCard run_loopback_card(machine::ServiceListener* listener, uint16_t duration_ms, const LoopbackRunner& runner,
                               Record* record, const std::optional<std::string>& serial) {
    LoopbackOperator op(duration_ms);
    LoopbackWatch watch(STDERR_FILENO);
    // The record is given a pointer into the local watch, which is why it is taken back right
    // after the run.
    if (record) record->diagnosed_by(&watch.diagnosis());
    // The watch before the listener, so that the record hears the end of the test once the
    // diagnosis is done.
    machine::ListenerChain listeners{&op, &watch, listener};
    bool typed = false;
    const int told = runner(&listeners, op, typed);
    if (record) record->diagnosed_by(nullptr);
    watch.clear_progress();
    // The run's own status, and apart from it a record that could not take the run's line (the
    // status then 2 where the run's was not, its message already out).
    const machine::RunEnding& ran = watch.ending();
    std::optional<std::string> unrecorded;
    // The runner's status differs from the one the watch heard at the run's end when something
    // failed after that end.
    if (told != ran.status) unrecorded = host::failure_message().value_or("the run's account could not be kept");

    LoopbackCard card;
    card.outcome = loopback_outcome(ran, op, watch.diagnosis(), unrecorded, record != nullptr);
    card.lines = verdict_lines(card.outcome, watch.diagnosis());
    card.big = big_verdict(card.outcome, watch.diagnosis(), serial, typed);
    card.interrupted = ran.way == machine::RunEnding::Way::Signal || ran.way == machine::RunEnding::Way::HangUp;
    return card;
}

int run_loopback(machine::Bus& bus, machine::ServiceListener* listener, uint16_t duration_ms, int (*program)(void),
                 machine::Clock* clock, const LoopbackVerdictScreen* screen, Record* record) {
    const LoopbackRunner runner = [&](machine::ServiceListener* listeners, machine::KeySource& keys, bool& typed) {
        // Held for the length of the program's run; typed is copied out before held is destroyed
        // at the return.
        host::HeldInput held{STDIN_FILENO};
        const int status = host::run_without_terminal(bus, listeners, keys, program, clock, &held);
        typed = held.typed;
        return status;
    };
    LoopbackCard card =
        run_loopback_card(listener, duration_ms, runner, record, screen ? screen->serial : std::nullopt);
    // The verdict lines go out before the large verdict, which may wait for a key, so a reader of
    // standard output is not kept waiting.
    if (!write_verdict_lines(card.lines)) card.outcome.status = machine::EXIT_PLATFORM_ERROR;
    if (screen && screen->shown && !card.interrupted) show_loopback_verdict(card.big, card.lines, screen->wait);
    return card.outcome.status;
}

} // namespace station
