// SPDX-License-Identifier: GPL-2.0-or-later
// The test platform's back ends: recording bus and listener, scripted keys, throwing failures.
#include "test_platform.h"

#include <stdexcept>

namespace testing_support {
namespace {

// Thrown by ScriptedKeys::read() on an empty queue and caught in TestPlatform::run(), so it
// unwinds the whole program under test from wherever it asked for a key.
struct WaitingForKey {};
struct RanAway {};
// The back ends go into one global place through machine::install(), so a second live platform
// would take them from the first; this pointer lets the constructor refuse it.
TestPlatform* active = nullptr;

} // namespace

// ---- scripted keys ----------------------------------------------------------------------------

void ScriptedKeys::press(int code, uint64_t after_ms) {
    // Delays add up along the queue: at time 0, two keys pressed with after_ms 5 are due at
    // 5,000,000 and 10,000,000 ns. If the previous key's due time has already passed, the sum may
    // lie in the past too, and the key is then available at once.
    uint64_t base = queue_.empty() ? clock_.now_ns() : queue_.back().due_ns;
    queue_.push_back({code, base + after_ms * 1'000'000u, {}});
}

void ScriptedKeys::press_then(int code, std::function<void()> action, uint64_t after_ms) {
    press(code, after_ms);
    queue_.back().action = std::move(action);
}

// The queue is not sorted by time. Only the front key is looked at, so a key queued here with an
// earlier time still waits behind those before it.
void ScriptedKeys::press_at(int code, uint64_t at_ns) { queue_.push_back({code, at_ns, {}}); }

bool ScriptedKeys::available() { return !queue_.empty() && queue_.front().due_ns <= clock_.now_ns(); }

int ScriptedKeys::read() {
    if (queue_.empty()) throw WaitingForKey{};
    // The key leaves the queue before its action runs, so the action may queue further keys. The
    // clock is moved first as well, so the action sees the key's due time; set_ns() ignores a time
    // already past.
    Key key = std::move(queue_.front());
    queue_.pop_front();
    clock_.set_ns(key.due_ns);
    if (key.action) key.action();
    return key.code;
}

// ---- recording adaptors -----------------------------------------------------------------------

struct TestPlatform::Recorder final : machine::Bus, machine::ServiceListener {
    explicit Recorder(TestPlatform& tp) : tp(tp) {}
    TestPlatform& tp;

