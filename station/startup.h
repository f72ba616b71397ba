// SPDX-License-Identifier: GPL-2.0-or-later
// From the command line to the run, the same for every binary: the station check or the run, its
// output files checked, then the terminal asked, then the files opened, then the run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"
#include "check_report.h"
#include "identity.h"
#include "options.h"
#include "outfile.h"
#include "pcibios.h"
#include "record.h"
#include "safe_exit.h"
#include "trace.h"
#include "unit.h"
#include "verdict_question.h"

namespace station {

// What a binary's back end brings to the start-up flow.
struct BackEnd {
    machine::Bus& card;              // the card's ports and interrupt 0x1A
    machine::pcibios::Methods& bios; // the same back end's PCI BIOS operations, which --card narrows
    // The station check's items but the terminal's, asked of each card as the program would get it
    // (one, narrowed to the chosen card or not; with several cards at once, each in its socket).
    std::function<void(CheckReport& report, const std::vector<CheckedCard>& cards)> check;
    // A waveform file the back end writes (the simulator's vcd=), and how: the writer in front of
    // `bus`, given the opened file, runs `run` on it with itself listening and finishes the file.
    std::optional<std::string> waveform_path;
    std::function<int(machine::Bus& bus, host::OutputFile file,
                      const std::function<int(machine::Bus&, machine::ServiceListener*)>& run)>
        with_waveforms;
    // The name of the PC's physical slot that holds the card at a location, where the machine knows
    // one (the kernel's /sys/bus/pci/slots, the simulator's slot=): the card's socket. May be empty.
    std::function<std::optional<std::string>(machine::PciLocation)> slot_of;
    // The card at a location chosen (--card, a socket's process): a back end with a model of each of
    // several cards drives that one from now on (the simulator). Empty where the card filter alone
    // chooses (Linux, whose ports follow the device search).
    std::function<void(machine::PciLocation)> choose;
};

// What a run writes besides the screen, opened once the run is sure to start.
struct RunOutputs {
    std::optional<host::OutputFile> trace; // the trace file, for a TracingBus
    std::optional<Record> record;
    std::optional<host::OutputFile> waveform_file;   // the simulator's VCD file
    UnitIdentity unit;                               // the unit and the station, the serial asked for included
    std::optional<VerdictQuestion> verdict_question; // --ask-verdict, in front of the record

    machine::ServiceListener* record_listener() { return record ? &*record : nullptr; }
};

// The files the options name, and the waveform file a back end's settings name, checked without
// creating or changing anything. Prints why and returns the exit status (2) when one cannot be written.
std::optional<int> check_output_files(const Options& options, const std::optional<std::string>& waveform_path = {});

// The files of the run opened into `outputs` (the waveform file `back_end` names among them), with
// the unit's identity `outputs.unit` and the back end's socket names in the record: the last step of
// prepare_run, which --repeat takes once the first serial is scanned. Returns why one cannot be
// opened (then the run ends with status 2), or nothing.
std::optional<std::string> open_outputs(const ProgramIdentity& program, const Options& options, RunOutputs& outputs,
                                        const BackEnd& back_end);

// Between the command line and the run, in this order: the files are checked (nothing is created
// or changed), then the terminal of standard input and output, then --ask-serial asks, and only
// then are the files opened into `outputs`, the record's journal with them, and this station's
// lost runs written to the record (each said on standard error). Prints why and returns the exit
// status (2) when the run cannot start, or the status of an ESC (0) or a signal at the serial's prompt; nothing when
// it can.
std::optional<int> prepare_run(const ProgramIdentity& program, const Options& options, RunOutputs& outputs,
                               const BackEnd& back_end);

// What every run puts in front of the card and listening to the program: the trace in front of
// `bus`, and listening in this order --safe-exit's reset, the operator's verdict, the trace, the
// record and `also` (may be null).
class RunWiring {
public:
    RunWiring(machine::Bus& bus, RunOutputs& outputs, const StationOptions& station, machine::ServiceListener* also);
    RunWiring(const RunWiring&) = delete;
    RunWiring& operator=(const RunWiring&) = delete;

    machine::Bus& front() { return traced_ ? static_cast<machine::Bus&>(*traced_) : bus_; }
    machine::ServiceListener* listeners() { return &listeners_; }

private:
    machine::Bus& bus_;
    std::optional<TracingBus> traced_;
    std::optional<SafeExit> safe_exit_;
    machine::ListenerChain listeners_;
};

// Runs `program` on the terminal (a TerminalSession), or unattended with --loopback (run_loopback),
// with `bus` behind it, the trace in front of the bus and the record listening, as `outputs` hold
// them, and `also` (may be null) listening after them. Returns the exit status.
int run_with_outputs(machine::Bus& bus, RunOutputs& outputs, int (*program)(void), const StationOptions& station = {},
                     machine::ServiceListener* also = nullptr);

// The whole flow after the command line: --check answers the check on standard output; otherwise
// the run as prepare_run and run_with_outputs make it, and the message of a chosen card that was
// not found; several cards at once (--card all, --card LOC,LOC,...) as run_sockets runs them.
// Returns the exit status.
int run_station(const ProgramIdentity& program, const Options& options, BackEnd& back_end, int (*program_main)(void));

// The check's report with the terminal's item, on standard output; returns its status.
int print_check(CheckReport& report);

// The flow of one card, run_station's without several cards: `also` (may be null) hears the run
// after the record (a socket's process tells its parent through it).
int run_card(const ProgramIdentity& program, const Options& options, BackEnd& back_end, int (*program_main)(void),
             machine::ServiceListener* also);

} // namespace station
