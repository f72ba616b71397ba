// SPDX-License-Identifier: GPL-2.0-or-later
// The station check: one line per item that a test station needs, each OK or a problem with what to
// do, answered by the back end (Linux's PCI view, or the simulation) without touching a port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"
#include "cardfilter.h"

namespace station {

struct CheckItem {
    std::string name; // pci, card, tested, access, lockdown, terminal
    bool ok = true;
    std::string text;
};

class CheckReport {
public:
    void ok(std::string name, std::string text);
    void problem(std::string name, std::string text);
    // The card the program would test is not there (status 1 rather than 2).
    void card_missing(std::string name, std::string text);

    const std::vector<CheckItem>& items() const { return items_; }
    // 0 every item OK; 1 the card is missing; 2 another problem.
    int status() const;
    // "NAME: OK TEXT" or "NAME: PROBLEM TEXT", one line per item, TEXT in the messages' printable form.
    std::string text() const;

private:
    std::vector<CheckItem> items_;
    bool card_missing_ = false;
};

// The program's own card lookup (GetPCICardInfo): result 0 found, 1-3 not; the base through `addr`.
using CardLookup = int16_t (*)(uint16_t deviceID, uint16_t* addr);

// The card the program would test, asked the way the program asks: its lookup over `bus`, with the
// location that its device search returned. Makes BIOS calls only.
struct TestedCard {
    int16_t result = 3;   // the lookup's result
    uint16_t pciaddr = 0; // where the device search found it (result 0)
    uint16_t base = 0;    // the base it would use
    std::string failure;  // why the back end could not answer (result 2), if it said
};
TestedCard find_tested_card(machine::Bus& bus, CardLookup lookup);

// The "tested" item from that answer: which card, at which base, and how it was chosen; with
// several cards at once, after the name of its socket.
void check_tested(CheckReport& report, const TestedCard& card, const std::optional<machine::PciLocation>& chosen,
                  const std::optional<std::string>& socket = std::nullopt);

// A card the check looks at as the program would get it: over `bus`, narrowed to the location
// `chosen` where one was chosen, and, where several cards are tested at once, in its socket.
struct CheckedCard {
    machine::Bus& bus;
    std::optional<machine::PciLocation> chosen;
    std::optional<std::string> socket; // "slot 3": several cards (--card all, --card LOC,LOC,...)
};

// The terminal item for these descriptors: its size and TERM when one is attached, or that none is.
void check_terminal(CheckReport& report, int in_fd, int out_fd);

} // namespace station
