// SPDX-License-Identifier: GPL-2.0-or-later
// The loopback test with nobody at the keyboard: an operator who gives the keys an operator would,
// the verdict gathered from the test's steps, and a run that needs no terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"
#include "diagnosis.h"
#include "terminal.h"
#include "testplan.h"
#include "verdict_question.h"
#include "vocabulary.h"

namespace station {

// The keys an operator gives the loopback test from the menu, so that it runs to its end at a
// chosen speed without waiting: '1' at the menu; the speed keys typed ahead, one taken at each of
// the first steps ('+' from 64 ms down, '-' up), as the test takes a waiting key once per step;
// Enter at every Error hold and at the closing prompt; ESC at the menu it returns to.
//
// Where the program is it learns from the program's own account of its tests, the service calls
// the record hears: inside the test every read that no waiting key announced is an Error hold or
// the closing prompt; once the test has ended, the read is the menu's.
class LoopbackOperator final : public machine::KeySource, public machine::ServiceListener {
public:
    static constexpr int GO_ON_KEY = '\r';
    static constexpr int START_KEY = vocabulary::LOOPBACK_KEY;

    explicit LoopbackOperator(uint16_t duration_ms);

    bool available() override;
    int read() override;
    void on_test_begin(int key, uint16_t base, uint16_t switch_byte) override;
    void on_test_end() override;

    // The speed keys given at the start: '+' or '-', as many as reach the duration.
    const std::vector<int>& speed_keys() const { return speed_keys_; }
    // ESC was given at the menu after the test.
    bool finished() const { return state_ == State::Done; }
    // The test has returned to the menu.
    bool test_over() const { return state_ == State::Ended || state_ == State::Done; }

private:
    enum class State { Menu, Starting, InTest, Ended, Done };

    std::vector<int> speed_keys_;
    size_t next_speed_key_ = 0;
    bool key_waiting_ = false; // available() said yes; the next read takes the speed key
    State state_ = State::Menu;
};

} // namespace station

namespace station {

class Record;

// Hears the loopback's steps for the verdict, the diagnosis and the progress line.
class LoopbackWatch final : public machine::ServiceListener {
public:
    // `progress_fd` gets "loopback: pass N of 100" as the passes go by when it is a terminal.
    explicit LoopbackWatch(int progress_fd);

    void on_test_begin(int key, uint16_t base, uint16_t switch_byte) override;
    void on_test_step(uint16_t duration_ms) override;
    void on_loop_step(const machine::LoopStep& s) override;
    void on_test_end() override;
    void on_run_end(const machine::RunEnding& ending) override { ending_ = ending; }

