// The seams below the program's services: the back ends a binary installs once at start-up.
#pragma once

#include <cstdint>
#include <string>

#include "dos.h"
#include "screen.h"

namespace platform {

// Where key codes come from: a terminal, or a script on virtual time.
class KeySource {
public:
    virtual ~KeySource() = default;
    // True when a key code can be read without waiting. Never blocks.
    virtual bool available() = 0;
    // The next key code 0..255, waiting for one if need be.
    virtual int read() = 0;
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

// The machine's I/O space and interrupt 0x1A: a simulated card or the real one.
class Bus {
public:
    virtual ~Bus() = default;
    virtual uint8_t in(uint16_t port) = 0;
    virtual void out(uint16_t port, uint8_t value) = 0;
    // Interrupt 0x1A with the 16-bit registers; the result replaces them, cflag set from AH.
    virtual void int1a(REGS& regs) = 0;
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

// Hears the program's service calls that the bus does not see (its waits and key reads), for the
// trace and the tests.
class ServiceListener {
public:
    virtual ~ServiceListener() = default;
    virtual void on_delay(uint16_t /*ms*/) {}
    virtual void on_getch(int /*code*/) {}
};

struct Backends {
    KeySource* keys = nullptr;
    Clock* clock = nullptr;
    Bus* bus = nullptr;
    Display* display = nullptr;   // may be null: nothing shown
    ServiceListener* listener = nullptr; // may be null
};

// Installs the back ends behind the program's services, and clears the screen model.
void install(const Backends& backends);
// The screen model behind the console services.
Screen& screen();

// How a platform error ends the run (a refused port, no access to the card, end of input).
// The default prints "vantrok: <message>" on standard error and exits with `status`; binaries
// install a handler that restores the terminal first, tests one that throws.
using FailHandler = void (*)(int status, const std::string& message);
void set_fail_handler(FailHandler handler);
[[noreturn]] void fail(int status, const std::string& message);

// Exit statuses of the binaries.
constexpr int EXIT_MENU_ESC = 0;       // ESC at the menu
constexpr int EXIT_CARD_MISSING = 1;   // the card was not found
constexpr int EXIT_PLATFORM_ERROR = 2; // not a terminal, too small, bad settings, refused port, ...

} // namespace platform
