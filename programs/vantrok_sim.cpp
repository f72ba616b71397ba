// SPDX-License-Identifier: GPL-2.0-or-later
// vantrok-sim and vantrok-basic-sim: the program on the terminal with the simulated card.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "gtkwave_save.h"
#include "messages.h"
#include "options.h"
#include "pc.h"
#include "pci.h"
#include "run.h"
#include "settings.h"
#include "sim_check.h"
#include "simcard.h"
#include "startup.h"
#include "trace.h"
#include "vantrok.h"
#include "vcd.h"

#ifndef VANTROK_BINARY
#error "VANTROK_BINARY must name the binary"
#endif

namespace {

int bad_settings(const std::string& message) {
    host::print_message("VANTROK_SIM: " + message);
    return machine::EXIT_PLATFORM_ERROR;
}

} // namespace

int main(int argc, char** argv) {
    host::open_standard_descriptors();
    const auto program = station::ProgramIdentity::of_this_build(VANTROK_BINARY, VANTROK_FULL != 0, true);
    station::Options options;
    if (const auto done = station::take_command_line(argc, argv, program, options)) return *done;

    const char* text = std::getenv("VANTROK_SIM");
    std::string error;
    const std::optional<std::vector<sim::Settings>> cards = sim::parse_cards(text ? text : "", error);
    if (!cards) return bad_settings(error);
    const sim::Settings* settings = &cards->front(); // what is the PC's: the trace, the waveforms
    // trace= is --trace by another name: the run writes one trace, from either.
    if (const std::string& trace = settings->trace_path; !trace.empty()) {
        if (options.trace) return bad_settings("trace= and --trace both name a trace file; give one of them");
        if (auto why = station::check_trace_file(trace)) {
            return bad_settings("trace=" + trace + ": cannot open the trace file: " + *why);
        }
        options.trace = trace;
    }
    if (const auto bad_vcd = sim::check_vcd_path(*settings)) return bad_settings(*bad_vcd);

    host::MonotonicClock clock;
    sim::Pc pc(*cards, clock);
    station::BackEnd back_end{pc, pc.bios(), {}, {}, {}, {}, {}};
    back_end.check = [&](station::CheckReport& report, const std::vector<station::CheckedCard>& checked) {
        sim::check_station(report, pc, checked, GetPCICardInfo);
    };
    back_end.slot_of = [&](machine::PciLocation location) { return pc.slot_of(location); };
    back_end.choose = [&](machine::PciLocation location) { pc.choose(location); };
    if (!settings->vcd_path.empty()) back_end.waveform_path = settings->vcd_path;
    // The waveforms of the chosen card (the first, or the one --card and a socket's run choose).
    back_end.with_waveforms = [&](machine::Bus& bus, host::OutputFile file, const auto& run) {
        const uint64_t start_ns = clock.now_ns();
        const std::string path = file.path();
        const sim::Settings& card = pc.chosen_settings();
        sim::VcdWriter vcd(bus, pc.chosen(), card, clock, std::make_unique<host::OutputFile>(std::move(file)));
        const int status = run(vcd, &vcd);
        vcd.finish();
        // GTKWave's save file beside it, zoomed to the run's length.
        if (const auto why =
                sim::write_gtkwave_save(path, clock.now_ns() - start_ns, sim::VcdWriter::timescale_ns(card.clock_hz))) {
            host::print_message(*why);
            return status == 0 ? machine::EXIT_PLATFORM_ERROR : status;
        }
        return status;
    };
    return station::run_station(program, options, back_end, vantrok_menu);
}
