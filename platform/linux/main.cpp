// Entry point of the real-hardware binaries: the program on the terminal and the card through Linux.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "cardfilter.h"
#include "sysfs_check.h"
#include "pci.h"
#include "run.h"
#include "station_options.h"
#include "sysfs_bus.h"
#include "unattended.h"
#include "vantrok.h"

int main(int argc, char** argv) {
    std::string error;
    const std::optional<platform::StationOptions> options = platform::parse_station_options(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "vantrok: %s\n", error.c_str());
        return platform::EXIT_PLATFORM_ERROR;
    }
    platform::linux_pci::SysfsBus sysfs;
    platform::Bus* bus = &sysfs;
    std::optional<platform::CardFilterBus> filter;
    if (options->card) bus = &filter.emplace(sysfs, *options->card);

    if (options->check) {
        platform::CheckReport report;
        platform::linux_pci::check_station(report, platform::linux_pci::CheckPaths{}, *bus, options->card,
                                           GetPCICardInfo);
        platform::check_terminal(report, STDIN_FILENO, STDOUT_FILENO);
        std::fputs(report.text().c_str(), stdout);
        return report.status();
    }
    const int status = options->loopback ? platform::run_loopback(*bus, nullptr, options->settle_ms(), vantrok_menu)
                                         : platform::run_on_terminal(*bus, nullptr, vantrok_menu);
    if (filter) platform::report_card_not_at(*filter, status);
    return status;
}
