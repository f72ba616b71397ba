// SPDX-License-Identifier: GPL-2.0-or-later
// From the command line to the run: the output files checked, the terminal asked, the files opened,
// the run wired with the trace in front of the card and the record listening.
#include "startup.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "memory.h"
#include "messages.h"
#include "repeat.h"
#include "run.h"
#include "sockets.h"
#include "station_options.h"
#include "terminal.h"
#include "trace.h"
#include "unattended.h"

namespace station {
namespace {

int refused(const std::string& message) {
    host::print_message(message);
    return machine::EXIT_PLATFORM_ERROR;
}

} // namespace

std::optional<int> check_output_files(const Options& options, const std::optional<std::string>& waveform_path) {
    if (options.record) {
        if (auto why = host::OutputFile::check(*options.record, host::OutputFile::Kind::Shared)) {
            return refused("record file " + *options.record + ": " + *why);
        }
    }
    if (options.trace) {
        if (auto why = check_trace_file(*options.trace)) return refused("trace file " + *options.trace + ": " + *why);
    }
    // Two outputs in one file would write over each other: an emptied trace would take the record's
    // history with it.
    const struct {
        const char* what;
        const std::optional<std::string>& path;
    } outputs[] = {{"record file", options.record}, {"trace file", options.trace}, {"VCD file", waveform_path}};
    for (size_t i = 0; i < std::size(outputs); ++i) {
        // Standard output is one of the run's outputs too: it carries the verdict, or the screen.
        if (outputs[i].path && host::OutputFile::is_descriptor(*outputs[i].path, STDOUT_FILENO)) {
            return refused(std::string("the ") + outputs[i].what + " " + *outputs[i].path +
                           " is the standard output, which carries the run's own output; give it a file of its own");
        }
        for (size_t j = i + 1; j < std::size(outputs); ++j) {
            if (!outputs[i].path || !outputs[j].path) continue;
            if (host::OutputFile::same_file(*outputs[i].path, *outputs[j].path)) {
                return refused(std::string("the ") + outputs[i].what + " and the " + outputs[j].what +
                               " are one file, " + *outputs[i].path + "; give each a file of its own");
            }
        }
    }
    return std::nullopt;
}

std::optional<int> prepare_run(const ProgramIdentity& program, const Options& options, RunOutputs& outputs,
                               const BackEnd& back_end) {
    if (auto status = check_output_files(options, back_end.waveform_path)) return status;
    // Nothing is created or emptied before the terminal is known to be usable; the unattended runs
    // have no screen and need none.
    if (!options.station.unattended()) {
        if (auto why = host::terminal_refusal(STDIN_FILENO, STDOUT_FILENO)) return refused(*why);
    }
    outputs.unit = options.unit.identity;
    if (options.unit.ask_serial) {
        if (auto status = ask_for_serial(outputs.unit, options.unit.rule)) return status;
    }
    if (auto why = open_outputs(program, options, outputs, back_end)) return refused(*why);
    return std::nullopt;
}

std::optional<std::string> open_outputs(const ProgramIdentity& program, const Options& options, RunOutputs& outputs,
                                        const BackEnd& back_end) {
    const std::optional<std::string>& waveform_path = back_end.waveform_path;
    // The files of this run alone first, each locked before it is emptied; the shared record, which
    // an open creates, last.
    std::string error;
    if (options.trace) {
        outputs.trace = open_trace_file(*options.trace, error);
        if (!outputs.trace) return error;
    }
    if (waveform_path) {
        outputs.waveform_file =
            host::OutputFile::open(*waveform_path, host::OutputFile::Kind::Exclusive, "VCD file", error);
        if (!outputs.waveform_file) return error;
    }
    if (options.record) {
        std::optional<host::OutputFile> file =
            host::OutputFile::open(*options.record, host::OutputFile::Kind::Shared, "record file", error);
        if (!file) return error;
        outputs.record.emplace(std::move(*file), program, outputs.unit);
        outputs.record->name_sockets(socket_names(back_end.slot_of), options.station.card);
        // The runs' journal beside the record; the runs of this station that it holds and that
        // never ended become their lines now, before this run's own.
        if (auto why = outputs.record->open_journal()) {
            host::print_message(*why + "; the runs go on without it (a run that never ends leaves no line)");
        } else {
            for (const std::string& message : outputs.record->recover_lost_runs().messages) {
                host::print_message(message);
            }
        }
        if (options.unit.ask_verdict) outputs.verdict_question.emplace(*outputs.record);
    }
    return std::nullopt;
}

RunWiring::RunWiring(machine::Bus& bus, RunOutputs& outputs, const StationOptions& station,
                     machine::ServiceListener* also)
    : bus_(bus),
      traced_(outputs.trace ? std::optional<TracingBus>(std::in_place, bus, std::move(*outputs.trace)) : std::nullopt),
      safe_exit_(station.safe_exit ? std::optional<SafeExit>(std::in_place, front()) : std::nullopt),
      // The card put back first, as soon as a test has ended (the unattended loopback's diagnosis
      // listens in front of these) or the run, so that no later listener's failure (the record's
      // line that cannot be written) leaves it driven; the operator's verdict reaches the record
      // before the record writes the test's line.
      listeners_{safe_exit_ ? &*safe_exit_ : nullptr, outputs.verdict_question ? &*outputs.verdict_question : nullptr,
                 traced_ ? &*traced_ : nullptr, outputs.record_listener(), also} {}

int run_with_outputs(machine::Bus& bus, RunOutputs& outputs, int (*program)(void), const StationOptions& station,
                     machine::ServiceListener* also) {
    RunWiring wiring(bus, outputs, station, also);
    if (station.loopback) {
        // Every unattended run that starts leaves its line, one that ends before the test too.
        if (outputs.record) outputs.record->expect_test(LoopbackOperator::START_KEY, station.run_id);
        LoopbackVerdictScreen screen{true, !station.no_wait, outputs.unit.serial};
        return run_loopback(wiring.front(), wiring.listeners(), station.settle_ms(), program, nullptr, &screen,
                            outputs.record ? &*outputs.record : nullptr);
    }
    // prepare_run has asked whether the terminal will do: the session takes it over now.
    host::TerminalSession session(wiring.front(), wiring.listeners());
    return session.run(program);
}

int print_check(CheckReport& report) {
    check_terminal(report, STDIN_FILENO, STDOUT_FILENO);
    if (std::fputs(report.text().c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        return refused(std::string("cannot write the check to standard output: ") + std::strerror(errno));
    }
    return report.status();
}

int run_station(const ProgramIdentity& program, const Options& options, BackEnd& back_end, int (*program_main)(void)) {
    if (options.station.cards) return run_sockets(program, options, back_end, program_main);
    return run_card(program, options, back_end, program_main, nullptr);
}

int run_card(const ProgramIdentity& program, const Options& options, BackEnd& back_end, int (*program_main)(void),
             machine::ServiceListener* also) {
    const StationOptions& station = options.station;
    machine::Bus* bus = &back_end.card;
    std::optional<CardFilterBus> filter;
    if (station.card) {
        if (back_end.choose) back_end.choose(*station.card);
        bus = &filter.emplace(back_end.card, back_end.bios, *station.card);
    }

    if (station.check) {
        CheckReport report;
        back_end.check(report, {CheckedCard{*bus, station.card, std::nullopt}});
        return print_check(report);
    }
    int status;
    if (station.repeat) {
        status = run_repeat(program, options, back_end, *bus, program_main);
    } else {
        RunOutputs outputs;
        if (const auto refused = prepare_run(program, options, outputs, back_end)) return *refused;
        const auto run = [&](machine::Bus& front, machine::ServiceListener* waveforms) {
            machine::ListenerChain after{waveforms, also};
            return run_with_outputs(front, outputs, program_main, station, &after);
        };
        // The waveform file was opened with the trace and the record, once the run was sure to start.
        status = outputs.waveform_file && back_end.with_waveforms
                     ? back_end.with_waveforms(*bus, std::move(*outputs.waveform_file), run)
                     : run(*bus, nullptr);
    }
    if (filter) report_card_not_at(*filter, status);
    // Memory that ran out after the run's last service (the record's line, the verdict): said here.
    if (host::memory::take_ran_out()) return refused(host::memory::OUT_OF_MEMORY);
    return status;
}

} // namespace station
