// SPDX-License-Identifier: GPL-2.0-or-later
// The real card's bus on Linux: the PCI BIOS functions from libpci's sysfs view, ports through resourceN.
#include "sysfs_bus.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "format.h"
#include "utf8.h"

extern "C" {
#include <pci/pci.h>
}

namespace linux_pci {
namespace {

using machine::pcibios::BAR_COUNT;
using machine::pcibios::Location;
constexpr uint8_t NO_DEVICE_READ = 0xFF; // a configuration read that no device answers
constexpr uint16_t CONFIG_BAR0 = 0x10;   // the first base address register's offset
constexpr uint64_t MAX_PORT = 0xFFFF;    // the last port of the I/O space

using machine::format;

// libpci reports through callbacks without a context. Its error callback must not return: it
// jumps back to the guarded call below, past the library's own frames only, and the run ends from
// there (an exception thrown inside the library would have to unwind C code). Its warnings must not
// reach the terminal the program draws on, so they are dropped: every failure that matters to the
// program also shows in a result the back end checks.
std::jmp_buf* pci_guard = nullptr;
char pci_message[512];

void pci_error(char* fmt, ...) __attribute__((noreturn, format(printf, 1, 2)));
void pci_error(char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(pci_message, sizeof pci_message, fmt, args);
    va_end(args);
    if (pci_guard) std::longjmp(*pci_guard, 1);
    // Every call into the library is guarded; should one not be, end the run plainly.
    std::fprintf(stderr, "%s: cannot read Linux's PCI view: %s\n", machine::program_name().c_str(),
                 text::printable(pci_message).c_str());
    std::exit(machine::EXIT_PLATFORM_ERROR); // exit, not _Exit: the terminal is given back on the way
}

// Runs `call`, which calls into libpci and holds nothing that needs destroying; false when the
// library reported an error.
template <class Call>
bool pci_guarded(const Call& call) {
    std::jmp_buf here;
    std::jmp_buf* volatile outer = pci_guard;
    pci_guard = &here;
    if (setjmp(here) != 0) {
        pci_guard = outer;
        return false;
    }
    call();
    pci_guard = outer;
    return true;
}

void pci_quiet(char* fmt, ...) __attribute__((format(printf, 1, 2)));
void pci_quiet(char*, ...) {}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

struct SysfsName {
    uint32_t domain;
    Location location;
};

// A device folder's name as the kernel writes it, "DDDD:BB:DD.F" in hex; nothing for another name.
std::optional<SysfsName> parse_sysfs_name(const char* name) {
    const auto written = machine::pcibios::parse_location(name);
    if (!written || !written->domain || !written->in_range()) return std::nullopt;
    return SysfsName{*written->domain, written->location()};
}

using machine::pcibios::location_text;

std::string port_text(uint64_t port) { return format("%04llX", static_cast<unsigned long long>(port)); }

// The lockdown mode in force, or empty when the file cannot be read.
std::string lockdown_mode_of(const std::string& path) {
    std::ifstream file(path);
    return lockdown_mode(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()));
}

std::string no_access_message(const std::string& path, int error) {
    return format("no access to the card's I/O range %s (%s): run the program as root, or install the "
                  "packaged udev rule %s and add the operator to the group '%s' (see the README's "
                  "hardware set-up)",
                  path.c_str(), std::strerror(error), UDEV_RULE, OPERATOR_GROUP);
}

// A descriptor closed when it goes out of scope, on the error paths too.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// One of a device's sysfs files, opened only if it is what the kernel makes: the file itself, not
// a link to something else (a link to /dev/port would send the card's writes to real ports), and a
// regular file, not a device, FIFO or folder.
struct SysfsFile {
    FileDescriptor fd;
    uint64_t size_bytes = 0;
    int error = 0;       // errno of an open that failed, where `refusal` is empty
    std::string refusal; // why a file that is there is not used
    bool opened() const { return fd.get() >= 0; }
    std::string why_not() const { return refusal.empty() ? std::strerror(error) : refusal; }
};

SysfsFile open_sysfs_file(const std::string& path, int access_mode) {
    SysfsFile file;
    struct stat st {};
    // Looked at before it is opened, so that opening a device node cannot act on it.
    if (::lstat(path.c_str(), &st) != 0) {
        file.error = errno;
        return file;
    }
    if (S_ISLNK(st.st_mode)) {
        file.refusal = "it is a symbolic link, which the kernel's file never is";
        return file;
    }
    if (!S_ISREG(st.st_mode)) {
        file.refusal = "it is not a regular file";
        return file;
    }
    // And checked again once open, as it may have been replaced in between.
    file.fd = FileDescriptor(::open(path.c_str(), access_mode | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.opened()) {
        file.error = errno;
        if (file.error == ELOOP) file.refusal = "it is a symbolic link, which the kernel's file never is";
        return file;
    }
    if (::fstat(file.fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        file.refusal = "it is not a regular file";
        file.fd = FileDescriptor();
        return file;
    }
    file.size_bytes = static_cast<uint64_t>(st.st_size);
    return file;
}

ssize_t pread_retrying(int fd, void* buffer, size_t count, off_t offset) {
    ssize_t n;
    do n = ::pread(fd, buffer, count, offset);
    while (n < 0 && errno == EINTR);
    return n;
}

// Every reader may read the first 64 bytes of a configuration space, the standard header that
// holds the base address registers; the kernel gives only root more.
constexpr uint16_t CONFIG_HEADER_BYTES = 64;

// The kernel's configuration files are 256 bytes long, or 4096 with the extended space; a copy of
// a tree made by an unprivileged reader holds what such a reader sees, the header (128 bytes for
// a CardBus bridge's).
bool config_size_ok(uint64_t size_bytes) {
    return size_bytes == CONFIG_HEADER_BYTES || size_bytes == 128 || size_bytes == 256 || size_bytes == 4096;
}

} // namespace

std::optional<std::string> slot_of(const Paths& paths, Location location) {
    const std::string folder = paths.sysfs_root + "/slots";
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir) return std::nullopt;
    const std::string wanted = format("0000:%02x:%02x", location.bus, location.device);
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || name.size() > 32) continue;
        const bool plain = std::all_of(
            name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F && c != '"' && c != '\'' && c != '\\'; });
        if (!plain) continue;
        std::ifstream file(folder + "/" + name + "/address");
        std::string address;
        if (!std::getline(file, address)) continue;
        std::transform(address.begin(), address.end(), address.begin(),
                       [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
        // "DDDD:BB:DD" for a slot's device; a slot the kernel has not placed says less.
        if (address == wanted) names.push_back(name);
    }
    if (names.empty()) return std::nullopt;
    return *std::min_element(names.begin(), names.end());
}

