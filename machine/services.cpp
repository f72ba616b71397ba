// SPDX-License-Identifier: GPL-2.0-or-later
// The program's DOS-style services, carried out on the back ends installed at start-up.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backend.h"
#include "conio.h"
#include "dos.h"
#include "format.h"
#include "pcibios.h"
#include "screen.h"
#include "station.h"
#include "utf8.h"

namespace machine {
namespace {

// Set as a whole by install(). Keys, clock and bus are required and reached through the accessors
// below, which abort when one is missing; display and listener are optional, and each use tests
// them first.
Backends installed;
Screen the_screen;
FailHandler fail_handler = nullptr;

// A local static is built on first use, so the name can be read or set even while other files'
// globals are still being constructed.
std::string& the_program_name() {
    static std::string name = "vantrok";
    return name;
}

// Aborts directly instead of going through fail(), so the fail handler is not called for this
// error.
void not_installed() {
    std::fprintf(stderr, "%s: internal error: platform services used before install()\n", program_name().c_str());
    std::abort();
}

KeySource& keys() {
    if (!installed.keys) not_installed();
    return *installed.keys;
}
Clock& clock() {
    if (!installed.clock) not_installed();
    return *installed.clock;
}
Bus& bus() {
    if (!installed.bus) not_installed();
    return *installed.bus;
}

std::string hex2(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
    return buf;
}

// Called after each change a console service makes to the screen. The display is only told here;
// about_to_wait() is what asks it to flush, before a key read or a delay.
void screen_changed() {
    if (installed.display) installed.display->changed(the_screen);
}
void about_to_wait() {
    if (installed.display) installed.display->flush(the_screen);
}

} // namespace

void install(const Backends& backends) {
    installed = backends;
    // Assigned in place, so references handed out by screen() stay valid, but the generation and
    // scroll counts start over: a sink that remembers counts from before an install() can't
    // compare them with the new ones.
    the_screen = Screen();
}

Screen& screen() { return the_screen; }

void set_program_name(std::string_view name) { the_program_name() = name; }
const std::string& program_name() { return the_program_name(); }

void set_fail_handler(FailHandler handler) { fail_handler = handler; }

FailHandler installed_fail_handler() { return fail_handler; }

void fail(int status, const std::string& message) {
    // A handler that returns does not keep the run alive: control falls through to the message and
    // std::exit().
    if (fail_handler) fail_handler(status, message);
    // No run to end through its handler: say it plainly and leave.
    std::fprintf(stderr, "%s: %s\n", program_name().c_str(), text::printable(message).c_str());
    std::exit(status);
}

ListenerChain::ListenerChain(std::initializer_list<ServiceListener*> listeners) {
    for (ServiceListener* l : listeners) {
        // Null entries are dropped here, which is why the forwarding methods call through each
        // pointer untested. Listeners hear every event in the order of the list.
        if (l) listeners_.push_back(l);
    }
}
void ListenerChain::on_delay(uint16_t ms) {
    for (ServiceListener* l : listeners_) l->on_delay(ms);
}
void ListenerChain::on_getch(int code) {
    for (ServiceListener* l : listeners_) l->on_getch(code);
}
void ListenerChain::on_int86(const REGS& in, const REGS& out) {
    for (ServiceListener* l : listeners_) l->on_int86(in, out);
}
void ListenerChain::on_test_begin(int key, uint16_t base, uint16_t switch_byte) {
    for (ServiceListener* l : listeners_) l->on_test_begin(key, base, switch_byte);
}
void ListenerChain::on_test_step(uint16_t duration_ms) {
    for (ServiceListener* l : listeners_) l->on_test_step(duration_ms);
}
void ListenerChain::on_loop_step(const LoopStep& step) {
    for (ServiceListener* l : listeners_) l->on_loop_step(step);
}
void ListenerChain::on_test_end() {
    for (ServiceListener* l : listeners_) l->on_test_end();
}
void ListenerChain::on_run_end(const RunEnding& ending) {
    for (ServiceListener* l : listeners_) l->on_run_end(ending);
}

} // namespace machine

// ---- console and keyboard -------------------------------------------------------------------

void clrscr(void) {
    machine::the_screen.clear();
    machine::screen_changed();
}

void gotoxy(int x, int y) {
    machine::the_screen.move_to(x, y);
    machine::screen_changed();
}

