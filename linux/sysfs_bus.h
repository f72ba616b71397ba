// SPDX-License-Identifier: GPL-2.0-or-later
// The real card's bus on Linux: interrupt 0x1A answered through libpci, ports through sysfs resource files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"
#include "pcibios.h"

struct pci_access;
struct pci_dev;

namespace linux_pci {

// Where the back end looks. Tests point both at a fixture tree.
struct Paths {
    // libpci's `sysfs.path`: the folder that holds `devices/DDDD:BB:DD.F`.
    std::string sysfs_root = "/sys/bus/pci";
    // The kernel's lockdown state, read only to explain a refused write.
    std::string lockdown_file = "/sys/kernel/security/lockdown";
};

// The packaged udev rule that gives the card's range files to the operators' group, and that group:
// what a refused range file's message and the station check tell the operator to install and join.
constexpr const char* UDEV_RULE = "60-vantrok.rules";
constexpr const char* OPERATOR_GROUP = "vantrok";

// The mode in force in the text of the kernel's lockdown file, the one in brackets ("none
// [integrity] confidentiality" -> "integrity"); empty when none is marked.
std::string lockdown_mode(std::string_view text);
// Whether that mode keeps programs from writing to I/O ports.
bool locked_down(const std::string& mode);

// The name of the PC's physical slot that holds the device at `location` (domain 0): the folder
// of `paths.sysfs_root`/slots whose `address` file names the device's bus and device
// ("0000:04:00"), where the name is one a socket can carry (1 to 32 printable ASCII characters, no
// space or quote); the first such by name. Nothing where the kernel knows no slot for it.
std::optional<std::string> slot_of(const Paths& paths, machine::pcibios::Location location);

// The PCI BIOS of interrupt 0x1A from Linux's PCI view (the shared dispatcher answers it over the
// operations below), and port I/O inside the I/O ranges of the device that B102 last located, one
// byte at a time through its sysfs `resourceN` file. A range counts only where the kernel's
// resource table and the device's base address register agree on it and it fits the I/O space;
// range and configuration files are used only as the kernel makes them (no links, regular files
// of their size). Any other port, and a tree that is not so, ends the run through linux_pci::fail
// before a port is touched. Constructing does no I/O; the PCI tree is read at the first
// installation check.
class SysfsBus final : public machine::Bus, private machine::pcibios::Methods {
public:
    explicit SysfsBus(Paths paths = {});
    ~SysfsBus() override;
    SysfsBus(const SysfsBus&) = delete;
    SysfsBus& operator=(const SysfsBus&) = delete;

    uint8_t in(uint16_t port) override;
    void out(uint16_t port, uint8_t value) override;
    void int1a(REGS& regs) override;
    // The write through a descriptor of the port's range file of its own, opened once and kept
    // until the bus goes (a range's own descriptor closes at every lookup of the card).
    std::optional<machine::SignalSafeWrite> signal_safe_write(uint16_t port, uint8_t value) override;
    // The PCI BIOS operations behind int1a, for a view that narrows them (a chosen card).
    machine::pcibios::Methods& bios() { return *this; }

private:
    struct AccessDeleter {
        void operator()(pci_access* access) const;
    };
    struct DeviceDeleter {
        void operator()(pci_dev* device) const;
    };
    using DevicePtr = std::unique_ptr<pci_dev, DeviceDeleter>;
    struct Device {
        machine::pcibios::Location location;
        uint16_t vendor_id;
        uint16_t device_id;
        DevicePtr dev; // freed before access_, which made it
    };
    // An I/O range of the located device and its resource file, opened on first use.
    struct IoRange {
        int bar;
        // As the kernel's resource table gives them; 64 bits, so that a table that is not an I/O
        // range (past FFFF, or 4 GiB long) is named as it is.
        uint64_t first_port;
        uint64_t port_count;
        std::string path;
        int fd = -1;
    };

    Paths paths_;
    std::unique_ptr<pci_access, AccessDeleter> access_;
    std::vector<Device> devices_; // domain 0, in bus, device, function order
    std::optional<machine::pcibios::Location> located_;
    std::vector<IoRange> ranges_;
    bool ranges_checked_ = false; // against the I/O space and the base address registers
    // The range files opened for a signal handler's writes, by path, closed with the bus.
    std::vector<std::pair<std::string, int>> handler_fds_;

    // Reads the PCI tree afresh; false when its folder cannot be read.
    bool scan();
    // Ends the run after libpci reported an error.
    [[noreturn]] void pci_failed();
    const Device* find(machine::pcibios::Location location) const;
    void locate(const Device* device);
    void close_ranges();

    // The PCI BIOS from the tree. Linux stands in for the BIOS, so one is always there; a machine
    // without a PCI tree fails the installation check.
    bool bios_present() const override { return true; }
    std::optional<uint8_t> install_check() override;
    machine::pcibios::Found find_device(uint16_t vendor_id, uint16_t device_id, uint16_t index) override;
    machine::pcibios::Found find_class(uint32_t class_code, uint16_t index) override;
    uint8_t read_config(machine::pcibios::Location at, uint16_t offset, std::span<uint8_t> bytes) override;

    // The range holding `port`, its file open; refuses the port otherwise.
    IoRange& range_for(uint16_t port, const char* access);
    std::string device_path(machine::pcibios::Location location) const;
    // Refuses `port` unless every range of the located card lies inside the I/O space and starts
    // where its base address register says.
    void check_ranges(uint16_t port, const char* access);
    // Opens the range's file, refusing one that is not the kernel's range file for this range.
    void open_range(IoRange& range, uint16_t port);
    static std::string range_text(const IoRange& range);
    std::string ranges_text() const;
    [[noreturn]] void refuse_write(uint16_t port, const IoRange& range, int error);
};

} // namespace linux_pci
