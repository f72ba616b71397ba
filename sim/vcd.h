// SPDX-License-Identifier: GPL-2.0-or-later
// The waveform file: what a logic analyzer on the card's connector would record, as a Value Change Dump.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"
#include "settings.h"
#include "simcard.h"

namespace sim {

// Stands in front of the card on the bus and hears the program's waits. It looks at the card through
// its inspection interface and writes what changed: the 48 wires as the card's wiring gives them
// (scope `wires`, `x` where chips drive a wire both ways), what each chip drives on its 48 pins
// (scope `drive`, `z` where a pin is an input) and the 8253's outputs (scope `pit`). After a write it
// looks at what that write can change, at each wait at everything; a read changes nothing but for a
// flaky wire's wrong level, shown for one time unit. The counters' edges and the wires' own changes
// (a fault appearing, a slow rise ending) between two looks are worked out from the card's state, so
// every one is in the file at its time however seldom the program touches the card. Time zero is
// the writer's construction.
//
// Lines are buffered and handed to the file whole, in chunks: when the buffer is full, when the
// program reads a key, at a delay when the last chunk is some time ago, and at finish(). A failed
// write ends the run through the file.
class VcdWriter final : public machine::Bus, public machine::ServiceListener {
public:
    // The file's message name, as in "VCD file walk.vcd: write failed: ...".
    static constexpr const char* FILE_WHAT = "VCD file";
    // The buffer is handed to the file once it holds this many bytes, and at a delay once this many
    // nanoseconds have passed since it last was.
    static constexpr size_t FLUSH_BYTES = 64 * 1024;
    static constexpr uint64_t FLUSH_EVERY_NS = 50'000'000;

    // Writes the header (the date, the version, `settings` in a comment, the timescale and the
    // signals) and the levels now, to the file at once. Accesses go on to `next`: the card, or
    // another decorator in front of it; `card` is only looked at. The waits and key reads come as a
    // listener of the run's chain (machine::ListenerChain). All of them and `clock` must outlive
    // the writer.
    VcdWriter(machine::Bus& next, const Card& card, const Settings& settings, const machine::Clock& clock,
              std::unique_ptr<machine::TextSink> file);
    // Straight in front of the card.
    VcdWriter(Card& card, const Settings& settings, const machine::Clock& clock,
              std::unique_ptr<machine::TextSink> file)
        : VcdWriter(card, card, settings, clock, std::move(file)) {}
    // Finishes the file if finish() was not called; a write that fails then is not reported.
    ~VcdWriter() override;
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    uint8_t in(uint16_t port) override;
    void out(uint16_t port, uint8_t value) override;
    void int1a(REGS& regs) override;
    void on_delay(uint16_t ms) override;
    void on_getch(int code) override;

    // Writes what changed since the last look, for a change made outside the bus (an in= level
    // set at the bench).
    void sample();
    // Brings the file up to now, marks the end time and writes out everything. Later calls, and
    // accesses after it, write nothing.
    void finish();

    // The time unit of the file, in nanoseconds: the coarsest power of ten that resolves one period
    // of the counters' input clock, and no coarser than a microsecond, which port accesses need.
    static uint64_t timescale_ns(uint32_t clock_hz);

private:
    static constexpr int COUNTERS = Pit8253::COUNTERS;
    static constexpr uint64_t NO_CHANGE = UINT64_MAX;
    // A loop of reads brings the counters' edges up to date this often, in nanoseconds.
    static constexpr uint64_t EDGES_EVERY_NS = 10'000'000;

    machine::Bus& next_;
    const Card& card_;
    const machine::Clock& clock_;
    std::unique_ptr<machine::TextSink> file_; // the file, until finished
    uint32_t clock_hz_;
    uint64_t unit_ns_;
    uint64_t start_ns_;
    std::string buffer_;
    uint64_t last_time_ = 0;    // of the last time stamp in the file, in units
    bool time_written_ = false; // a time stamp is in the file
    bool finished_ = false;

    std::array<std::string, LINE_COUNT> wire_ids_;
    std::array<std::string, LINE_COUNT> drive_ids_;
    std::array<std::string, COUNTERS> out_ids_;

    std::array<char, LINE_COUNT> wires_{};  // '0', '1' or 'x'
    std::array<char, LINE_COUNT> drives_{}; // '0', '1' or 'z'
    std::array<bool, COUNTERS> outs_{};
    // The counters' edges are written up to this input clock, and each counter's next edge after it.
    uint64_t clocks_done_ = 0;
    uint64_t edges_ns_ = 0;   // when edges_until() last ran
    uint64_t flushed_ns_ = 0; // when the buffer last went to the file
    std::array<uint64_t, COUNTERS> next_edge_{};
    // The wires' own changes (Card::next_wire_change_after) are written up to this time; a flaky
    // read's wrong level shows for one unit, until `glitch_until_ns_`.
    uint64_t wires_ns_ = 0;
    std::optional<uint64_t> glitch_until_ns_;

    void write_header(const Settings& settings);
    // Writes the counters' edges up to the input clock of `now_ns`, from the state they had since
    // the last access, and in time order with them the wires' changes that no access made.
    void edges_until(uint64_t now_ns);
    // Looks at the wires, pins and counter outputs at `now_ns` and writes the changes.
    void look(uint64_t now_ns);
    // The pins' drive and the wires' levels, as the card's wiring gives them at `now_ns`.
    void look_at_pins(uint64_t now_ns);
    // The counters' outputs after a write to the 8253, and their next edges.
    void look_at_counters(uint64_t now_ns);
    void plan_edges();
    void change(uint64_t time, char value, const std::string& id);
    uint64_t units(uint64_t ns) const { return ns > start_ns_ ? (ns - start_ns_) / unit_ns_ : 0; }
    void flush();
    bool live() const { return file_ != nullptr && !finished_; }
};

} // namespace sim
