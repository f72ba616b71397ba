// SPDX-License-Identifier: GPL-2.0-or-later
// The sysfs fixture tree: vendor, device, class, config, resource and resourceN files per device.
#include "sysfs_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace linux_tests {
namespace {

// Builds a throwaway PCI tree on disk from FixtureDevice descriptions and lets tests read or patch
// its range files. The constructor makes the temporary folder and the destructor deletes it, so
// paths taken from a tree die with it. Adding a device writes the same registers twice, as raw
// configuration bytes and as the text resource table, and a test can make the two disagree through
// table_starts. Nothing about a device is remembered: later calls find its folder again from its
// address.
constexpr uint32_t CONFIG_BYTES = 64;     // the part of configuration space anyone may read
constexpr uint64_t IORESOURCE_IO = 0x100; // the kernel's resource flags, as sysfs lists them
constexpr uint64_t IORESOURCE_MEM = 0x200;
constexpr uint64_t IORESOURCE_SIZEALIGN = 0x40000;
constexpr int RESOURCE_LINES = 7; // six base address registers and the expansion ROM

// Stores the low bytes of value little-endian, as configuration space holds them. The string must
// already reach offset + size, since nothing here grows it.
void put(std::string& bytes, uint32_t offset, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

// The format must take exactly one unsigned long long, and text beyond 31 characters is cut.
std::string hex(const char* fmt, unsigned long long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

} // namespace

void write_file(const std::string& path, const std::string& bytes, unsigned mode) {
    {
        // The inner block closes and flushes the stream before the mode is set; chmod then gives
        // the exact mode whatever the umask.
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        if (!f) throw std::runtime_error("fixture: cannot write " + path);
        f << bytes;
    }
    ::chmod(path.c_str(), mode);
}

SysfsTree::SysfsTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrok-sysfs-XXXXXX").string();
    // mkdtemp fills in the X's in place and creates the folder with mode 0700.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("fixture: cannot make a temporary folder");
    base_ = pattern;
    // Searchable by everyone, as /sys is, so a test may look at it without privileges.
    ::chmod(base_.c_str(), 0755);
    root_ = base_ + "/bus/pci";
    std::filesystem::create_directories(root_ + "/devices");
    std::filesystem::permissions(base_ + "/bus", std::filesystem::perms(0755));
}

SysfsTree::~SysfsTree() {
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
}

std::string SysfsTree::folder_name(const FixtureDevice& d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04x:%02x:%02x.%x", d.domain, d.bus, d.device, d.function);
    return buf;
}

void SysfsTree::add_slot(const std::string& name, const std::string& address) const {
    const std::string dir = root_ + "/slots/" + name;
    std::filesystem::create_directories(dir);
    write_file(dir + "/address", address + "\n", 0444);
}

std::string SysfsTree::add(const FixtureDevice& d) {
    const std::string dir = folder(d);
    // Clears leftovers of an earlier layout, such as a resourceN file whose range is now gone.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    write_file(dir + "/vendor", hex("0x%04llx\n", d.vendor_id));
    write_file(dir + "/device", hex("0x%04llx\n", d.device_id));
    write_file(dir + "/class", hex("0x%06llx\n", d.class_code));

    std::string config(CONFIG_BYTES, '\0');
    put(config, 0x00, d.vendor_id, 2);
    put(config, 0x02, d.device_id, 2);
    put(config, 0x08, d.class_code << 8, 4); // revision 0 in the low byte
    for (int i = 0; i < 6; ++i) put(config, 0x10 + 4 * i, d.bars[i], 4);
    write_file(dir + "/config", config);

    std::string resource;
    for (int i = 0; i < RESOURCE_LINES; ++i) {
        uint64_t start = 0, end = 0, flags = 0;
        if (i < 6 && d.sizes[i] != 0) {
            const bool io = d.bars[i] & 1;
            // The low bits of a register are type flags, not address: 0xE001 gives start 0xE000
            // and, with 16 bytes, end 0xE00F and flags 0x40101.
            start = d.table_starts[i].value_or(d.bars[i] & (io ? ~3u : ~15u));
            end = start + d.sizes[i] - 1;
            flags = (io ? IORESOURCE_IO : IORESOURCE_MEM) | IORESOURCE_SIZEALIGN | (d.bars[i] & (io ? 1 : 15));
            // The kernel makes range files readable and writable by root alone.
            const std::string file = dir + "/resource" + std::to_string(i);
            write_file(file, "", 0600);
            std::filesystem::resize_file(file, d.sizes[i]);
        }
        // Unimplemented registers and the ROM line stay in the table as zeros, so line N always
        // describes register N.
        resource += hex("0x%016llx ", start) + hex("0x%016llx ", end) + hex("0x%016llx\n", flags);
    }
    write_file(dir + "/resource", resource, 0444);
    return dir;
}

void SysfsTree::remove(const FixtureDevice& d) const { std::filesystem::remove_all(folder(d)); }

std::vector<uint8_t> SysfsTree::range_bytes(const FixtureDevice& d, int bar) const {
    std::ifstream f(folder(d) + "/resource" + std::to_string(bar), std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void SysfsTree::set_range_byte(const FixtureDevice& d, int bar, uint32_t offset, uint8_t value) const {
    // Opening for both reading and writing keeps the other bytes; output alone would truncate the
    // file.
    std::fstream f(folder(d) + "/resource" + std::to_string(bar), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(offset);
    f.put(static_cast<char>(value));
}

} // namespace linux_tests
