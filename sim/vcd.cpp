// SPDX-License-Identifier: GPL-2.0-or-later
// The waveform file's writer: header, change detection after each access, counter edges from the counters' state.
#include "vcd.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "card.h"
#include "lines.h"

#ifndef VANTROK_VERSION
#error "VANTROK_VERSION must give the project's version"
#endif

namespace sim {
namespace {

constexpr uint64_t NS_PER_S = 1'000'000'000u;
constexpr uint64_t NS_PER_US = 1'000u;
constexpr char FIRST_ID = '!'; // VCD identifiers are printable ASCII, '!' to '~'
constexpr char LAST_ID = '~';

// Identifiers in order of how often their signal changes, so the busiest get one character: the
// counter outputs first, then the wires, then the pins' drive.
std::string identifier(int index) {
    constexpr int span = LAST_ID - FIRST_ID + 1;
    std::string id;
    do {
        id += static_cast<char>(FIRST_ID + index % span);
        index = index / span - 1;
    } while (index >= 0);
    return id;
}

// "PB2[3]": the spelling GTKWave and sigrok both take for bit 3 of PB2 (a dot would be taken as
// a level of the hierarchy by GTKWave).
std::string signal_name(Line line) {
    const PortRef port{line.chip, static_cast<uint8_t>(line.port())};
    return port_name(port) + '[' + static_cast<char>('0' + line.bit()) + ']';
}

uint32_t effective_count(const Pit8253::Counter& c) {
    if (c.bcd) {
        const uint32_t n =
            (c.count >> 12 & 0xF) * 1000u + (c.count >> 8 & 0xF) * 100u + (c.count >> 4 & 0xF) * 10u + (c.count & 0xF);
        return n == 0 ? 10000u : n;
    }
    return c.count == 0 ? 65536u : c.count;
}

// A counter's output at input clock `clock`, as the counter model gives it; GATE is high.
bool out_at(const Pit8253::Counter& c, uint64_t clock) {
    if (!c.programmed) return true;
    if (!c.loaded || clock < c.load_clock) return c.mode != 0;
    const uint64_t elapsed = clock - c.load_clock;
    const uint64_t n = effective_count(c);
    switch (c.mode) {
    case 0: return elapsed >= n;
    case 2: return elapsed % n != n - 1;
    case 3: return elapsed % n < (n + 1) / 2;
    case 4: return elapsed != n;
    default: return true;
    }
}

// The first input clock after `after` at which the output differs from the clock before, or
// nothing when it stays as it is.
std::optional<uint64_t> next_out_change(const Pit8253::Counter& c, uint64_t after) {
    if (!c.programmed || !c.loaded) return std::nullopt;
    const uint64_t load = c.load_clock;
    const uint64_t first = after + 1;
    const uint64_t n = effective_count(c);
    auto at_or_after_first = [&](uint64_t clock) -> std::optional<uint64_t> {
        if (clock >= first) return clock;
        return std::nullopt;
    };
    // Modes 2 and 3 change at two points of every period: elapsed clocks of `phase` and of 0
    // modulo the count, never at elapsed 0 itself (the output is already high there).
    auto periodic = [&](uint64_t phase) -> uint64_t {
        const uint64_t e_min = first > load ? first - load : 1;
        const uint64_t r = e_min % n;
        const uint64_t base = e_min - r;
        if (r == 0) return load + e_min;
        if (r <= phase) return load + base + phase;
        return load + base + n;
    };
    switch (c.mode) {
    case 0: return at_or_after_first(load + n);
    case 2:
        if (n == 1) return at_or_after_first(load); // low from the load on, for ever
        return periodic(n - 1);
    case 3:
        if (n == 1) return std::nullopt; // high for the one clock of every period
        return periodic((n + 1) / 2);
    case 4:
        if (auto c1 = at_or_after_first(load + n)) return c1;
        return at_or_after_first(load + n + 1);
    default: return std::nullopt;
    }
}

} // namespace

uint64_t VcdWriter::timescale_ns(uint32_t clock_hz) {
    uint64_t unit = NS_PER_US;
    while (unit > 1 && unit * clock_hz > NS_PER_S) unit /= 10;
    return unit;
}

VcdWriter::VcdWriter(machine::Bus& next, const Card& card, const Settings& settings, const machine::Clock& clock,
                     std::unique_ptr<machine::TextSink> file)
    : next_(next), card_(card), clock_(clock), file_(std::move(file)), clock_hz_(settings.clock_hz),
      unit_ns_(timescale_ns(settings.clock_hz)), start_ns_(clock.now_ns()) {
    wires_ns_ = start_ns_;
    int next_id = 0;
    for (auto& id : out_ids_) id = identifier(next_id++);
    for (auto& id : wire_ids_) id = identifier(next_id++);
    for (auto& id : drive_ids_) id = identifier(next_id++);

    buffer_.reserve(FLUSH_BYTES + FLUSH_BYTES / 4);
    write_header(settings);
    clocks_done_ = card_.pit().clocks_now();
    edges_ns_ = start_ns_;
    plan_edges();
    // The header at once: a file that is valid from the start, whatever ends the run.
    flush();
}

VcdWriter::~VcdWriter() {
    try {
        finish();
    } catch (...) {
        // The run is over; the file said what it could.
    }
}

void VcdWriter::write_header(const Settings& settings) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char date[64];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", &utc);