int putch(int c) {
    machine::the_screen.put(static_cast<char>(c));
    machine::screen_changed();
    // Goes through unsigned char so that a character above 127 comes back as 128..255 and not as a
    // negative number.
    return static_cast<unsigned char>(c);
}

int cputs(const char* s) {
    machine::the_screen.write(s);
    machine::screen_changed();
    return 0;
}

int cprintf(const char* format, ...) {
    static std::string text; // kept, so that a status line per step costs no allocation
    va_list args;
    va_start(args, format);
    const bool formatted = machine::vformat(text, format, args);
    va_end(args);
    // Returns before the screen is touched, so a failed format moves no cursor and triggers no
    // redraw.
    if (!formatted) return -1;
    machine::the_screen.write(text);
    machine::screen_changed();
    return static_cast<int>(text.size());
}

int getch(void) {
    // Shown before every key read, a waiting one or not: the screen the operator answered is the
    // one the program had, even when what follows clears it.
    machine::about_to_wait();
    // The mask keeps the code in 0..255, and the listener is given the same value the program
    // gets. It hears of the key only once the read has returned.
    int code = machine::keys().read() & 0xFF;
    if (machine::installed.listener) machine::installed.listener->on_getch(code);
    return code;
}

// Neither flushes the display nor tells the listener, so a loop that polls for keys must reach
// delay() or getch() for a flush to be asked for.
int kbhit(void) { return machine::keys().available() ? 1 : 0; }

// ---- machine ----------------------------------------------------------------------------------

void delay(uint16_t ms) {
    // The drawing before the wait is part of the wait, so a step lasts its delay, not the delay
    // and the drawing.
    const uint64_t deadline_ns = machine::clock().now_ns() + uint64_t{ms} * 1'000'000u;
    // The flush and the listener both run after the deadline is fixed, so their time comes out of
    // the delay: if they take 5 ms of a 64 ms delay, about 59 ms are left to wait. The listener
    // therefore hears of a delay before it has passed.
    machine::about_to_wait();
    if (machine::installed.listener) machine::installed.listener->on_delay(ms);
    machine::clock().wait_until_ns(deadline_ns);
}

uint8_t inportb(uint16_t port) { return machine::bus().in(port); }

void outportb(uint16_t port, uint8_t value) { machine::bus().out(port, value); }

int int86(int intno, REGS* in, REGS* out) {
    if (intno != 0x1A) {
        machine::fail(machine::EXIT_PLATFORM_ERROR, "internal error: software interrupt 0x" + machine::hex2(intno) +
                                                        " is not provided on this platform (only 0x1A)");
    }
    // Working on a separate copy lets `in` and `out` be the same block. The caller's own cflag and
    // flags are not passed on: cflag starts at 0 and the flag word at its fixed value.
    REGS regs{};
    regs.x.ax = in->x.ax;
    regs.x.bx = in->x.bx;
    regs.x.cx = in->x.cx;
    regs.x.dx = in->x.dx;
    regs.x.si = in->x.si;
    regs.x.di = in->x.di;
    regs.x.flags = 0x0002; // as the processor has it: bit 1 always set
    machine::bus().int1a(regs);
    // The carry as the back end gave it in cflag, in the flag word too.
    machine::pcibios::set_carry(regs, regs.x.cflag != 0);
    // Must come before the result is stored: when `out` is `in`, storing first would overwrite the
    // arguments, and the listener would no longer see which function was asked for.
    if (machine::installed.listener) machine::installed.listener->on_int86(*in, regs);
    *out = regs;
    return out->x.ax;
}

// ---- the test station -------------------------------------------------------------------------

void testbegin(int key, uint16_t base, uint16_t sw) {
    // Masked to one byte, the same range in which on_getch() reports the key.
    if (machine::installed.listener) machine::installed.listener->on_test_begin(key & 0xFF, base, sw);
}

void teststep(uint16_t duration) {
    if (machine::installed.listener) machine::installed.listener->on_test_step(duration);
}

void loopstep(int16_t pass, int16_t pin, uint32_t output, uint32_t input, uint32_t correct) {
    // Leaves before the step is filled in, so a run without a listener does no work here for each
    // pin.
    if (!machine::installed.listener) return;
    machine::LoopStep step;
    step.pass = pass;
    step.pin = pin;
    step.output = output;
    step.input = input;
    step.correct = correct;
    machine::installed.listener->on_loop_step(step);
}

void testend(void) {
    if (machine::installed.listener) machine::installed.listener->on_test_end();
}
