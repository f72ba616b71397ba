// Entry point of the real-hardware binaries: the program on the terminal and the card through Linux.
#include "options.h"
#include "sysfs_bus.h"
#include "vantrok.h"

#ifndef VANTROK_BINARY
#error "VANTROK_BINARY must name the binary"
#endif

int main(int argc, char** argv) {
    const auto program = platform::ProgramIdentity::of_this_build(VANTROK_BINARY, VANTROK_FULL != 0, false);
    platform::Options options;
    if (const auto done = platform::take_command_line(argc, argv, program, options)) return *done;
    platform::RunOutputs outputs;
    if (const auto refused = platform::prepare_run(program, options, outputs)) return *refused;
    platform::linux_pci::SysfsBus bus;
    return platform::run_with_outputs(bus, outputs, vantrok_menu);
}
