// SPDX-License-Identifier: GPL-2.0-or-later
// Trace lines in their fixed forms, and the decorator that writes one per event as it happens.
#include "trace.h"

#include <utility>

#include "messages.h"

namespace station {

// Records a run's hardware traffic as text, one line per event. TracingBus forwards a port access
// or BIOS call to the wrapped bus, builds a TraceEvent from the result and passes it to write,
// which formats it through trace_line and hands it to the file. Waits and key reads arrive as
// listener notifications and take the same path without touching the bus.
TraceEvent::Registers TraceEvent::Registers::of(const REGS& regs) {
    return Registers{regs.x.ax, regs.x.bx, regs.x.cx, regs.x.dx, regs.x.si, regs.x.di, regs.x.cflag != 0};
}

TraceEvent TraceEvent::in(uint16_t port, uint8_t value) {
    TraceEvent e;
    e.kind = Kind::In;
    e.port = port;
    e.value = value;
    return e;
}

TraceEvent TraceEvent::out(uint16_t port, uint8_t value) {
    TraceEvent e = in(port, value);
    e.kind = Kind::Out;
    return e;
}

TraceEvent TraceEvent::int1a(const REGS& before, const REGS& after) {
    TraceEvent e;
    e.kind = Kind::Int1A;
    e.before = Registers::of(before);
    e.after = Registers::of(after);
    return e;
}

TraceEvent TraceEvent::delay(uint16_t ms) {
    TraceEvent e;
    e.kind = Kind::Delay;
    e.ms = ms;
    return e;
}

TraceEvent TraceEvent::getch(int code) {
    TraceEvent e;
    e.kind = Kind::Getch;
    e.code = code;
    return e;
}

std::string trace_line(const TraceEvent& e) {
    switch (e.kind) {
    case TraceEvent::Kind::In: return machine::format("in %04X %02X", e.port, e.value);
    case TraceEvent::Kind::Out: return machine::format("out %04X %02X", e.port, e.value);
    case TraceEvent::Kind::Int1A: {
        const auto& b = e.before;
        const auto& a = e.after;
        return machine::format(
            "int1a ax=%04X bx=%04X cx=%04X dx=%04X si=%04X di=%04X -> ax=%04X bx=%04X cx=%04X dx=%04X cf=%u", b.ax,
            b.bx, b.cx, b.dx, b.si, b.di, a.ax, a.bx, a.cx, a.dx, a.cf ? 1u : 0u);
    }
    case TraceEvent::Kind::Delay: return machine::format("delay %u", static_cast<unsigned>(e.ms));
    // The mask keeps the low byte, so the field stays two digits wide: 13 gives 0D, and 0x148
    // gives 48.
    case TraceEvent::Kind::Getch: return machine::format("getch %02X", static_cast<unsigned>(e.code & 0xFF));
    }
    // Reached when kind holds none of the enumerators; write takes the empty text as a failure and
    // ends the run.
    return {};
}

std::optional<std::string> check_trace_file(const std::string& path) {
    return host::OutputFile::check(path, host::OutputFile::Kind::Exclusive);
}

std::optional<host::OutputFile> open_trace_file(const std::string& path, std::string& error) {
    return host::OutputFile::open(path, host::OutputFile::Kind::Exclusive, "trace file", error);
}

TracingBus::TracingBus(machine::Bus& bus, host::OutputFile file) : bus_(bus), file_(std::move(file)) {}

void TracingBus::write(const TraceEvent& event) {
    std::string line = trace_line(event);
    // A line missing would pass for an event that did not happen.
    if (line.empty()) machine::fail(machine::EXIT_PLATFORM_ERROR, "internal error: a trace line cannot be formatted");
    // The line end is joined on before the one call to the file, so that text and line end go out
    // together.
    line += '\n';
    file_.write(line);
}

uint8_t TracingBus::in(uint16_t port) {
    // The bus answers first because the line needs the byte read; if this call does not return, no
    // line is written.
    const uint8_t value = bus_.in(port);
    write(TraceEvent::in(port, value));
    return value;
}

void TracingBus::out(uint16_t port, uint8_t value) {
    bus_.out(port, value);
    write(TraceEvent::out(port, value));
}

void TracingBus::int1a(REGS& regs) {
    // Copied before the call, since the bus puts the answer into the same regs and the trace line
    // shows both sides.
    const REGS before = regs;
    bus_.int1a(regs);
    write(TraceEvent::int1a(before, regs));
}

void TracingBus::on_delay(uint16_t ms) { write(TraceEvent::delay(ms)); }

void TracingBus::on_getch(int code) { write(TraceEvent::getch(code)); }

} // namespace station