    const LoopbackVerdict& verdict() const { return diagnosis_.verdict(); }
    // The verdict's faults, once the loopback has ended complete (see LoopbackDiagnosis).
    const LoopbackDiagnosis& diagnosis() const { return diagnosis_; }
    // How the run ended, once it has.
    const machine::RunEnding& ending() const { return ending_; }
    // Takes the progress line off the terminal, before the verdict line goes out.
    void clear_progress();

private:
    host::ProgressLine progress_;
    LoopbackDiagnosis diagnosis_;
    int shown_pass_ = 0;
    machine::RunEnding ending_;
};

// What a loopback's run comes to: its status and the verdict line after "loopback: ".
struct LoopbackOutcome {
    int status = machine::EXIT_PLATFORM_ERROR;
    std::string line; // "PASS 2400 steps", "FAIL 100 of 2400 steps, pin 12 (...)", "NO CARD, ..."
    // The same for the large verdict, whole: "loopback: PASS 2400 steps", or a failing run's pins
    // counted, not named ("23 of 24 pins wrong in 2300 of 2400 steps; every pin in the record").
    std::string short_line;
    bool failed = false; // the loopback found wrong lines: the faults' lines follow the verdict's
    // The diagnosis named no_fixture alone: the fixture answered nothing and the card was not
    // judged (EXIT_NOT_TESTED); the record's line keeps verdict fail with that one fault.
    bool not_tested = false;
};

// The status of a run that `ran` ended, the operator `op` having driven it and `diagnosis` having
// heard its steps, and the verdict line that says so; `unrecorded` is why a record could not take
// the run's line (its message is already out); `recorded`: a record takes every pin.
LoopbackOutcome loopback_outcome(const machine::RunEnding& ran, const LoopbackOperator& op,
                                 const LoopbackDiagnosis& diagnosis, const std::optional<std::string>& unrecorded,
                                 bool recorded);

// The lines for standard output: the verdict line, and after a failing one a line per fault.
std::vector<std::string> verdict_lines(const LoopbackOutcome& outcome, const LoopbackDiagnosis& diagnosis);

// What the large verdict shows of an outcome: PASS, FAIL or CHECK FIXTURE, the serial, the fault
// lines (or what to check), the short verdict line, and the note that keys `typed` during the test
// were ignored.
BigVerdict big_verdict(const LoopbackOutcome& outcome, const LoopbackDiagnosis& diagnosis,
                       const std::optional<std::string>& serial, bool typed);

// The words of the note on keys typed during the test (rung in with the bell).
constexpr char TYPED_DURING_THE_TEST[] = "typed during the test, ignored: scan the next card after the verdict";
// The large verdict's short line of a failing loopback, its pins counted, not named ("23 of 24 pins
// wrong in 2300 of 2400 steps; every pin in the record", or "in the verdict line" where no record
// takes them).
std::string failing_pins_line(const LoopbackVerdict& tally, bool recorded);
// The large verdict's summary and detail of a card the fixture did not answer for (CHECK FIXTURE).
constexpr char NO_FIXTURE_LINE[] = "not tested: the fixture answered nothing, every wire read high";
constexpr char CHECK_THE_FIXTURE[] = "check: the loopback fixture plugged in and seated on the card's connector, then "
                                     "test this card again; it is not counted as failed";

// One card's unattended loopback, as it ended.
struct LoopbackCard {
    LoopbackOutcome outcome;
    std::vector<std::string> lines; // verdict_lines
    BigVerdict big;                 // big_verdict
    // The run ended by a signal or a hang-up: no large verdict, nobody is looking.
    bool interrupted = false;
};

// Runs the loopback's program on the terminal's or the host's turns: `listener` and `keys` to
// install, `typed` set when something was typed during the run (thrown away). Returns the status,
// as host::run_without_terminal does.
using LoopbackRunner = std::function<int(machine::ServiceListener* listener, machine::KeySource& keys, bool& typed)>;

// The unattended loopback of one card, as run_loopback runs it but with `runner` and without its
// output: a LoopbackOperator at `duration_ms` drives the program, a failing loopback is diagnosed
// at its end, `record` (may be null; it is also among `listener`) writes the faults on the
// loopback's line, and the progress goes to standard error when it is a terminal.
LoopbackCard run_loopback_card(machine::ServiceListener* listener, uint16_t duration_ms, const LoopbackRunner& runner,
                               Record* record, const std::optional<std::string>& serial);

// Writes the lines on standard output; false (said on standard error) when they cannot be written:
// the verdict is the run's answer, so that is a platform error too.
bool write_verdict_lines(const std::vector<std::string>& lines);

// After the verdict line, where standard output is a terminal: the verdict filling the screen
// (show_loopback_verdict), held for a key unless `wait` is off, with the unit's serial.
struct LoopbackVerdictScreen {
    bool shown = true;
    bool wait = true;
    std::optional<std::string> serial;
};

// The unattended loopback from the menu: `program` driven by a LoopbackOperator at `duration_ms`, no
// terminal, `bus` and `listener` as in host::run_without_terminal, a terminal on standard input held
// (host::HeldInput: nothing typed is echoed or kept); a failing loopback is diagnosed at its end
// (LoopbackDiagnosis) and `record` (may be null; it is also among `listener`) writes the faults on
// the loopback's line. Prints the progress on standard error when it is a terminal, one verdict line
// on standard output and, after a failing one, a line "fault: ..." per fault, then, with `screen`,
// the big verdict of a run that was not ended by a signal or a hang-up (big_verdict); returns 0
// pass, 3 fail, 4 not tested (no fixture), 1 card not found, 2 a platform error (a card without a
// base included), 128 + n a signal.
int run_loopback(machine::Bus& bus, machine::ServiceListener* listener, uint16_t duration_ms, int (*program)(void),
                 machine::Clock* clock = nullptr, const LoopbackVerdictScreen* screen = nullptr,
                 Record* record = nullptr);

} // namespace station