std::string lockdown_mode(std::string_view text) {
    const auto open = text.find('[');
    const auto close = text.find(']', open);
    if (open == std::string_view::npos || close == std::string_view::npos) return {};
    return std::string(text.substr(open + 1, close - open - 1));
}

bool locked_down(const std::string& mode) { return mode == "integrity" || mode == "confidentiality"; }

void SysfsBus::AccessDeleter::operator()(pci_access* access) const { pci_cleanup(access); }
void SysfsBus::DeviceDeleter::operator()(pci_dev* device) const { pci_free_dev(device); }

SysfsBus::SysfsBus(Paths paths) : paths_(std::move(paths)) {}

SysfsBus::~SysfsBus() {
    close_ranges();
    for (const auto& [path, fd] : handler_fds_) ::close(fd);
}

// ---- the PCI tree -----------------------------------------------------------------------------

bool SysfsBus::scan() {
    devices_.clear();
    access_.reset();
    // libpci treats an unreadable tree as fatal; here it only means the machine shows no PCI.
    const std::string folder = paths_.sysfs_root + "/devices";
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir) return false;
    // The folder is listed here, not by libpci's scan: a name that stops that scan leaves its open
    // folder and a half-made device behind, which nothing can free after the jump out of it.
    std::vector<Location> found;
    std::string stray;
    while (const dirent* entry = readdir(dir.get())) {
        if (entry->d_name[0] == '.') continue;
        const std::optional<SysfsName> name = parse_sysfs_name(entry->d_name);
        if (!name) {
            stray = entry->d_name;
            break;
        }
        // A 16-bit location names no domain, so only domain 0 can be answered for.
        if (name->domain == 0) found.push_back(name->location);
    }
    dir.reset();
    if (!stray.empty()) {
        machine::fail(machine::EXIT_PLATFORM_ERROR,
                      format("cannot read Linux's PCI view: %s/%s names no PCI device", folder.c_str(), stray.c_str()));
    }
    std::sort(found.begin(), found.end());

    access_.reset(pci_alloc());
    pci_access* a = access_.get();
    a->method = PCI_ACCESS_SYS_BUS_PCI;
    a->error = pci_error;
    a->warning = pci_quiet;
    a->debug = pci_quiet;
    a->numeric_ids = 1; // the card is known by its numbers; no name database is needed
    char sysfs_path_param[] = "sysfs.path";
    pci_set_param(a, sysfs_path_param, paths_.sysfs_root.data());
    if (!pci_guarded([a] { pci_init(a); })) pci_failed();
    for (const Location& l : found) {
        pci_dev* made = nullptr;
        if (!pci_guarded([&] { made = pci_get_dev(a, 0, l.bus, l.device, l.function); })) pci_failed();
        // Owned before it is filled, so that a failure while filling frees it.
        Device& d = devices_.emplace_back(Device{l, 0, 0, DevicePtr(made)});
        if (!pci_guarded([&d] { pci_fill_info(d.dev.get(), PCI_FILL_IDENT | PCI_FILL_CLASS); })) pci_failed();
        d.vendor_id = d.dev->vendor_id;
        d.device_id = d.dev->device_id;
    }
    return true;
}

