// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated PC's cards behind one PCI BIOS, each card answering as it does alone.
#include "pc.h"

#include <algorithm>
#include <numeric>

namespace sim {

namespace {
constexpr uint8_t NO_DEVICE_READ = 0xFF; // a configuration read that no device answers
} // namespace

Pc::Pc(const std::vector<Settings>& cards, const machine::Clock& clock) : settings_(cards) {
    for (const Settings& s : settings_) cards_.push_back(std::make_unique<Card>(s, clock));
    by_location_.resize(cards_.size());
    std::iota(by_location_.begin(), by_location_.end(), size_t{0});
    std::sort(by_location_.begin(), by_location_.end(),
              [this](size_t a, size_t b) { return settings_[a].location < settings_[b].location; });
}

void Pc::choose(Location location) {
    for (size_t i = 0; i < settings_.size(); ++i) {
        if (settings_[i].location == location) chosen_ = i;
    }
}

std::optional<std::string> Pc::slot_of(Location location) const {
    for (const Settings& s : settings_) {
        if (s.location == location && !s.slot.empty()) return s.slot;
    }
    return std::nullopt;
}

std::optional<uint8_t> Pc::install_check() {
    // The last bus of the PC: the highest of the cards' (each says 0 when it is not in its slot).
    uint8_t last = 0;
    for (auto& card : cards_) last = std::max(last, card->bios().install_check().value_or(0));
    return last;
}

template <class Ask>
machine::pcibios::Found Pc::nth(uint16_t index, const Ask& ask) {
    for (size_t i : by_location_) {
        const machine::pcibios::Found f = ask(cards_[i]->bios());
        if (f.status != PCI_SUCCESSFUL) continue;
        if (index-- == 0) return f;
    }
    return {PCI_DEVICE_NOT_FOUND};
}

machine::pcibios::Found Pc::find_device(uint16_t vendor_id, uint16_t device_id, uint16_t index) {
    return nth(index, [&](machine::pcibios::Methods& card) { return card.find_device(vendor_id, device_id, 0); });
}

machine::pcibios::Found Pc::find_class(uint32_t class_code, uint16_t index) {
    return nth(index, [&](machine::pcibios::Methods& card) { return card.find_class(class_code, 0); });
}

uint8_t Pc::read_config(Location at, uint16_t offset, std::span<uint8_t> bytes) {
    for (size_t i = 0; i < settings_.size(); ++i) {
        if (settings_[i].location == at) return cards_[i]->bios().read_config(at, offset, bytes);
    }
    std::fill(bytes.begin(), bytes.end(), NO_DEVICE_READ);
    return PCI_SUCCESSFUL;
}

} // namespace sim
