// SPDX-License-Identifier: GPL-2.0-or-later
// The bus and the clock as the program reaches them: the host gets a turn at every port access, to
// act on a signal, and at every BIOS call and after every wait, to act on a signal and (with a
// terminal) to show a screen change that is due. A due change also goes out at the next key check,
// which every loop of the program makes.
#pragma once

#include <cstdint>

#include "backend.h"

namespace host {

// What the host does between the program's services: the terminal's turns (host/terminal.h), or
// the signals' alone when no terminal is taken over (host/run.h, UnattendedSession).
class Turns {
public:
    virtual ~Turns() = default;
    // Before a port access: no clock is read, so that a loop of port accesses is not slowed.
    virtual void port_turn() = 0;
    // Before an interrupt 0x1A call.
    virtual void service_turn() = 0;
    // Returns at `deadline_ns` on the host's clock, with the turns the wait needs; a signal during
    // it ends the run there.
    virtual void wait_until_ns(uint64_t deadline_ns) = 0;
    virtual uint64_t now_ns() const = 0;
};

class BusWithTurns final : public machine::Bus {
public:
    BusWithTurns(machine::Bus& bus, Turns& turns) : bus_(bus), turns_(turns) {}
    uint8_t in(uint16_t port) override {
        turns_.port_turn();
        return bus_.in(port);
    }
    void out(uint16_t port, uint8_t value) override {
        turns_.port_turn();
        bus_.out(port, value);
    }
    void int1a(REGS& regs) override {
        turns_.service_turn();
        bus_.int1a(regs);
    }

private:
    machine::Bus& bus_;
    Turns& turns_;
};

class ClockWithTurns final : public machine::Clock {
public:
    explicit ClockWithTurns(Turns& turns) : turns_(turns) {}
    void wait_until_ns(uint64_t deadline_ns) override { turns_.wait_until_ns(deadline_ns); }
    uint64_t now_ns() const override { return turns_.now_ns(); }

private:
    Turns& turns_;
};

} // namespace host
