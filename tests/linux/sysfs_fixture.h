// SPDX-License-Identifier: GPL-2.0-or-later
// A small sysfs PCI tree in a temporary folder, laid out the way libpci's sysfs method reads it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace linux_tests {

// One PCI function as the kernel shows it under devices/DDDD:BB:DD.F.
struct FixtureDevice {
    uint16_t domain = 0;
    uint8_t bus = 0x01;
    uint8_t device = 0x00;
    uint8_t function = 0;
    uint16_t vendor_id = 0x6666;
    uint16_t device_id = 0x0101;
    uint32_t class_code = 0x118000; // base class, subclass, programming interface
    // Base address registers as configuration space holds them (bit 0 set: an I/O range) and the
    // length of each range in bytes (0: the register is not implemented).
    std::array<uint32_t, 6> bars{0, 0, 0x0000E001, 0, 0, 0};
    std::array<uint64_t, 6> sizes{0, 0, 16, 0, 0, 0};
    // Where the kernel's resource table puts a range, where it is not where the register says.
    std::array<std::optional<uint64_t>, 6> table_starts{};
};

// The card at a location with its 16 I/O ports at `base`, through the third register.
inline FixtureDevice card_at(uint16_t domain, uint8_t bus, uint8_t device, uint8_t function, uint16_t base) {
    FixtureDevice d;
    d.domain = domain;
    d.bus = bus;
    d.device = device;
    d.function = function;
    d.bars[2] = base | 1u;
    return d;
}

class SysfsTree {
public:
    // An empty tree with its devices folder.
    SysfsTree();
    ~SysfsTree();
    SysfsTree(const SysfsTree&) = delete;
    SysfsTree& operator=(const SysfsTree&) = delete;

    // What libpci's sysfs.path is set to.
    const std::string& root() const { return root_; }
    // Adds the device (or lays it anew) and returns its folder. Every resourceN file of a range
    // starts as that many zero bytes (a sparse file), standing in for the card's ports.
    std::string add(const FixtureDevice& d);
    // Takes the device out, as a hot-unplug does.
    void remove(const FixtureDevice& d) const;
    // A physical slot, slots/NAME/address holding `address` ("0000:04:00", the slot's device).
    void add_slot(const std::string& name, const std::string& address) const;
    static std::string folder_name(const FixtureDevice& d);
    std::string folder(const FixtureDevice& d) const { return root_ + "/devices/" + folder_name(d); }

    // The bytes of a device's range file and one byte in it.
    std::vector<uint8_t> range_bytes(const FixtureDevice& d, int bar) const;
    void set_range_byte(const FixtureDevice& d, int bar, uint32_t offset, uint8_t value) const;

private:
    std::string base_; // the temporary folder, removed at the end
    std::string root_;
};

void write_file(const std::string& path, const std::string& bytes, unsigned mode = 0644);

} // namespace linux_tests
