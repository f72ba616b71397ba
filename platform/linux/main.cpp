// Entry point of the real-hardware binaries: the program on the terminal and the card through Linux.
#include "run.h"
#include "sysfs_bus.h"
#include "vantrok.h"

int main() {
    platform::open_standard_descriptors();
    platform::linux_pci::SysfsBus bus;
    if (auto why = platform::TerminalSession::refusal()) return platform::TerminalSession::refused(*why);
    platform::TerminalSession session(bus, nullptr);
    return session.run(vantrok_menu);
}