void SysfsBus::pci_failed() {
    // The devices are freed now; the library's own state at the next scan or at the end.
    devices_.clear();
    close_ranges();
    located_.reset();
    machine::fail(machine::EXIT_PLATFORM_ERROR, std::string("cannot read Linux's PCI view: ") + pci_message);
}

const SysfsBus::Device* SysfsBus::find(Location location) const {
    for (const auto& d : devices_)
        if (d.location == location) return &d;
    return nullptr;
}

std::string SysfsBus::device_path(Location location) const {
    return paths_.sysfs_root + "/devices/" + location_text(location);
}

// ---- interrupt 0x1A ---------------------------------------------------------------------------

void SysfsBus::int1a(REGS& regs) { machine::pcibios::answer(*this, regs); }

std::optional<uint8_t> SysfsBus::install_check() {
    // Each menu cycle starts here, so the tree is read afresh: a card taken out or put in shows.
    if (!scan()) return std::nullopt;
    uint8_t last_bus = 0;
    for (const auto& d : devices_) last_bus = std::max(last_bus, d.location.bus);
    return last_bus;
}

machine::pcibios::Found SysfsBus::find_device(uint16_t vendor_id, uint16_t device_id, uint16_t index) {
    if (!access_ && !scan()) return {PCI_DEVICE_NOT_FOUND};
    // Whatever this search finds is the device whose ports the program may use from now on.
    locate(nullptr);
    for (const auto& d : devices_) {
        if (d.vendor_id != vendor_id || d.device_id != device_id) continue;
        if (index-- != 0) continue;
        locate(&d);
        return {PCI_SUCCESSFUL, d.location};
    }
    return {PCI_DEVICE_NOT_FOUND};
}

machine::pcibios::Found SysfsBus::find_class(uint32_t class_code, uint16_t index) {
    if (!access_ && !scan()) return {PCI_DEVICE_NOT_FOUND};
    for (const auto& d : devices_) {
        if (!pci_guarded([&d] { pci_fill_info(d.dev.get(), PCI_FILL_CLASS | PCI_FILL_CLASS_EXT); })) pci_failed();
        if ((uint32_t{d.dev->device_class} << 8 | d.dev->prog_if) != class_code) continue;
        if (index-- != 0) continue;
        return {PCI_SUCCESSFUL, d.location};
    }
    return {PCI_DEVICE_NOT_FOUND};
}

// Which reads are platform errors: a configuration file that cannot be opened, is not what the
// kernel makes or has a size no configuration file has, any read that fails, and a read inside the
// header that comes back short. Each means the tree cannot be trusted, and the run ends naming
// the file. What is really absent stays a BIOS answer: no device at the location reads as all
// ones, and a register past the header that this reader is not given (the kernel gives only root
// more; a copy stops there) is PCI_BAD_REGISTER_NUMBER.
uint8_t SysfsBus::read_config(Location at, uint16_t offset, std::span<uint8_t> bytes) {
    if (!access_ && !scan()) return PCI_BAD_REGISTER_NUMBER;
    if (!find(at)) {
        std::fill(bytes.begin(), bytes.end(), NO_DEVICE_READ);
        return PCI_SUCCESSFUL;
    }
    const std::string path = device_path(at) + "/config";
    const auto unreadable = [&path](const std::string& why) {
        machine::fail(machine::EXIT_PLATFORM_ERROR,
                      format("cannot read the configuration space %s: %s", path.c_str(), why.c_str()));
    };
    SysfsFile file = open_sysfs_file(path, O_RDONLY);
    if (!file.opened()) unreadable(file.why_not());
    if (!config_size_ok(file.size_bytes)) {
        unreadable(format("it is %llu bytes long, which no configuration space is (64, 128, 256 or 4096)",
                          static_cast<unsigned long long>(file.size_bytes)));
    }
    const ssize_t n = pread_retrying(file.fd.get(), bytes.data(), bytes.size(), offset);
    if (n < 0) unreadable(std::strerror(errno));
    if (static_cast<size_t>(n) == bytes.size()) return PCI_SUCCESSFUL;
    if (offset + bytes.size() <= CONFIG_HEADER_BYTES)
        unreadable(format("it ends at byte %lld, inside the header", static_cast<long long>(offset + n)));
    return PCI_BAD_REGISTER_NUMBER;
}

