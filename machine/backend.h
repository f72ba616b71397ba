// SPDX-License-Identifier: GPL-2.0-or-later
// The seams below the program's services: the back ends a binary installs once at start-up.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos.h"
#include "exit_status.h"

namespace machine {

class Screen; // screen.h: the screen model

// Where key codes come from: a terminal, or a script on virtual time.
class KeySource {
public:
    virtual ~KeySource() = default;
    // True when a key code can be read without waiting. Never blocks.
    virtual bool available() = 0;
    // The next key code 0..255, waiting for one if need be.
    virtual int read() = 0;
};

// Where a decorator in front of the card keeps what it writes (the waveform dump): a file, for the
// binaries. Takes whole lines; a write that fails ends the run through machine::fail.
class TextSink {
public:
    virtual ~TextSink() = default;
    virtual void write(std::string_view text) = 0;
};

// Time as the program sees it: the monotonic clock, or virtual time.
class Clock {
public:
    virtual ~Clock() = default;
    // Returns at `deadline_ns` on this clock's time, or at once when it has passed.
    virtual void wait_until_ns(uint64_t deadline_ns) = 0;
    // Nanoseconds since an arbitrary start; never goes back.
    virtual uint64_t now_ns() const = 0;
};

// A port write as a signal handler can make it: one pwrite() of `value` to `fd` at `offset`, which
// is async-signal-safe and allocates nothing (a back end whose ports are a file's bytes).
struct SignalSafeWrite {
    int fd = -1;
    int64_t offset = 0;
    uint8_t value = 0;
};

// The machine's I/O space and interrupt 0x1A: a simulated card or the real one.
class Bus {
public:
    virtual ~Bus() = default;
    virtual uint8_t in(uint16_t port) = 0;
    virtual void out(uint16_t port, uint8_t value) = 0;
    // Interrupt 0x1A with the 16-bit registers; the result replaces them, the carry in cflag.
    virtual void int1a(REGS& regs) = 0;
    // The write of `value` to `port` made ready for a signal handler, as this back end can make it:
    // its descriptor kept open for as long as the bus lives. Nothing by default (a simulated card,
    // which goes with the process); a decorator hands it on. A port the bus refuses fails as out().
    virtual std::optional<SignalSafeWrite> signal_safe_write(uint16_t /*port*/, uint8_t /*value*/) {
        return std::nullopt;
    }
};

// Where the screen model is shown.
class Display {
public:
    virtual ~Display() = default;
    // Called after the program changed the screen; the display may show it now or later.
    virtual void changed(const Screen&) {}
    // Called before the program waits (a key read that will block, a delay): show everything now.
    virtual void flush(const Screen&) {}
};

// One pin step of the loopback test, with the values its status line showed.
struct LoopStep {
    int pass = 0;         // 1..100
    int pin = 0;          // 0..23: output line `pin` raised, input line 23 - pin expected
    uint32_t output = 0;  // the 24 lines written, PC1 PB1 PA1 from bit 23 down
    uint32_t input = 0;   // the 24 lines read, PC2 PB2 PA2 from bit 23 down
    uint32_t correct = 0; // the 24 lines expected there
};

// How a run on the terminal ended, as the start-up code saw it.
struct RunEnding {
    enum class Way {
        Returned, // the program returned (ESC at the menu, the card not found)
        Signal,   // Ctrl-C, SIGTERM, SIGQUIT
        HangUp,   // the terminal went away: SIGHUP, a hung-up or ended input
        Error,    // a platform error, or an internal one
    };
    Way way = Way::Returned;
    int status = 0;      // the exit status
    int signal = 0;      // Signal: its number
    std::string message; // Error and HangUp: the message, where there is one
};

// Hears what the bus does not see: the program's waits, key reads and BIOS calls, what the
// program says about its tests (station.h), and the end of the run. For the trace, the record and
// the tests; every event is optional.
class ServiceListener {
public:
    virtual ~ServiceListener() = default;
    virtual void on_delay(uint16_t /*ms*/) {}
    virtual void on_getch(int /*code*/) {}
    // A software interrupt: the registers as the program passed them and as they came back.
    virtual void on_int86(const REGS& /*in*/, const REGS& /*out*/) {}
    // A test of the menu starts, chosen by `key`, on the base and switch byte the menu showed.
    virtual void on_test_begin(int /*key*/, uint16_t /*base*/, uint16_t /*switch_byte*/) {}
    // A step of the running test is done, at a delay of `duration_ms` (0: the test has none).
    virtual void on_test_step(uint16_t /*duration_ms*/) {}
    virtual void on_loop_step(const LoopStep& /*step*/) {}
    // The test returned to the menu.
    virtual void on_test_end() {}
    // The run is over; called once, after the terminal is restored. A failure here (a record that
    // cannot be written) goes through machine::fail like any other.
    virtual void on_run_end(const RunEnding& /*ending*/) {}
};

// Several listeners heard as one: each event goes to each of them, in the order given. Binaries
// install one of these where the trace, the record and others listen at once.
class ListenerChain final : public ServiceListener {
public:
    // Null entries are left out.
    ListenerChain(std::initializer_list<ServiceListener*> listeners);
    void on_delay(uint16_t ms) override;
    void on_getch(int code) override;
    void on_int86(const REGS& in, const REGS& out) override;
    void on_test_begin(int key, uint16_t base, uint16_t switch_byte) override;
    void on_test_step(uint16_t duration_ms) override;
    void on_loop_step(const LoopStep& step) override;
    void on_test_end() override;
    void on_run_end(const RunEnding& ending) override;

private:
    std::vector<ServiceListener*> listeners_;
};

struct Backends {
    KeySource* keys = nullptr;
    Clock* clock = nullptr;
    Bus* bus = nullptr;
    Display* display = nullptr;          // may be null: nothing shown
    ServiceListener* listener = nullptr; // may be null; a ListenerChain for several
};

// Installs the back ends behind the program's services, and clears the screen model.
void install(const Backends& backends);
// The screen model behind the console services.
Screen& screen();

// The name every message on standard error starts with: the binary's own (set at start-up, from
// its command line's parsing), "vantrok" until then.
void set_program_name(std::string_view name);
const std::string& program_name();

// How a platform error ends the run (a refused port, no access to the card, end of input).
// The default prints "<program name>: <message>" on standard error and exits with `status`; binaries
// install a handler that restores the terminal first, tests one that throws.
using FailHandler = void (*)(int status, const std::string& message);
void set_fail_handler(FailHandler handler);
// The handler installed now (null: the default).
FailHandler installed_fail_handler();
[[noreturn]] void fail(int status, const std::string& message);

} // namespace machine