    std::string& b = buffer_;
    b += "$date ";
    b += date;
    b += " $end\n$version vantrok " VANTROK_VERSION " simulated card $end\n$comment settings: ";
    b += settings_text(settings);
    b += " $end\n$timescale ";
    b += unit_ns_ == NS_PER_US ? "1us" : std::to_string(unit_ns_) + "ns";
    b += " $end\n";
    auto var = [&](const std::string& id, const std::string& name) {
        b += "$var wire 1 " + id + ' ' + name + " $end\n";
    };
    // Each port's bits from 7 down to 0: GTKWave then also offers the port as one vector, PA1[7:0],
    // whose value is the byte the program writes and reads.
    auto in_port_order = [](int n) { return n / 8 * 8 + 7 - n % 8; };
    b += "$scope module wires $end\n";
    for (int n = 0; n < LINE_COUNT; ++n) {
        const int id = in_port_order(n);
        var(wire_ids_[static_cast<size_t>(id)], signal_name(Line::from_id(id)));
    }
    b += "$upscope $end\n$scope module drive $end\n";
    for (int n = 0; n < LINE_COUNT; ++n) {
        const int id = in_port_order(n);
        var(drive_ids_[static_cast<size_t>(id)], signal_name(Line::from_id(id)) + "_drive");
    }
    b += "$upscope $end\n$scope module pit $end\n";
    for (int n = 0; n < COUNTERS; ++n) var(out_ids_[static_cast<size_t>(n)], "OUT" + std::to_string(n));
    b += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";

    // Values no signal can have, so that the first look writes every one of them.
    wires_.fill('?');
    drives_.fill('?');
    for (int n = 0; n < COUNTERS; ++n) {
        outs_[static_cast<size_t>(n)] = card_.counter_out(n);
        b += outs_[static_cast<size_t>(n)] ? '1' : '0';
        b += out_ids_[static_cast<size_t>(n)];
        b += '\n';
    }
    time_written_ = true;
    last_time_ = 0;
    look(start_ns_);
    b += "$end\n";
}

void VcdWriter::change(uint64_t time, char value, const std::string& id) {
    if (!time_written_ || time > last_time_) {
        char stamp[24];
        stamp[0] = '#';
        const auto [end, ec] = std::to_chars(stamp + 1, stamp + sizeof stamp, time);
        (void)ec; // 20 digits always fit
        *end = '\n';
        buffer_.append(stamp, static_cast<size_t>(end + 1 - stamp));
        last_time_ = time;
        time_written_ = true;
    }
    buffer_ += value;
    buffer_ += id;
    buffer_ += '\n';
    if (buffer_.size() >= FLUSH_BYTES) flush();
}

