// The unattended loopback: the operator's keys, the verdict of the steps, and a run with no terminal.
#include "unattended.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "clock.h"
#include "record.h"
#include "terminal.h"

namespace platform {
namespace {

// Runs the menu program with a scripted operator in place of a keyboard and turns the outcome into
// a verdict line and an exit status. run_loopback builds the operator, the progress watch and the
// listener chain, and hands them to run_unattended, which installs the back ends, calls the
// program and catches what ends it. The operator changes state both by the keys it hands out and
// by the test events it hears as a listener. Loop steps reach the tally through the watch. A first
// signal sets a flag, which the bus and clock wrappers turn into RunEnded.
constexpr int KEY_ESC_CODE = 27;

// ---- signals without a terminal ---------------------------------------------------------------

constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile sig_atomic_t ending_signal = 0;

extern "C" void on_signal_unattended(int sig) {
    // Asked twice: the run did not get to its end, so end here.
    if (ending_signal != 0) _exit(exit_status_for_signal(sig));
    ending_signal = sig;
}

// The handlers of one run: installed for it, the earlier ones back after it. As on the terminal, a
// signal ends the run at the next service call, so the program's state and the record stay whole.
class SignalScope {
public:
    SignalScope() {
        // Cleared before the handlers go in: a value left over would make the first signal look
        // like the second and exit at once.
        ending_signal = 0;
        for (size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) {
            const int s = ENDING_SIGNALS[i];
            // Only queries, with no new action, so an ignored signal is recognised before anything
            // is replaced.
            sigaction(s, nullptr, &previous_[i]);
            installed_[i] = previous_[i].sa_handler != SIG_IGN; // nohup's choice stays
            if (!installed_[i]) continue;
            struct sigaction action{};
            action.sa_handler = on_signal_unattended;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            sigaction(s, &action, nullptr);
        }
    }
    ~SignalScope() {
        // Puts back just the handlers the constructor replaced; ignored signals were not touched.
        for (size_t i = 0; i < std::size(ENDING_SIGNALS); ++i)
            if (installed_[i]) sigaction(ENDING_SIGNALS[i], &previous_[i], nullptr);
        ending_signal = 0;
    }
    SignalScope(const SignalScope&) = delete;
    SignalScope& operator=(const SignalScope&) = delete;

