// SPDX-License-Identifier: GPL-2.0-or-later
// vantrok-sim and vantrok-basic-sim: the program on the terminal with the simulated card.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "cardfilter.h"
#include "clock.h"
#include "messages.h"
#include "options.h"
#include "outfile.h"
#include "pci.h"
#include "run.h"
#include "settings.h"
#include "sim_check.h"
#include "simcard.h"
#include "trace.h"
#include "vantrok.h"
#include "vcd.h"

#ifndef VANTROK_BINARY
#error "VANTROK_BINARY must name the binary"
#endif

namespace {

// Prints why the settings were refused and hands back the exit status, so that main can return the
// call itself.
int bad_settings(const std::string& message) {
    platform::print_message(VANTROK_BINARY, "VANTROK_SIM: " + message);
    return platform::EXIT_PLATFORM_ERROR;
}

} // namespace

int main(int argc, char** argv) {
    platform::open_standard_descriptors();
    const auto program = platform::ProgramIdentity::of_this_build(VANTROK_BINARY, VANTROK_FULL != 0, true);
    platform::Options options;
    // A value here is the exit status and ends the program; otherwise `options` is used from here
    // on.
    if (const auto done = platform::take_command_line(argc, argv, program, options)) return *done;
    const platform::StationOptions& station = options.station;

    const char* text = std::getenv("VANTROK_SIM");
    std::string error;
    // An unset variable is parsed as empty text, so both take the same path.
    const std::optional<sim::Settings> settings = sim::parse_settings(text ? text : "", error);
    if (!settings) return bad_settings(error);
    // trace= is --trace by another name: the run writes one trace, from either.
    if (const std::string& trace = settings->trace_path; !trace.empty()) {
        if (options.trace) return bad_settings("trace= and --trace both name a trace file; give one of them");
        if (auto why = platform::check_trace_file(trace)) {
            return bad_settings("trace=" + trace + ": cannot open the trace file: " + *why);
        }
        options.trace = trace;
    }
    if (const auto bad_vcd = sim::check_vcd_path(*settings)) return bad_settings(*bad_vcd);
    // A path from the settings replaces whatever `options` held for the waveforms.
    if (!settings->vcd_path.empty()) options.waveforms = settings->vcd_path;

    platform::MonotonicClock clock;
    sim::Card card(*settings, clock);
    // `bus` points to the outermost layer: the card, then the filter if a card was named, then the
    // waveform writer. Each layer is built on the one before, and the optionals must keep their
    // objects until the run is over.
    platform::Bus* bus = &card;
    std::optional<platform::CardFilterBus> filter;
    if (station.card) bus = &filter.emplace(card, card.bios(), *station.card);

    // The check goes through the filter too, but returns before prepare_run, so it uses no run
    // outputs and no waveform writer.
    if (station.check) {
        platform::CheckReport report;
        sim::check_station(report, *settings, card, *bus, station.card, GetPCICardInfo);
        platform::check_terminal(report, STDIN_FILENO, STDOUT_FILENO);
        std::fputs(report.text().c_str(), stdout);
        return report.status();
    }
    platform::RunOutputs outputs;
    // As with the command line, a value is the exit status and no run takes place.
    if (const auto refused = platform::prepare_run(program, options, outputs)) return *refused;
    // The waveform file was opened with the trace and the record, once the run was sure to start.
    std::optional<sim::VcdWriter> vcd;
    // Must come after the filter is in place, since it wraps the bus as it stands now. The opened
    // file is moved into the writer, so `outputs.waveforms` is not to be used afterwards.
    if (outputs.waveforms) bus = &vcd.emplace(*bus, nullptr, card, *settings, clock, std::move(*outputs.waveforms));
    const int status = platform::run_with_outputs(*bus, outputs, vantrok_menu, station, vcd ? &*vcd : nullptr);
    // Finished only once the run has returned, and before the filter's report.
    if (vcd) vcd->finish();
    // The report is given the status but can't change what main returns, unless it were to take it
    // by reference: `status` is const.
    if (filter) platform::report_card_not_at(*filter, status);
    return status;
}