void VcdWriter::look_at_pins(uint64_t now_ns) {
    const uint64_t time = units(now_ns);
    const LineBits levels = card_.levels_at(now_ns);
    const LineBits contested = card_.contested_at(now_ns);
    for (int id = 0; id < LINE_COUNT; ++id) {
        const char level = (contested >> id & 1) ? 'x' : (levels >> id & 1) ? '1' : '0';
        char& shown = wires_[static_cast<size_t>(id)];
        if (shown != level) {
            shown = level;
            change(time, level, wire_ids_[static_cast<size_t>(id)]);
        }
    }
    for (int id = 0; id < LINE_COUNT; ++id) {
        const Line line = Line::from_id(id);
        const auto d = card_.ppi(line.chip).drive(line.index);
        const char drive = d ? (*d ? '1' : '0') : 'z';
        char& shown = drives_[static_cast<size_t>(id)];
        if (shown != drive) {
            shown = drive;
            change(time, shown, drive_ids_[static_cast<size_t>(id)]);
        }
    }
}

void VcdWriter::look_at_counters(uint64_t now_ns) {
    const uint64_t time = units(now_ns);
    for (int n = 0; n < COUNTERS; ++n) {
        const bool level = card_.counter_out(n);
        if (outs_[static_cast<size_t>(n)] != level) {
            outs_[static_cast<size_t>(n)] = level;
            change(time, level ? '1' : '0', out_ids_[static_cast<size_t>(n)]);
        }
    }
    plan_edges();
}

void VcdWriter::look(uint64_t now_ns) {
    look_at_pins(now_ns);
    look_at_counters(now_ns);
}

void VcdWriter::plan_edges() {
    for (int n = 0; n < COUNTERS; ++n) {
        next_edge_[static_cast<size_t>(n)] = next_out_change(card_.pit().counter(n), clocks_done_).value_or(NO_CHANGE);
    }
}

void VcdWriter::edges_until(uint64_t now_ns) {
    // The counter model's clock count at this time.
    const uint64_t now_clocks = now_ns / NS_PER_S * clock_hz_ + now_ns % NS_PER_S * clock_hz_ / NS_PER_S;
    const bool whole_ns = NS_PER_S % clock_hz_ == 0;
    const uint64_t ns_per_clock = NS_PER_S / clock_hz_;
    // The first nanosecond at which the model counts clock `edge`.
    auto ns_of = [&](uint64_t edge) {
        return whole_ns ? edge * ns_per_clock
                        : static_cast<uint64_t>((static_cast<unsigned __int128>(edge) * NS_PER_S + clock_hz_ - 1) /
                                                clock_hz_);
    };
    for (;;) {
        int n = 0;
        for (int i = 1; i < COUNTERS; ++i) {
            if (next_edge_[static_cast<size_t>(i)] < next_edge_[static_cast<size_t>(n)]) n = i;
        }
        const uint64_t edge = next_edge_[static_cast<size_t>(n)];
        const bool edge_due = edge != NO_CHANGE && edge <= now_clocks;
        // The wires' next change of their own, or the end of a flaky read's wrong level.
        std::optional<uint64_t> wire_ns = card_.next_wire_change_after(wires_ns_);
        if (glitch_until_ns_ && (!wire_ns || *glitch_until_ns_ < *wire_ns)) wire_ns = glitch_until_ns_;
        const bool wire_due = wire_ns && *wire_ns <= now_ns;
        if (wire_due && (!edge_due || *wire_ns <= ns_of(edge))) {
            if (glitch_until_ns_ && *glitch_until_ns_ <= *wire_ns) glitch_until_ns_.reset();
            wires_ns_ = *wire_ns;
            look_at_pins(*wire_ns);
            continue;
        }
        if (!edge_due) break;
        const Pit8253::Counter& counter = card_.pit().counter(n);
        const bool level = out_at(counter, edge);
        if (level != outs_[static_cast<size_t>(n)]) {
            outs_[static_cast<size_t>(n)] = level;
            change(units(ns_of(edge)), level ? '1' : '0', out_ids_[static_cast<size_t>(n)]);
        }
        next_edge_[static_cast<size_t>(n)] = next_out_change(counter, edge).value_or(NO_CHANGE);
    }
    if (now_ns > wires_ns_) wires_ns_ = now_ns;
    if (now_clocks > clocks_done_) clocks_done_ = now_clocks;
    edges_ns_ = now_ns;
}

