// Entry point of the real-hardware binaries: the program on the terminal and the card through Linux.
#include <cstdio>

#include "options.h"
#include "run.h"
#include "sysfs_bus.h"
#include "vantrok.h"

#ifndef VANTROK_BINARY
#error "VANTROK_BINARY must name the binary"
#endif

int main(int argc, char** argv) {
    const auto program = platform::ProgramIdentity::of_this_build(VANTROK_BINARY, VANTROK_FULL != 0, false);
    platform::Options options;
    if (const auto done = platform::take_command_line(argc, argv, program, options)) return *done;
    if (options.trace) {
        std::fprintf(stderr, "%s: --trace is not available on the real card yet\n", VANTROK_BINARY);
        return platform::EXIT_PLATFORM_ERROR;
    }
    platform::RunOutputs outputs;
    if (const auto refused = platform::prepare_run(program, options, outputs)) return *refused;
    platform::linux_pci::SysfsBus bus;
    platform::ListenerChain listeners{outputs.record_listener()};
    return platform::run_on_terminal(bus, &listeners, vantrok_menu);
}
