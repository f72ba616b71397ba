// Entry point of the real-hardware binaries: the program on the terminal and the card through Linux.
#include "run.h"
#include "sysfs_bus.h"
#include "vantrok.h"

int main() {
    platform::linux_pci::SysfsBus bus;
    return platform::run_on_terminal(bus, nullptr, vantrok_menu);
}