// ---- the located card's I/O ranges ------------------------------------------------------------

void SysfsBus::close_ranges() {
    for (auto& r : ranges_)
        if (r.fd >= 0) ::close(r.fd);
    ranges_.clear();
}

void SysfsBus::locate(const Device* device) {
    close_ranges();
    located_.reset();
    ranges_checked_ = false;
    if (!device) return;
    located_ = device->location;
    pci_dev* d = device->dev.get();
    if (!pci_guarded([d] { pci_fill_info(d, PCI_FILL_BASES | PCI_FILL_SIZES | PCI_FILL_IO_FLAGS); })) pci_failed();
    for (int i = 0; i < BAR_COUNT; ++i) {
        if (!(d->flags[i] & PCI_IORESOURCE_IO) || d->size[i] == 0) continue;
        IoRange r;
        r.bar = i;
        r.first_port = d->base_addr[i] & PCI_ADDR_IO_MASK;
        r.port_count = d->size[i];
        r.path = device_path(device->location) + "/resource" + std::to_string(i);
        ranges_.push_back(std::move(r));
    }
}

std::string SysfsBus::range_text(const IoRange& r) {
    return port_text(r.first_port) + "-" + port_text(r.first_port + r.port_count - 1);
}

std::string SysfsBus::ranges_text() const {
    std::string s;
    for (const auto& r : ranges_) {
        if (!s.empty()) s += ", ";
        s += range_text(r);
    }
    return s;
}

SysfsBus::IoRange& SysfsBus::range_for(uint16_t port, const char* access) {
    if (!located_) {
        machine::fail(machine::EXIT_PLATFORM_ERROR,
                      format("port %04X refused (%s): no card has been located on the PCI bus, so no "
                             "port belongs to it",
                             port, access));
    }
    if (!ranges_checked_) {
        check_ranges(port, access);
        ranges_checked_ = true;
    }
    auto it = std::find_if(ranges_.begin(), ranges_.end(), [port](const IoRange& r) {
        return port >= r.first_port && port - r.first_port < r.port_count;
    });
    if (it == ranges_.end()) {
        const std::string where = location_text(*located_);
        machine::fail(machine::EXIT_PLATFORM_ERROR,
                      ranges_.empty() ? format("port %04X refused (%s): the card at %s has no I/O range", port, access,
                                               where.c_str())
                                      : format("port %04X refused (%s): it is outside the card's I/O range %s at %s",
                                               port, access, ranges_text().c_str(), where.c_str()));
    }
    IoRange& r = *it;
    if (r.fd < 0) open_range(r, port);
    return r;
}

void SysfsBus::check_ranges(uint16_t port, const char* access) {
    for (const IoRange& r : ranges_) {
        // The program's ports are 16 bits wide, so a base near FFFF plus an offset comes out near
        // 0: only a range that ends inside the I/O space can hold the ports it means.
        if (r.first_port + r.port_count - 1 > MAX_PORT) {
            machine::fail(machine::EXIT_PLATFORM_ERROR,
                          format("port %04X refused (%s): the card's I/O range %s in the kernel's resource "
                                 "table reaches past port FFFF",
                                 port, access, range_text(r).c_str()));
        }
        // The program takes its base from the register, the back end its ranges from the table;
        // where they differ, a port the program means would land somewhere else.
        std::array<uint8_t, 4> bytes{};
        // Inside the header, so the register is read or the run ends.
        read_config(*located_, static_cast<uint16_t>(CONFIG_BAR0 + 4 * r.bar), bytes);
        const uint32_t bar =
            uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
        if ((bar & PCI_BASE_ADDRESS_SPACE_IO) == 0 || (bar & PCI_BASE_ADDRESS_IO_MASK) != r.first_port) {
            machine::fail(machine::EXIT_PLATFORM_ERROR,
                          format("port %04X refused (%s): the card's I/O range %s in the kernel's resource "
                                 "table disagrees with its base address register %d, which holds %08X",
                                 port, access, range_text(r).c_str(), r.bar, bar));
        }
    }
}

