// SPDX-License-Identifier: GPL-2.0-or-later
// The units of one shard by serial: an open-addressed table of the serials' hashes over units
// that never move once made, so that a million units are found with a cache miss or two each and
// walked in the order they came.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace report {

// The hash of a serial: its low bits choose its shard, its high bits its place in the shard's table.
inline uint64_t serial_hash(std::string_view serial) { return std::hash<std::string_view>{}(serial); }

template <typename Unit>
class UnitTable {
public:
    struct Entry {
        std::string serial;
        Unit unit;
    };

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const Entry& entry(size_t i) const { return entries_[i]; }
    Entry& entry(size_t i) { return entries_[i]; }

    // The unit of `serial` (`hash` its serial_hash), or nullptr.
    Unit* find(std::string_view serial, uint64_t hash) {
        if (slots_.empty()) return nullptr;
        const uint64_t tag = hash & TAG;
        for (size_t at = place_of(tag);; at = (at + 1) & mask()) {
            const uint64_t slot = slots_[at];
            if (slot == 0) return nullptr;
            if ((slot & TAG) == tag && entries_[index_of(slot)].serial == serial) return &entries_[index_of(slot)].unit;
        }
    }

    // The unit of `serial`, made as `Unit{}` when it is not there yet.
    Unit& at(std::string_view serial, uint64_t hash) {
        if (Unit* found = find(serial, hash)) return *found;
        return add(std::string(serial), hash, Unit{});
    }

    // Adds a unit not there yet; the table grows before it is half full.
    Unit& add(std::string serial, uint64_t hash, Unit&& unit) {
        if ((entries_.size() + 1) * 2 > slots_.size()) grow();
        entries_.push_back({std::move(serial), std::move(unit)});
        place((hash & TAG) | entries_.size()); // the index + 1: no slot in use is 0
        return entries_.back().unit;
    }

    // Every unit of `other` into this one: added to the one of its serial here (`add(Unit&&)`),
    // or moved over. `other` is left empty.
    void merge(UnitTable&& other) {
        if (entries_.empty()) {
            std::swap(entries_, other.entries_);
            std::swap(slots_, other.slots_);
            return;
        }
        for (Entry& e : other.entries_) {
            const uint64_t hash = serial_hash(e.serial);
            if (Unit* mine = find(e.serial, hash)) mine->add(std::move(e.unit));
            else add(std::move(e.serial), hash, std::move(e.unit));
        }
        other = UnitTable{};
    }

private:
    // A slot: the hash's high 32 bits (which also give its place), and below them the entry's
    // index + 1; 0 is a slot not in use.
    static constexpr uint64_t TAG = ~uint64_t{0} << 32;
    static size_t index_of(uint64_t slot) { return static_cast<size_t>(slot & ~TAG) - 1; }
    size_t mask() const { return slots_.size() - 1; }
    size_t place_of(uint64_t tag) const { return static_cast<size_t>(tag >> 32) & mask(); }

    void place(uint64_t slot) {
        for (size_t at = place_of(slot & TAG);; at = (at + 1) & mask()) {
            if (slots_[at] == 0) {
                slots_[at] = slot;
                return;
            }
        }
    }
    void grow() {
        std::vector<uint64_t> old = std::move(slots_);
        slots_.assign(old.empty() ? 16 : old.size() * 2, 0);
        for (uint64_t slot : old) {
            if (slot != 0) place(slot);
        }
    }

    std::deque<Entry> entries_; // in the order they came; a deque never moves them
    std::vector<uint64_t> slots_;
};

} // namespace report