    static void act() {
        // Throws from ordinary code, outside the handler, where unwinding through the program is
        // allowed.
        if (ending_signal) throw RunEnded{exit_status_for_signal(ending_signal)};
    }

private:
    struct sigaction previous_[std::size(ENDING_SIGNALS)]{};
    bool installed_[std::size(ENDING_SIGNALS)]{};
};

class SignalledBus final : public Bus {
public:
    explicit SignalledBus(Bus& bus) : bus_(bus) {}
    // The flag is tested before the port is touched, so no further access reaches the card once a
    // signal is noted.
    uint8_t in(uint16_t port) override {
        SignalScope::act();
        return bus_.in(port);
    }
    void out(uint16_t port, uint8_t value) override {
        SignalScope::act();
        bus_.out(port, value);
    }
    void int1a(REGS& regs) override {
        SignalScope::act();
        bus_.int1a(regs);
    }

private:
    Bus& bus_;
};

class SignalledClock final : public Clock {
public:
    explicit SignalledClock(Clock& clock) : clock_(clock) {}
    void wait_until_ns(uint64_t deadline_ns) override {
        clock_.wait_until_ns(deadline_ns);
        SignalScope::act(); // a signal during the delay ends the run here
    }
    uint64_t now_ns() const override { return clock_.now_ns(); }

private:
    Clock& clock_;
};

std::optional<std::string> failure; // the message of the platform error that is ending the run

// Keeps the message before throwing, because RunEnded carries only the status and ending_of needs
// the text.
[[noreturn]] void end_on_failure(int status, const std::string& message) {
    std::fprintf(stderr, "vantrok: %s\n", message.c_str());
    failure = message;
    throw RunEnded{status};
}

// What ended the run, for the listeners' account of it, told as run_on_terminal tells it.
RunEnding ending_of(const RunEnded& ended) {
    RunEnding e;
    e.status = ended.status;
    // Tested first: a platform error also arrives as RunEnded, and its status alone would be read
    // as a signal.
    if (failure) {
        e.way = RunEnding::Way::Error;
        e.message = *failure;
    } else if (ended.status == exit_status_for_signal(SIGHUP)) {
        e.way = RunEnding::Way::HangUp;
    } else {
        e.way = RunEnding::Way::Signal;
        // Undoes the 128 + signal rule: status 130 gives signal 2, SIGINT.
        e.signal = ended.status - 128;
    }
    return e;
}

void report(const char* message) { std::fprintf(stderr, "vantrok: %s\n", message); }

} // namespace

// ---- the operator -----------------------------------------------------------------------------

LoopbackOperator::LoopbackOperator(uint16_t duration_ms) {
    // Each key stands for one halving or doubling, so the time lands on the first step at or past
    // the target, within the limits. From a start of 8 to a duration of 3, limits permitting, ms
    // goes 8, 4, 2 and two '+' are queued.
    for (unsigned ms = LOOPBACK_START_MS; ms > duration_ms && ms > MIN_DURATION_MS; ms /= 2) speed_keys_.push_back('+');
    for (unsigned ms = LOOPBACK_START_MS; ms < duration_ms && ms < MAX_DURATION_MS; ms *= 2) speed_keys_.push_back('-');
}

// Offers the next speed key once; polling again before read() does not advance the list. With the
// list used up, or outside a test, it reports no key.
bool LoopbackOperator::available() {
    if (state_ != State::InTest) return false;
    if (!key_waiting_ && next_speed_key_ < speed_keys_.size()) key_waiting_ = true;
    return key_waiting_;
}

// Answers by state, not by what is asked. In a test, a key announced by available() is handed out
// first; a read with none announced gets GO_ON_KEY. After the test, or when none began, it returns
// ESC and moves to Done.
int LoopbackOperator::read() {
    switch (state_) {
    case State::Menu:
        state_ = State::Starting;
        return START_KEY;
    case State::InTest:
        if (key_waiting_) {
            key_waiting_ = false;
            return speed_keys_[next_speed_key_++];
        }
        return GO_ON_KEY;
    case State::Starting: // the menu took no test for the key: nothing more to give it
    case State::Ended:
    case State::Done:
        break;
    }
    state_ = State::Done;
    return KEY_ESC_CODE;
}

// Only the test started by the operator's own key counts, so the speed keys are not spent on
// another.
void LoopbackOperator::on_test_begin(int key, uint16_t, uint16_t) {
    if (state_ == State::Starting && key == START_KEY) state_ = State::InTest;
}

void LoopbackOperator::on_test_end() {
    if (state_ == State::InTest) state_ = State::Ended;
}

// ---- the verdict ------------------------------------------------------------------------------

void LoopbackTally::step(const LoopStep& s) {
    ++steps_;
    pass_ = s.pass;
    if (s.input == s.correct || s.pin < 0 || s.pin >= LOOPBACK_PINS) return;
    ++failed_;
    Pin& p = pins_[s.pin];
    p.failed = true;
    // The two masks separate lost bits from stray ones: correct 0x80 with input 0x01 marks the 1
    // as missing and adds 0x01 to extra, which gathers over the steps of this pin.
    if (s.correct & ~s.input) p.missing = true;
    p.extra |= s.input & ~s.correct;
}

// Without failures, PASS needs the full number of steps and anything less is INCOMPLETE. A single
// failure gives FAIL, counted against the steps made so far, even in a run cut short.
std::string LoopbackTally::verdict() const {
    const std::string total = std::to_string(LOOPBACK_STEPS);
    if (failed_ == 0) {
        if (complete()) return "PASS " + std::to_string(steps_) + " steps";
        return "INCOMPLETE " + std::to_string(steps_) + " of " + total + " steps";
    }
    std::string pins;
    int count = 0;
    for (int pin = 0; pin < LOOPBACK_PINS; ++pin) {
        const Pin& p = pins_[pin];
        if (!p.failed) continue;
        std::string what;
        if (p.missing) what = "the 1 missing";
        if (p.extra) {
            std::string lines;
            int extras = 0;
            for (int line = 0; line < LOOPBACK_PINS; ++line) {
                if (!(p.extra >> line & 1)) continue;
                lines += (extras++ ? " " : "") + Record::line_name(2, line);
            }
            what += std::string(what.empty() ? "" : ", ") + (extras > 1 ? "extra 1s on " : "extra 1 on ") + lines;
        }
        // The input line is the mirror of the output pin: pin 0 is paired with line LOOPBACK_PINS
        // - 1.
        pins += (count++ ? ", " : "") + std::to_string(pin) + " (" + Record::line_name(1, pin) + " -> " +
                Record::line_name(2, LOOPBACK_PINS - 1 - pin) + ", " + what + ")";
    }
    return "FAIL " + std::to_string(failed_) + " of " + std::to_string(steps_) + " steps, " +
           (count > 1 ? "pins " : "pin ") + pins;
}

// ---- the run ----------------------------------------------------------------------------------

int run_unattended(Bus& bus, ServiceListener* listener, KeySource& keys, int (*program)(void), Clock* clock) {
    // Declared first, hence destroyed last: the earlier handlers return only after the wrappers
    // below are gone.
    SignalScope signals;
    MonotonicClock monotonic;
    SignalledBus signalled_bus(bus);
    SignalledClock signalled_clock(clock ? *clock : monotonic);
    Backends backends;
    backends.keys = &keys;
    backends.clock = &signalled_clock;
    backends.bus = &signalled_bus;
    backends.display = nullptr; // the screen model alone: nobody looks at it
    backends.listener = listener;
    install(backends);
    set_fail_handler(end_on_failure);

    // Stays in force when an unexpected exception leaves program() without a result.
    int status = EXIT_PLATFORM_ERROR;
    RunEnding ending;
    // The message outlives a run, so an old one would turn a later signal into a reported error.
    failure.reset();
    try {
        status = program();
        ending.status = status;
    } catch (const RunEnded& ended) {
        status = ended.status;
        ending = ending_of(ended);
    } catch (const std::exception& e) {
        ending = {RunEnding::Way::Error, status, 0, std::string("internal error: ") + e.what()};
        report(ending.message.c_str());
    } catch (...) {
        ending = {RunEnding::Way::Error, status, 0, "internal error: an unknown exception ended the run"};
        report(ending.message.c_str());
    }
    // Told while the fail handler is still installed, so a failure to write the record arrives as
    // RunEnded and is caught here.
    if (listener) {
        try {
            listener->on_run_end(ending);
        } catch (const RunEnded& ended) {
            status = ended.status; // the record could not be written; the message is out
        } catch (const std::exception& e) {
            report((std::string("internal error: ") + e.what()).c_str());
            status = EXIT_PLATFORM_ERROR;
        }
    }
    set_fail_handler(nullptr);
    // The installed pointers lead to locals of this function and must not outlast it.
    install(Backends{});
    return status;
}

} // namespace platform

