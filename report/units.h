// SPDX-License-Identifier: GPL-2.0-or-later
// The units of one shard by serial: an open-addressed table of the serials' hashes over units
// that never move once made, so that a million units are found with a cache miss or two each and
// walked in the order they came.
#pragma once

#include <sys/mman.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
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

    UnitTable() = default;
    UnitTable(UnitTable&& other) noexcept { swap(other); }
    UnitTable& operator=(UnitTable&& other) noexcept {
        UnitTable gone(std::move(other));
        swap(gone);
        return *this;
    }
    UnitTable(const UnitTable&) = delete;
    UnitTable& operator=(const UnitTable&) = delete;
    ~UnitTable() {
        for (size_t i = 0; i < size_; ++i) entry(i).~Entry();
        for (size_t c = 0; c < chunks_.size(); ++c) {
            if (mapped(c)) ::munmap(chunks_[c], chunk_bytes(c));
            else std::free(chunks_[c]);
        }
    }

    // Empties the table and gives the pages of its larger chunks back to the system at once (not
    // at the table's end): at the process's end, on as many threads as there are tables, since
    // the process's end would give every page back on one.
    void give_back() {
        for (size_t i = 0; i < size_; ++i) entry(i).~Entry();
        size_ = 0;
        slots_ = {};
        for (size_t c = 0; c < chunks_.size(); ++c) {
            if (mapped(c)) ::madvise(chunks_[c], chunk_bytes(c), MADV_DONTNEED);
        }
    }

    void swap(UnitTable& other) noexcept {
        std::swap(chunks_, other.chunks_);
        std::swap(size_, other.size_);
        std::swap(slots_, other.slots_);
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const Entry& entry(size_t i) const { return chunks_[chunk_of(i)][i - chunk_start(chunk_of(i))]; }
    Entry& entry(size_t i) { return chunks_[chunk_of(i)][i - chunk_start(chunk_of(i))]; }

    // The unit of `serial` (`hash` its serial_hash), or nullptr.
    Unit* find(std::string_view serial, uint64_t hash) {
        if (slots_.empty()) return nullptr;
        const uint64_t tag = hash & TAG;
        for (size_t at = place_of(tag);; at = (at + 1) & mask()) {
            const uint64_t slot = slots_[at];
            if (slot == 0) return nullptr;
            if ((slot & TAG) == tag && entry(index_of(slot)).serial == serial) return &entry(index_of(slot)).unit;
        }
    }

    // The unit of `serial`, made as `Unit{}` when it is not there yet.
    Unit& at(std::string_view serial, uint64_t hash) {
        if (Unit* found = find(serial, hash)) return *found;
        return add(std::string(serial), hash, Unit{});
    }

    // Adds a unit not there yet; the table grows before it is three quarters full.
    Unit& add(std::string serial, uint64_t hash, Unit&& unit) {
        if ((size_ + 1) * 4 > slots_.size() * 3) grow();
        if (chunk_of(size_) == chunks_.size()) add_chunk();
        Entry* e = new (&entry(size_)) Entry{std::move(serial), std::move(unit)};
        ++size_;
        place((hash & TAG) | size_); // the index + 1: no slot in use is 0
        return e->unit;
    }

    // Every unit of `other` into this one: added to the one of its serial here (`add(Unit&&)`),
    // or moved over. `other` is left empty.
    void merge(UnitTable&& other) {
        if (empty()) {
            swap(other);
            return;
        }
        for (size_t i = 0; i < other.size_; ++i) {
            Entry& e = other.entry(i);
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

    // The entries in the order they came, in chunks that never move: 16 entries, twice as many
    // each chunk up to LARGE, then LARGE each.
    static constexpr size_t FIRST = 16, LARGE = 8192, DOUBLINGS = 9;          // 16 << 9 == LARGE
    static constexpr size_t DOUBLED = FIRST * ((size_t{1} << DOUBLINGS) - 1); // entries before the first large chunk
    static size_t chunk_of(size_t i) {
        if (i < DOUBLED) return static_cast<size_t>(std::bit_width(i / FIRST + 1)) - 1;
        return DOUBLINGS + (i - DOUBLED) / LARGE;
    }
    static size_t chunk_start(size_t c) {
        return c < DOUBLINGS ? FIRST * ((size_t{1} << c) - 1) : DOUBLED + (c - DOUBLINGS) * LARGE;
    }
    // A chunk of MAPPED entries or more is a mapping of its own, whose pages give_back() can give
    // back on any thread at once.
    static constexpr size_t MAPPED = 256;
    static bool mapped(size_t c) { return c >= DOUBLINGS || (FIRST << c) >= MAPPED; }
    static size_t chunk_bytes(size_t c) { return (c < DOUBLINGS ? FIRST << c : LARGE) * sizeof(Entry); }
    void add_chunk() {
        const size_t c = chunks_.size();
        void* room = nullptr;
        if (!mapped(c)) {
            room = std::malloc(chunk_bytes(c));
        } else {
            room = ::mmap(nullptr, chunk_bytes(c), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (room == MAP_FAILED) room = nullptr;
        }
        if (!room) throw std::bad_alloc();
        chunks_.push_back(static_cast<Entry*>(room));
    }

    std::vector<Entry*> chunks_;
    size_t size_ = 0;
    std::vector<uint64_t> slots_;
};

} // namespace report
