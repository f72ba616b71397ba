// SPDX-License-Identifier: GPL-2.0-or-later
// Entry point of the real-hardware binaries: the program on the terminal and the card through Linux.
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "cardfilter.h"
#include "options.h"
#include "pci.h"
#include "run.h"
#include "sysfs_bus.h"
#include "sysfs_check.h"
#include "vantrok.h"

#ifndef VANTROK_BINARY
#error "VANTROK_BINARY must name the binary"
#endif

// Takes the command line first, then either checks the station or runs the menu program, both
// through the same bus pointer. That pointer leads to the sysfs back end, or to the card filter
// when a location was chosen.
int main(int argc, char** argv) {
    platform::open_standard_descriptors();
    const auto program = platform::ProgramIdentity::of_this_build(VANTROK_BINARY, VANTROK_FULL != 0, false);
    platform::Options options;
    if (const auto done = platform::take_command_line(argc, argv, program, options)) return *done;
    const platform::StationOptions& station = options.station;

    platform::linux_pci::SysfsBus sysfs;
    platform::Bus* bus = &sysfs;
    // Declared out here because bus may point into it until main returns; it comes after sysfs, so
    // it is destroyed first.
    std::optional<platform::CardFilterBus> filter;
    if (station.card) bus = &filter.emplace(sysfs, sysfs.bios(), *station.card);

    if (station.check) {
        platform::CheckReport report;
        platform::linux_pci::check_station(report, platform::linux_pci::CheckPaths{}, *bus, station.card,
                                           GetPCICardInfo);
        platform::check_terminal(report, STDIN_FILENO, STDOUT_FILENO);
        std::fputs(report.text().c_str(), stdout);
        // The check returns before prepare_run, so it opens no output files.
        return report.status();
    }
    platform::RunOutputs outputs;
    if (const auto refused = platform::prepare_run(program, options, outputs)) return *refused;
    const int status = platform::run_with_outputs(*bus, outputs, vantrok_menu, station);
    // The filter still remembers the run's last device search, which decides whether the message
    // is printed.
    if (filter) platform::report_card_not_at(*filter, status);
    return status;
}