namespace platform {

// Anything but a terminal is stored as -1, which turns progress output off, so a redirected stream
// gets no control characters.
LoopbackWatch::LoopbackWatch(int progress_fd) : progress_fd_(isatty(progress_fd) ? progress_fd : -1) {}

LoopbackWatch::~LoopbackWatch() { clear_progress(); }

void LoopbackWatch::on_loop_step(const LoopStep& s) {
    tally_.step(s);
    // The step is already tallied; the line is redrawn only when the pass number changes.
    if (progress_fd_ < 0 || s.pass == shown_pass_) return;
    shown_pass_ = s.pass;
    char line[64];
    const int n = std::snprintf(line, sizeof line, "\rloopback: pass %3d of %d", s.pass, LOOPBACK_PASSES);
    if (n > 0) {
        const ssize_t ignored = ::write(progress_fd_, line, static_cast<size_t>(n));
        (void)ignored; // a progress line that does not show changes nothing
    }
}

void LoopbackWatch::clear_progress() {
    if (progress_fd_ < 0 || shown_pass_ == 0) return;
    // Returns to the first column and erases to the end of the line; the write leaves out the
    // closing NUL.
    static const char CLEAR[] = "\r\x1b[K";
    const ssize_t ignored = ::write(progress_fd_, CLEAR, sizeof CLEAR - 1);
    (void)ignored;
    shown_pass_ = 0;
}

// Runs the program once under the scripted operator, then settles verdict and status together. The
// order of the cases matters: a missing card comes first, and a finished run without a single step
// is told apart before the tally is judged.
int run_loopback(Bus& bus, ServiceListener* listener, uint16_t duration_ms, int (*program)(void), Clock* clock) {
    LoopbackOperator op(duration_ms);
    LoopbackWatch watch(STDERR_FILENO);
    ListenerChain listeners{&op, &watch, listener};
    int status = run_unattended(bus, &listeners, op, program, clock);
    // Wiped before the verdict is printed, since both streams may share one terminal.
    watch.clear_progress();
    const LoopbackTally& tally = watch.tally();
    std::string line = tally.verdict();
    if (status == EXIT_CARD_MISSING) {
        line = "NO CARD, the card was not found";
    } else if (status == 0 && op.finished() && tally.steps() == 0) {
        report("the card was found without an I/O base (address 0000): the loopback cannot run");
        line = "NOT RUN, the card has no I/O base";
        status = EXIT_PLATFORM_ERROR;
    } else if (status == 0 && op.finished()) {
        // A failed step outranks an incomplete run; only a complete run without failures gives 0.
        status = tally.failed() ? EXIT_LOOPBACK_FAILED : tally.complete() ? 0 : EXIT_PLATFORM_ERROR;
    } else if (status == 0) {
        status = EXIT_PLATFORM_ERROR; // the program ended without the menu's ESC
    } else if (status > 128) {
        // The verdict on the steps made so far is kept and the cause added; the status stays 128 +
        // the signal.
        line += ", ended by a signal";
    } else {
        line += ", ended by a platform error";
    }
    std::printf("loopback: %s\n", line.c_str());
    std::fflush(stdout);
    return status;
}

} // namespace platform
