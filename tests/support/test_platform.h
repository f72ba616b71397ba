// SPDX-License-Identifier: GPL-2.0-or-later
// The test platform: the program's services on a screen model, scripted keys and virtual time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "failure.h"
#include "screen.h"
#include "trace.h"
#include "virtual_clock.h"

namespace testing_support {

// Keys on virtual time: each key is due at a virtual time. available() is true when the next
// key is due; read() with nothing due jumps the clock to the next key; with no key left the run
// stops as "waiting for a key".
class ScriptedKeys final : public machine::KeySource {
public:
    explicit ScriptedKeys(VirtualClock& clock) : clock_(clock) {}
    // A key due `after_ms` after the previous key's due time (or after now, for the first one
    // queued while the queue is empty).
    void press(int code, uint64_t after_ms = 0);
    // A key due at an absolute virtual time.
    void press_at(int code, uint64_t at_ns);
    // A key due now (or `after_ms` after the previous one) whose delivery first runs `action`, so a test
    // can change the card at a known point of the program's run.
    void press_then(int code, std::function<void()> action, uint64_t after_ms = 0);
    bool available() override;
    int read() override;
    size_t pending() const { return queue_.size(); }

private:
    struct Key {
        int code;
        uint64_t due_ns;
        std::function<void()> action;
    };
    VirtualClock& clock_;
    std::deque<Key> queue_;
};

// Costs each port access a little virtual time, as a real bus does.
constexpr uint64_t PORT_ACCESS_NS = 1000;

// The key code of ESC, as the tests script it.
inline constexpr int ESC = 27;

// How a run of the program ended.
struct Outcome {
    enum class Kind { Returned, WaitingForKey, Failed, RanAway };
    Kind kind = Kind::Returned;
    int status = 0;      // the program's result (Returned) or the platform's exit status (Failed)
    std::string message; // the platform's message (Failed)
};

// One access or wait, as the program made it, in order; shown as its trace line.
using Event = station::TraceEvent;
inline Event in(uint16_t port, uint8_t value) { return Event::in(port, value); }
inline Event out(uint16_t port, uint8_t value) { return Event::out(port, value); }
inline std::string describe(const Event& e) { return station::trace_line(e); }
std::string describe(const std::vector<Event>& events);
// The PCI BIOS calls among `events` as the program made them: each one's trace line up to the
// registers it got back.
std::vector<std::string> bios_calls(const std::vector<Event>& events);
// How many of them asked for function `ax` (0xB101, the install check, begins every menu cycle).
size_t count_bios_calls(const std::vector<Event>& events, uint16_t ax);

class TestPlatform {
public:
    // Installs itself behind the program's services with `bus` (the card) behind the ports and
    // interrupt 0x1A; `listener` also hears the services the bus does not see (a trace, the
    // record; a ListenerChain for several). The end of a run is the caller's to tell.
    explicit TestPlatform(machine::Bus& bus, machine::ServiceListener* listener = nullptr);
    // Installs itself with no card yet: attach() one before running the program. This lets a
    // card be built on this platform's clock.
    TestPlatform();
    void attach(machine::Bus& bus, machine::ServiceListener* listener = nullptr);
    ~TestPlatform();
    TestPlatform(const TestPlatform&) = delete;
    TestPlatform& operator=(const TestPlatform&) = delete;

    VirtualClock& clock() { return clock_; }
    ScriptedKeys& keys() { return keys_; }
    machine::Screen& screen();
    // Every access and wait since the start (or since clear_events()).
    const std::vector<Event>& events() const { return events_; }
    void clear_events() { events_.clear(); }
    // Stops recording events after this many (0: no limit), to keep long runs small.
    void set_event_limit(size_t limit) { event_limit_ = limit; }
    // A run that makes more port accesses than this ends as RanAway, so that a program that
    // loops where it should wait fails its test instead of hanging it.
    static constexpr uint64_t DEFAULT_ACCESS_LIMIT = 20'000'000;
    void set_access_limit(uint64_t limit) { access_limit_ = limit; }

    // Queue keys due now, in order.
    void press(std::initializer_list<int> codes);
    void type(const std::string& text);

    // Runs the program (a menu cycle, or one test routine wrapped to return int) until it
    // returns, waits for a key that is not scripted, or the platform refuses something.
    Outcome run(int (*program)(void));
    Outcome run(void (*routine)(void));

    // The internals the back ends are built from, public for the adaptors in the .cpp file.
    struct Recorder;
    machine::Bus& bus();

private:
    FailuresThrow failures_; // a refusal ends the run as Failed
    VirtualClock clock_;
    ScriptedKeys keys_{clock_};
    machine::Bus* bus_ = nullptr;
    machine::ServiceListener* listener_;
    std::vector<Event> events_;
    size_t event_limit_ = 0;
    uint64_t access_limit_ = DEFAULT_ACCESS_LIMIT;
    uint64_t accesses_ = 0;
    std::unique_ptr<Recorder> recorder_;
};

} // namespace testing_support
