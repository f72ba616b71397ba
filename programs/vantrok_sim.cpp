// SPDX-License-Identifier: GPL-2.0-or-later
// vantrok-sim and vantrok-basic-sim: the program on the terminal with the simulated card.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "clock.h"
#include "gtkwave_save.h"
#include "messages.h"
#include "options.h"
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
    const std::optional<sim::Settings> settings = sim::parse_settings(text ? text : "", error);
    if (!settings) return bad_settings(error);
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
    sim::Card card(*settings, clock);
    station::BackEnd back_end{card, card.bios(), {}, {}, {}};
    back_end.check = [&](station::CheckReport& report, machine::Bus& bus) {
        sim::check_station(report, *settings, card, bus, options.station.card, GetPCICardInfo);
    };
    if (!settings->vcd_path.empty()) back_end.waveform_path = settings->vcd_path;
    back_end.with_waveforms = [&](machine::Bus& bus, host::OutputFile file, const auto& run) {
        const uint64_t start_ns = clock.now_ns();
        sim::VcdWriter vcd(bus, card, *settings, clock, std::make_unique<host::OutputFile>(std::move(file)));
        const int status = run(vcd, &vcd);
        vcd.finish();
        // GTKWave's save file beside it, zoomed to the run's length.
        if (const auto why = sim::write_gtkwave_save(settings->vcd_path, clock.now_ns() - start_ns,
                                                     sim::VcdWriter::timescale_ns(settings->clock_hz))) {
            host::print_message(*why);
            return status == 0 ? machine::EXIT_PLATFORM_ERROR : status;
        }
        return status;
    };
    return station::run_station(program, options, back_end, vantrok_menu);
}
