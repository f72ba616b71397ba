// SPDX-License-Identifier: GPL-2.0-or-later
// The station check's common part: the report, the card the program would choose, the terminal.
#include "check_report.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "card.h"
#include "cardfilter.h"
#include "messages.h"
#include "pcibios.h"
#include "terminal.h"
#include "utf8.h"

namespace station {
namespace {

std::string hex4(unsigned v) {
    char buf[8];
    // The mask limits the value to four digits, which with the closing null fit the buffer.
    std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
    return buf;
}

// Hears the device search under the lookup, for the location the BIOS gave.
class SearchWitness final : public machine::Bus {
public:
    explicit SearchWitness(machine::Bus& bus) : bus_(bus) {}
    uint8_t in(uint16_t port) override { return bus_.in(port); }
    void out(uint16_t port, uint8_t value) override { bus_.out(port, value); }
    void int1a(REGS& regs) override {
        // The answer overwrites the request in the same register block, so the request is copied
        // first; read_call needs both to tell which function was asked and what came back.
        const REGS in = regs;
        bus_.int1a(regs);
        const machine::pcibios::Call call = machine::pcibios::read_call(in, regs);
        // Calls other than a device search leave the location alone, so it survives the
        // configuration reads that follow the search in the lookup. A failed search sets it back
        // to 0.
        if (call.function == machine::pcibios::FIND_DEVICE) pciaddr = call.found_device() ? call.bx : 0;
    }
    uint16_t pciaddr = 0;

private:
    machine::Bus& bus_;
};

// Carries the message from the fail handler to the catch in find_tested_card, since the exception
// is given only an exit status.
std::string lookup_failure;

[[noreturn]] void lookup_failed(int, const std::string& message) {
    lookup_failure = message;
    // Throwing unwinds through the lookup to find_tested_card, so a back end failure becomes a
    // result of the check instead of ending the program.
    throw host::RunEnded{machine::EXIT_PLATFORM_ERROR};
}

} // namespace

void CheckReport::ok(std::string name, std::string text) { items_.push_back({std::move(name), true, std::move(text)}); }

void CheckReport::problem(std::string name, std::string text) {
    items_.push_back({std::move(name), false, std::move(text)});
}

void CheckReport::card_missing(std::string name, std::string text) {
    // Kept apart from the item, which records only that something is wrong, so that status() can
    // tell a missing card from other problems.
    card_missing_ = true;
    problem(std::move(name), std::move(text));
}

int CheckReport::status() const {
    // A missing card outranks the other problems: with a terminal problem in the same report the
    // status is still 1. A report without items counts as OK.
    if (card_missing_) return machine::EXIT_CARD_MISSING;
    for (const auto& item : items_)
        if (!item.ok) return machine::EXIT_PLATFORM_ERROR;
    return machine::EXIT_OK;
}

std::string CheckReport::text() const {
    std::string out;
    // Whatever the texts quote from outside (sysfs names, paths, a library's reasons), made printable
    // as the messages are: each item one line, and no byte that acts on the terminal.
    for (const auto& item : items_)
        out += item.name + (item.ok ? ": OK " : ": PROBLEM ") + text::printable(item.text) + "\n";
    return out;
}

TestedCard find_tested_card(machine::Bus& bus, CardLookup lookup) {
    // The witness is a local that the installed back ends point to, so they must be replaced
    // before this function returns.
    SearchWitness witness(bus);
    machine::Backends backends;
    backends.bus = &witness; // the lookup makes BIOS calls only: no keys, no clock, no screen
    install(backends);
    machine::set_fail_handler(lookup_failed);
    TestedCard card;
    try {
        card.result = lookup(CARD_DEVICE_ID, &card.base);
        // The location is kept only with result 0; with any other result it stays 0, so a caller
        // must look at the result first.
        card.pciaddr = card.result == 0 ? witness.pciaddr : 0;
    } catch (const host::RunEnded&) {
        // Starting afresh drops whatever the lookup had stored before it was cut short, such as a
        // base. Result 2 is also what the lookup gives without a PCI BIOS; a failure text tells
        // the two apart.
        card = TestedCard{};
        card.result = 2;
        card.failure = lookup_failure;
    }
    // Reached after a normal return and after RunEnded alike, so neither the handler nor the
    // pointer to the witness outlives the lookup.
    machine::set_fail_handler(nullptr);
    install(machine::Backends{});
    return card;
}

void check_tested(CheckReport& report, const TestedCard& card, const std::optional<machine::PciLocation>& chosen,
                  const std::optional<std::string>& socket) {
    const std::string ids = card_ids_text();
    const std::string in = socket ? *socket + ": " : "";
    // Handled before the other failures because nothing could be searched: it counts as a problem,
    // status 2, and not as a missing card, status 1.
    if (card.result == 2) {
        report.problem("tested",
                       in + (card.failure.empty() ? "no card can be looked for: there is no PCI view (see the pci item)"
                                                  : "the card cannot be looked for: " + card.failure));
        return;
    }
    // The advice depends on how the card was selected: a chosen location may be mistyped, while
    // without one no matching card was found at all.
    if (card.result != 0) {
        if (chosen) {
            report.card_missing("tested", in + "no card " + ids + " at " + location_text(*chosen) +
                                              " (--card): give the location of a card item, or leave --card out");
        } else {
            report.card_missing("tested", in + "no card " + ids + " in PCI domain 0000: seat the card (lspci -d " +
                                              ids + " lists it once the PC sees it)");
        }
        return;
    }
    const std::string where = location_text(machine::PciLocation::from_pciaddr(card.pciaddr));
    // The socket is tested first because a card in a socket may also have a chosen location, and
    // the wording for several cards then applies.
    const std::string how = socket   ? "one of the cards tested at once"
                            : chosen ? "the card chosen with --card"
                                     : "the first card; --card picks another";
    // The lookup returns 0 for a card it found even when base address registers 2 to 5 all gave 0,
    // so the base needs its own test.
    if (card.base == 0) {
        report.problem("tested", in + where +
                                     " has no I/O base (address 0000): every test would return at once; "
                                     "check the PC's PCI set-up for the card's I/O range");
        return;
    }
    report.ok("tested", in + where + " at " + hex4(card.base) + ", " + how);
}

void check_terminal(CheckReport& report, int in_fd, int out_fd) {
    const host::TerminalFacts facts = host::terminal_facts(in_fd, out_fd);
    // Having no terminal is reported as OK, so a check run without one does not fail for that
    // reason.
    if (!facts.attached) {
        report.ok("terminal", "none attached (--loopback and --check need none)");
        return;
    }
    const std::string term_text = text::printable(facts.term); // from outside: made inert
    // A refusal brings its own text and is reported before the size and TERM are considered.
    if (facts.refusal) {
        report.problem("terminal", *facts.refusal);
        return;
    }
    const std::string size = std::to_string(facts.size.cols) + "x" + std::to_string(facts.size.rows);
    if (term_text.empty()) { // a dumb terminal was refused above
        report.problem("terminal", size + ", TERM=" + term_text +
                                       ": the menu draws with ANSI cursor moves; set TERM to the terminal's type "
                                       "(xterm, linux, screen, tmux)");
        return;
    }
    report.ok("terminal", size + ", TERM=" + term_text);
}

} // namespace station
