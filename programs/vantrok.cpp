// SPDX-License-Identifier: GPL-2.0-or-later
// Entry point of the real-hardware binaries: the program on the terminal and the card through Linux.
#include "vantrok.h"

#include "linux_check.h"
#include "options.h"
#include "pci.h"
#include "run.h"
#include "startup.h"
#include "sysfs_bus.h"

#ifndef VANTROK_BINARY
#error "VANTROK_BINARY must name the binary"
#endif

// Joins the program to the card through Linux: the command line is settled first, then a SysfsBus
// is wrapped in a BackEnd whose callbacks supply the station check and the slot names, and
// run_station runs vantrok_menu on it.
int main(int argc, char** argv) {
    host::open_standard_descriptors();
    const auto program = station::ProgramIdentity::of_this_build(VANTROK_BINARY, VANTROK_FULL != 0, false);
    station::Options options;
    // A value here is the exit status of a run that ends at the command line, before the bus is
    // built.
    if (const auto done = station::take_command_line(argc, argv, program, options)) return *done;

    linux_pci::SysfsBus sysfs;
    station::BackEnd back_end{sysfs, sysfs.bios(), {}, {}, {}, {}, {}};
    back_end.check = [&](station::CheckReport& report, const std::vector<station::CheckedCard>& cards) {
        linux_pci::check_station(report, linux_pci::CheckPaths{}, cards, GetPCICardInfo);
    };
    back_end.slot_of = [](machine::PciLocation location) { return linux_pci::slot_of(linux_pci::Paths{}, location); };
    return station::run_station(program, options, back_end, vantrok_menu);
}
