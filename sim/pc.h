// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated PC: its cards (cards=), each a model of its own, behind one PCI BIOS.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"
#include "pcibios.h"
#include "settings.h"
#include "simcard.h"

namespace sim {

// The PCI BIOS finds every card, in location order, and each answers its own configuration reads.
// The ports go to the chosen card (the first until one is chosen), as a program that has chosen
// its card drives that card alone. With one card it answers as that card does.
class Pc final : public machine::Bus, private machine::pcibios::Methods {
public:
    // `cards` as parse_cards gives them: at least one, no two at one location.
    Pc(const std::vector<Settings>& cards, const machine::Clock& clock);

    uint8_t in(uint16_t port) override { return chosen().in(port); }
    void out(uint16_t port, uint8_t value) override { chosen().out(port, value); }
    void int1a(REGS& regs) override { machine::pcibios::answer(*this, regs); }
    // The PCI BIOS operations behind int1a, for a view that narrows them (a chosen card).
    machine::pcibios::Methods& bios() { return *this; }

    // The card at `location` takes the ports from now on; a location without a card changes nothing.
    void choose(Location location);
    Card& chosen() { return *cards_[chosen_]; }
    const Settings& chosen_settings() const { return settings_[chosen_]; }

    size_t count() const { return cards_.size(); }
    const Card& card(size_t i) const { return *cards_[i]; }
    const Settings& settings(size_t i) const { return settings_[i]; }
    // The physical slot of the card at `location`, where a card is there and in a slot.
    std::optional<std::string> slot_of(Location location) const;

private:
    bool bios_present() const override { return settings_.front().bios_present; }
    std::optional<uint8_t> install_check() override;
    machine::pcibios::Found find_device(uint16_t vendor_id, uint16_t device_id, uint16_t index) override;
    machine::pcibios::Found find_class(uint32_t class_code, uint16_t index) override;
    uint8_t read_config(Location at, uint16_t offset, std::span<uint8_t> bytes) override;
    // Match `index` of the cards in location order, each card asked with `ask` for its own answer.
    template <class Ask>
    machine::pcibios::Found nth(uint16_t index, const Ask& ask);

    std::vector<Settings> settings_;
    std::vector<std::unique_ptr<Card>> cards_; // a card's model does not move
    std::vector<size_t> by_location_;
    size_t chosen_ = 0;
};

} // namespace sim
