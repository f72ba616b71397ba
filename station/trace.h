// SPDX-License-Identifier: GPL-2.0-or-later
// The bus trace: one text line per port access, PCI BIOS call, wait or key read, put in front of any bus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "backend.h"
#include "dos.h"
#include "outfile.h"

namespace station {

// One event of a run, as the trace shows it.
struct TraceEvent {
    enum class Kind { In, Out, Int1A, Delay, Getch };

    // The registers of an interrupt 0x1A call that its trace line shows.
    struct Registers {
        uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
        bool cf = false;
        static Registers of(const REGS& regs);
        bool operator==(const Registers&) const = default;
    };

    Kind kind = Kind::In;
    uint16_t port = 0; // In, Out
    uint8_t value = 0; // In: the byte read; Out: the byte written
    Registers before;  // Int1A: as the program passed them
    Registers after;   // Int1A: as the BIOS returned them
    uint16_t ms = 0;   // Delay
    int code = 0;      // Getch: the key code returned
    bool operator==(const TraceEvent&) const = default;

    static TraceEvent in(uint16_t port, uint8_t value);
    static TraceEvent out(uint16_t port, uint8_t value);
    static TraceEvent int1a(const REGS& before, const REGS& after);
    static TraceEvent delay(uint16_t ms);
    static TraceEvent getch(int code);
};

// The event's trace line without its line end, upper-case hexadecimal:
//   in PPPP VV | out PPPP VV | delay N (decimal) | getch VV
//   int1a ax=XXXX bx=XXXX cx=XXXX dx=XXXX si=XXXX di=XXXX -> ax=XXXX bx=XXXX cx=XXXX dx=XXXX cf=N
std::string trace_line(const TraceEvent& event);

// The trace file of a run is the run's own: checked before the run (nothing, or why it cannot be
// written) and opened, locked and emptied once the run is sure to start (nothing, and `error` set).
std::optional<std::string> check_trace_file(const std::string& path);
std::optional<host::OutputFile> open_trace_file(const std::string& path, std::string& error);

// Stands in front of a run's bus and writes every event to the trace file as it happens: the port
// accesses and BIOS calls that reach the bus (after the bus has answered, so a refused access has
// no line), and the waits and key reads the program's services report. Each line goes out whole in
// its own write(2) and nothing waits in user space, so the file holds every event up to the last
// however the process ends; a failed write ends the run (station::fail, status 2).
class TracingBus final : public machine::Bus, public machine::ServiceListener {
public:
    // The waits and key reads come as a listener of the run's chain (ListenerChain).
    TracingBus(machine::Bus& bus, host::OutputFile file);

    uint8_t in(uint16_t port) override;
    void out(uint16_t port, uint8_t value) override;
    void int1a(REGS& regs) override;
    std::optional<machine::SignalSafeWrite> signal_safe_write(uint16_t port, uint8_t value) override {
        return bus_.signal_safe_write(port, value); // a handler's write is in no trace
    }
    void on_delay(uint16_t ms) override;
    void on_getch(int code) override;

    const host::OutputFile& file() const { return file_; }

private:
    void write(const TraceEvent& event);

    machine::Bus& bus_;
    host::OutputFile file_;
};

} // namespace station