void VcdWriter::flush() {
    if (!file_ || buffer_.empty()) return;
    // Cleared first: should the write fail, the run ends and nothing is written twice.
    flushed_ns_ = clock_.now_ns();
    std::string chunk;
    chunk.swap(buffer_);
    buffer_.reserve(FLUSH_BYTES + FLUSH_BYTES / 4);
    file_->write(chunk);
}

void VcdWriter::sample() {
    if (!live()) return;
    const uint64_t now = clock_.now_ns();
    edges_until(now);
    look(now);
}

uint8_t VcdWriter::in(uint16_t port) {
    // A read changes nothing on the card. The counters' edges are still brought up to date now and
    // then, so that a loop that only reads (the input monitor) does not pile them up.
    if (!live()) return next_.in(port);
    const uint64_t now = clock_.now_ns();
    if (now - edges_ns_ >= EDGES_EVERY_NS) edges_until(now);
    const uint8_t value = next_.in(port);
    // A flaky wire that read wrong shows its wrong level on the wire for one unit.
    if (const LineBits glitched = card_.glitched()) {
        edges_until(now);
        const LineBits levels = card_.levels_at(now);
        for (int id = 0; id < LINE_COUNT; ++id) {
            if (!(glitched >> id & 1)) continue;
            const char level = (levels >> id & 1) ? '0' : '1';
            char& shown = wires_[static_cast<size_t>(id)];
            if (shown != level) {
                shown = level;
                change(units(now), level, wire_ids_[static_cast<size_t>(id)]);
            }
        }
        glitch_until_ns_ = start_ns_ + (units(now) + 1) * unit_ns_;
    }
    return value;
}

void VcdWriter::out(uint16_t port, uint8_t value) {
    if (!live()) return next_.out(port, value);
    const uint64_t now = clock_.now_ns();
    edges_until(now);
    next_.out(port, value);
    // Only the chip written to can have changed; the card took the port, so it has a base.
    const uint16_t offset = static_cast<uint16_t>(port - card_.io_base().value_or(0));
    if (offset <= CW2) look_at_pins(now);
    else if (offset <= CNTCW) look_at_counters(now);
}

void VcdWriter::int1a(REGS& regs) { next_.int1a(regs); }

void VcdWriter::on_delay(uint16_t) {
    if (!live()) return;
    const uint64_t now = clock_.now_ns();
    edges_until(now);
    look(now);
    // A step of 1 ms would otherwise cost a write each.
    if (now - flushed_ns_ >= FLUSH_EVERY_NS) flush();
}

void VcdWriter::on_getch(int) {
    sample();
    flush();
}

void VcdWriter::finish() {
    if (!live()) return;
    const uint64_t now = clock_.now_ns();
    edges_until(now);
    look(now);
    // The end of the unit the run ended in: viewers show the last levels for as long as they
    // lasted, and a sampling reader gets the unit of the last change as its last sample.
    const uint64_t end = units(now) + 1;
    buffer_ += '#';
    buffer_ += std::to_string(end);
    buffer_ += '\n';
    last_time_ = end;
    finished_ = true;
    flush();
    file_.reset();
}

} // namespace sim