void SysfsBus::open_range(IoRange& r, uint16_t port) {
    SysfsFile file = open_sysfs_file(r.path, O_RDWR);
    const auto refuse = [&](const std::string& why) {
        machine::fail(machine::EXIT_PLATFORM_ERROR,
                      format("refusing the card's I/O range %s for port %04X: %s", r.path.c_str(), port, why.c_str()));
    };
    if (!file.opened()) {
        if (!file.refusal.empty()) refuse(file.refusal);
        if (file.error == EACCES || file.error == EPERM)
            machine::fail(machine::EXIT_PLATFORM_ERROR, no_access_message(r.path, file.error));
        machine::fail(machine::EXIT_PLATFORM_ERROR, format("cannot open the card's I/O range %s for port %04X: %s",
                                                           r.path.c_str(), port, file.why_not().c_str()));
    }
    // The kernel's range file is exactly as long as the range: one byte a port.
    if (file.size_bytes != r.port_count) {
        refuse(format("it is %llu bytes long, not the %llu of the range %s",
                      static_cast<unsigned long long>(file.size_bytes), static_cast<unsigned long long>(r.port_count),
                      range_text(r).c_str()));
    }
    r.fd = file.fd.release();
}

void SysfsBus::refuse_write(uint16_t port, const IoRange& range, int error) {
    const std::string mode = lockdown_mode_of(paths_.lockdown_file);
    if (locked_down(mode)) {
        machine::fail(machine::EXIT_PLATFORM_ERROR,
                      format("kernel lockdown (%s) refused the write to port %04X through %s: a locked-down "
                             "kernel lets no program write to I/O ports; start the test station without "
                             "lockdown (Secure Boot often switches it on)",
                             mode.c_str(), port, range.path.c_str()));
    }
    const std::string state = mode.empty() ? "not known here" : "'" + mode + "'";
    machine::fail(machine::EXIT_PLATFORM_ERROR,
                  format("the kernel refused the write to port %04X through %s (%s); kernel lockdown is %s", port,
                         range.path.c_str(), std::strerror(error), state.c_str()));
}

uint8_t SysfsBus::in(uint16_t port) {
    IoRange& r = range_for(port, "read");
    const off_t offset = port - r.first_port;
    uint8_t value = 0;
    ssize_t n;
    do n = ::pread(r.fd, &value, 1, offset);
    while (n < 0 && errno == EINTR);
    if (n == 1) return value;
    machine::fail(machine::EXIT_PLATFORM_ERROR, n == 0 ? format("reading port %04X: %s ended before offset %ld", port,
                                                                r.path.c_str(), static_cast<long>(offset))
                                                       : format("reading port %04X through %s failed: %s", port,
                                                                r.path.c_str(), std::strerror(errno)));
}

void SysfsBus::out(uint16_t port, uint8_t value) {
    IoRange& r = range_for(port, "write");
    const off_t offset = port - r.first_port;
    ssize_t n;
    do n = ::pwrite(r.fd, &value, 1, offset);
    while (n < 0 && errno == EINTR);
    if (n == 1) return;
    if (n < 0 && errno == EPERM) refuse_write(port, r, errno);
    machine::fail(machine::EXIT_PLATFORM_ERROR, n == 0 ? format("writing port %04X: %s took no byte at offset %ld",
                                                                port, r.path.c_str(), static_cast<long>(offset))
                                                       : format("writing port %04X through %s failed: %s", port,
                                                                r.path.c_str(), std::strerror(errno)));
}

std::optional<machine::SignalSafeWrite> SysfsBus::signal_safe_write(uint16_t port, uint8_t value) {
    IoRange& r = range_for(port, "write");
    auto it = std::find_if(handler_fds_.begin(), handler_fds_.end(), [&](const auto& p) { return p.first == r.path; });
    if (it == handler_fds_.end()) {
        // The file the range's own descriptor was checked to be, opened again the same way.
        const int fd = ::fcntl(r.fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return std::nullopt;
        handler_fds_.emplace_back(r.path, fd);
        it = handler_fds_.end() - 1;
    }
    return machine::SignalSafeWrite{it->second, static_cast<int64_t>(port - r.first_port), value};
}

} // namespace linux_pci