    // Past the limit new events are dropped and the first ones kept; the run itself goes on.
    void record(const Event& e) {
        if (tp.event_limit_ == 0 || tp.events_.size() < tp.event_limit_) tp.events_.push_back(e);
    }
    // Counts before comparing: with a limit of 3 the fourth access throws, before it reaches the
    // clock, the card or the event list.
    void count_access() {
        if (++tp.accesses_ > tp.access_limit_) throw RanAway{};
    }
    uint8_t in(uint16_t port) override {
        count_access();
        // Time moves before the card is asked, so the card answers as of the end of the access.
        tp.clock_.advance_ns(PORT_ACCESS_NS);
        uint8_t v = tp.bus().in(port);
        record(Event::in(port, v));
        return v;
    }
    void out(uint16_t port, uint8_t value) override {
        count_access();
        tp.clock_.advance_ns(PORT_ACCESS_NS);
        tp.bus().out(port, value);
        record(Event::out(port, value));
    }
    void int1a(REGS& regs) override {
        // The bus changes the registers in place, so the call's inputs are copied first for the
        // event. These calls neither count as port accesses nor cost virtual time here.
        const REGS before = regs;
        tp.bus().int1a(regs);
        record(Event::int1a(before, regs));
    }
    void on_delay(uint16_t ms) override {
        record(Event::delay(ms));
        if (tp.listener_) tp.listener_->on_delay(ms);
    }
    void on_getch(int code) override {
        record(Event::getch(code));
        if (tp.listener_) tp.listener_->on_getch(code);
    }
    // What the program says about its tests goes to the listener as it is; it is no bus event.
    void on_int86(const REGS& in, const REGS& out) override {
        if (tp.listener_) tp.listener_->on_int86(in, out);
    }
    void on_test_begin(int key, uint16_t base, uint16_t switch_byte) override {
        if (tp.listener_) tp.listener_->on_test_begin(key, base, switch_byte);
    }
    void on_test_step(uint16_t duration_ms) override {
        if (tp.listener_) tp.listener_->on_test_step(duration_ms);
    }
    void on_loop_step(const machine::LoopStep& step) override {
        if (tp.listener_) tp.listener_->on_loop_step(step);
    }
    void on_test_end() override {
        if (tp.listener_) tp.listener_->on_test_end();
    }
};

std::string describe(const std::vector<Event>& events) {
    std::string s;
    for (const auto& e : events) s += describe(e) + "\n";
    return s;
}

std::vector<std::string> bios_calls(const std::vector<Event>& events) {
    std::vector<std::string> calls;
    for (const auto& e : events) {
        if (e.kind != Event::Kind::Int1A) continue;
        const std::string line = describe(e);
        // Cuts the results off the trace line; a line without " ->" is kept whole, since find()
        // then gives npos.
        calls.push_back(line.substr(0, line.find(" ->")));
    }
    return calls;
}

size_t count_bios_calls(const std::vector<Event>& events, uint16_t ax) {
    size_t n = 0;
    for (const auto& e : events) n += e.kind == Event::Kind::Int1A && e.before.ax == ax;
    return n;
}

// ---- the platform -----------------------------------------------------------------------------

TestPlatform::TestPlatform(machine::Bus& bus, machine::ServiceListener* listener) : TestPlatform() {
    attach(bus, listener);
}

void TestPlatform::attach(machine::Bus& bus, machine::ServiceListener* listener) {
    bus_ = &bus;
    listener_ = listener;
}

machine::Bus& TestPlatform::bus() {
    // run() does not catch this exception, so a forgotten attach() reaches the test itself instead
    // of becoming an Outcome.
    if (!bus_) throw std::logic_error("TestPlatform: no card attached");
    return *bus_;
}

TestPlatform::TestPlatform() : recorder_(std::make_unique<Recorder>(*this)) {
    // Checked before anything is installed, so a refused second platform leaves the first one's
    // back ends in place; its destructor does not run either.
    if (active) throw std::logic_error("only one TestPlatform at a time");
    active = this;
    machine::Backends b;
    b.keys = &keys_;
    b.clock = &clock_;
    b.bus = recorder_.get();
    b.display = nullptr;
    b.listener = recorder_.get();
    machine::install(b);
}

TestPlatform::~TestPlatform() {
    // Replaces the installed pointers to keys_, clock_ and recorder_ while those members still
    // exist.
    machine::install(machine::Backends{});
    active = nullptr;
}

machine::Screen& TestPlatform::screen() { return machine::screen(); }

void TestPlatform::press(std::initializer_list<int> codes) {
    for (int c : codes) keys_.press(c);
}

void TestPlatform::type(const std::string& text) {
    // Without the cast, a byte above 0x7F would become a negative code where char is signed: 0xE9
    // would give -23 instead of 233.
    for (char c : text) keys_.press(static_cast<unsigned char>(c));
}

Outcome TestPlatform::run(int (*program)(void)) {
    Outcome o;
    // Only the access count starts afresh with each run; events, queued keys and the clock carry
    // over from the previous one.
    accesses_ = 0;
    try {
        o.status = program();
        o.kind = Outcome::Kind::Returned;
    } catch (const WaitingForKey&) {
        o.kind = Outcome::Kind::WaitingForKey;
    } catch (const RanAway&) {
        o.kind = Outcome::Kind::RanAway;
        o.message = "more than " + std::to_string(access_limit_) + " port accesses in one run";
    } catch (const PlatformFailure& f) {
        o.kind = Outcome::Kind::Failed;
        o.status = f.status;
        o.message = f.message;
    }
    return o;
}

Outcome TestPlatform::run(void (*routine)(void)) {
    // Only a lambda without captures converts to a plain function pointer, so the routine is
    // handed over in a static variable.
    static void (*current)(void) = nullptr;
    current = routine;
    return run(static_cast<int (*)(void)>([]() -> int {
        current();
        return 0;
    }));
}

} // namespace testing_support
