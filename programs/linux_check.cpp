// SPDX-License-Identifier: GPL-2.0-or-later
// The station check on Linux, from the sysfs files the kernel shows for each PCI function.
#include "linux_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "card.h"
#include "cardfilter.h"

namespace linux_pci {
namespace {

// Judges a Linux station by what the kernel shows in files. check_station walks the sysfs device
// folders for functions with the card's IDs and reports what it finds there. It then looks up each
// tested card through that card's own bus, tries to open its range files, and ends with the
// lockdown state. Each finding goes into the report as ok or as a problem, and a problem in one
// item does not stop the later ones. The helpers turn missing files into empty values, so the
// callers decide what an absence means.
constexpr uint64_t IORESOURCE_IO = 0x100; // the kernel's resource flag of an I/O range

struct Range {
    // Both the line's position in the resource file, counted from 0, and the number in the
    // resourceN file that check_access opens.
    int bar;
    uint64_t first;
    // Inclusive, as the kernel writes it: 256 ports from E000 end at E0FF.
    uint64_t last;
};

struct Function {
    std::string name; // DDDD:BB:DD.F
    uint32_t domain = 0;
    std::string folder;
    std::vector<Range> io;
    std::string driver; // empty: none bound
};

// A file that cannot be opened gives an empty string, with no error: io_ranges then sees no lines
// and hex_value gives 0.
std::string read_text(const std::string& path) {
    std::ifstream f(path);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// strtoul accepts the 0x that sysfs writes and stops at the newline, so "0x1234\n" gives 0x1234.
// Text without digits gives 0.
unsigned long hex_value(const std::string& text) { return std::strtoul(text.c_str(), nullptr, 16); }

// Four digits are a minimum and not a limit: 0x2F8 gives 02F8, 0x12000 gives 12000. The buffer has
// room for the 16 digits of a full 64-bit value.
std::string hex4(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%04llX", static_cast<unsigned long long>(v));
    return buf;
}

std::vector<Range> io_ranges(const std::string& folder) {
    std::vector<Range> ranges;
    std::istringstream lines(read_text(folder + "/resource"));
    std::string line;
    for (int bar = 0; bar < machine::pcibios::BAR_COUNT && std::getline(lines, line); ++bar) {
        unsigned long long first = 0, last = 0, flags = 0;
        if (std::sscanf(line.c_str(), "%llx %llx %llx", &first, &last, &flags) != 3) continue;
        // An unused BAR is a line of zeros and drops out on the flag. Since `last` is inclusive, a
        // range of a single port drops out too.
        if ((flags & IORESOURCE_IO) && last > first) ranges.push_back({bar, first, last});
    }
    return ranges;
}

// The driver entry is a symbolic link to the driver's own folder, so the part after the last slash
// is its name: ../../../bus/pci/drivers/abc gives abc. With no driver bound there is no link,
// readlink fails and the result is empty.
std::string bound_driver(const std::string& folder) {
    char target[4096];
    const ssize_t n = ::readlink((folder + "/driver").c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    // readlink writes no terminating null, so the length it returned must bound the string.
    const std::string link(target, static_cast<size_t>(n));
    const auto slash = link.rfind('/');
    return slash == std::string::npos ? link : link.substr(slash + 1);
}

std::string ranges_text(const std::vector<Range>& ranges) {
    std::string s;
    for (const auto& r : ranges) {
        if (!s.empty()) s += ", ";
        s += hex4(r.first) + "-" + hex4(r.last) + " (resource" + std::to_string(r.bar) + ")";
    }
    return s;
}

// Takes the effective user, the one whose rights count when a file is opened. A user without a
// passwd entry is shown by number, such as "uid 1234".
std::string user_name() {
    const uid_t uid = geteuid();
    const passwd* pw = getpwuid(uid);
    return (pw ? std::string(pw->pw_name) : "uid " + std::to_string(uid));
}

// The effective group is compared first because getgroups need not list it. The call with size 0
// only asks for the count. These are the groups of the running process, so a user just added to a
// group is not seen in it until the next login.
bool in_group(gid_t gid) {
    if (getegid() == gid) return true;
    const int n = getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = getgroups(n, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// The first directory with a readable copy wins, so the order of `dirs` decides which path the
// advice names.
std::string installed_rule(const std::vector<std::string>& dirs) {
    for (const auto& d : dirs) {
        const std::string path = d + "/" + UDEV_RULE;
        if (::access(path.c_str(), R_OK) == 0) return path;
    }
    return {};
}

// Why this user may not open a range file, and the ways in.
std::string no_access_advice(const std::string& path, int error, const CheckPaths& paths) {
    std::string s = path + " is not readable and writable by " + user_name() + " (" + std::strerror(error) + ")";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        // The group functions may reuse one static record, so this name is copied into `s` before
        // getgrnam is called below.
        const group* g = getgrgid(st.st_gid);
        char mode[8];
        // The mask drops the file type and keeps the permission bits: 0100660 prints as 0660.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        s += std::string("; the file has group ") + (g ? g->gr_name : std::to_string(st.st_gid)) + " and mode " + mode;
    }
    if (geteuid() != 0) s += "; not running as root";
    const group* operators = getgrnam(OPERATOR_GROUP);
    if (!operators) {
        s += std::string("; the group '") + OPERATOR_GROUP +
             "' does not exist (install the package, or: addgroup --system " + OPERATOR_GROUP + ")";
    } else if (!in_group(operators->gr_gid)) {
        s += std::string("; this user is not in the group '") + OPERATOR_GROUP + "' (adduser " + user_name() + " " +
             OPERATOR_GROUP + ", then log in again)";
    } else {
        s += std::string("; this user is in the group '") + OPERATOR_GROUP + "'";
    }
    const std::string rule = installed_rule(paths.udev_rule_dirs);
    if (rule.empty()) {
        s += std::string("; the udev rule ") + UDEV_RULE + " is not installed (install the package)";
    } else {
        // The IDs are cut out of the text by position, the vendor from the first four characters
        // and the device from the sixth on: 1234:5678 would give 0x1234 and 0x5678. A change to
        // that text's layout must be followed here.
        s += "; the udev rule " + rule +
             " is installed (apply it: udevadm trigger --action=add --subsystem-match=pci "
             "--attr-match=vendor=0x" +
             station::card_ids_text().substr(0, 4) + " --attr-match=device=0x" + station::card_ids_text().substr(5) +
             ")";
    }
    return s;
}

// Writes one access item per card: the first range file that fails to open ends the check with a
// problem, and the ok comes only after all of them have opened.
void check_access(station::CheckReport& report, const CheckPaths& paths, const station::TestedCard& card,
                  const std::string& in) {
    if (card.result != 0) {
        report.problem("access", in + "not checked: there is no card to test");
        return;
    }
    const std::string folder =
        paths.paths.sysfs_root + "/devices/" + location_text(machine::PciLocation::from_pciaddr(card.pciaddr));
    const auto ranges = io_ranges(folder);
    if (ranges.empty()) {
        report.problem("access",
                       in + folder + " has no I/O range: the kernel assigned the card none; check the PC's PCI set-up");
        return;
    }
    std::string files;
    for (const auto& r : ranges) {
        const std::string path = folder + "/resource" + std::to_string(r.bar);
        // Opening is the whole test: the kernel checks the rights at open, and no port is touched.
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            // errno is passed by value here, because the user, group and stat lookups inside
            // no_access_advice may overwrite it.
            report.problem("access", in + no_access_advice(path, errno, paths));
            return;
        }
        ::close(fd);
        files += (files.empty() ? "" : ", ") + path;
    }
    report.ok("access", in + user_name() + " may read and write " + files);
}

// Only a missing file counts as ok. One that cannot be read, or that shows no mode, is a problem,
// since a lockdown could be in force unseen.
void check_lockdown(station::CheckReport& report, const std::string& path) {
    std::ifstream f(path);
    if (!f) {
        if (errno == ENOENT) {
            report.ok("lockdown", "not reported by this kernel (" + path + " is absent)");
        } else {
            report.problem("lockdown", "cannot read " + path + " (" + std::strerror(errno) +
                                           "): run the check as root to learn whether the kernel is locked down");
        }
        return;
    }
    const std::string mode =
        lockdown_mode(std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()));
    if (mode == "none") {
        report.ok("lockdown", "none");
    } else if (mode.empty()) {
        report.problem("lockdown", path + " does not show the mode in force: run the check as root");
    } else {
        report.problem("lockdown", mode + ": a locked-down kernel lets no program write to I/O ports; start the "
                                          "station without lockdown (Secure Boot off, no lockdown= on the kernel "
                                          "command line)");
    }
}

} // namespace

void check_station(station::CheckReport& report, const CheckPaths& paths,
                   const std::vector<station::CheckedCard>& checked, station::CardLookup lookup) {
    const bool sockets =
        std::any_of(checked.begin(), checked.end(), [](const auto& c) { return c.socket.has_value(); });
    const std::string devices = paths.paths.sysfs_root + "/devices";
    DIR* dir = ::opendir(devices.c_str());
    if (!dir) {
        report.problem("pci", "cannot read " + devices + " (" + std::strerror(errno) +
                                  "): Linux's PCI view needs sysfs mounted at /sys");
    } else {
        std::vector<Function> cards;
        size_t count = 0;
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            const auto written = machine::pcibios::parse_location(name);
            // Passes over `.`, `..` and names without a domain, so the count covers PCI functions
            // only.
            if (!written || !written->domain) continue;
            ++count;
            const std::string folder = devices + "/" + name;
            if (hex_value(read_text(folder + "/vendor")) != CARD_VENDOR_ID ||
                hex_value(read_text(folder + "/device")) != CARD_DEVICE_ID)
                continue;
            cards.push_back({name, *written->domain, folder, io_ranges(folder), bound_driver(folder)});
        }
        ::closedir(dir);
        // readdir gives no useful order. The fields have fixed width, so within a domain the order
        // of the names is that of the locations: 0000:02:00.0 comes before 0000:0a:00.0.
        std::sort(cards.begin(), cards.end(), [](const Function& a, const Function& b) { return a.name < b.name; });
        report.ok("pci", devices + " readable, " + std::to_string(count) + " PCI functions");
        for (const auto& c : cards) {
            std::string slot;
            if (const auto written = machine::pcibios::parse_location(c.name); sockets && c.domain == 0 && written) {
                if (const auto name = slot_of(paths.paths, written->location())) slot = " in slot " + *name;
            }
            std::string text =
                c.name + " " + station::card_ids_text() + slot + ", I/O " + (c.io.empty() ? "none" : ranges_text(c.io));
            // The first case that fits wins. A card outside domain 0 is ok even with a driver
            // bound, as the tests cannot reach it, and a card with both a driver and no range gets
            // only the driver's problem.
            if (c.domain != 0) {
                report.ok("card", text + ", not testable: the program reaches domain 0000 only");
            } else if (!c.driver.empty()) {
                report.problem("card",
                               text + ", driver " + c.driver +
                                   ": a kernel driver using the card conflicts with the tests; unbind it (echo " +
                                   c.name + " > /sys/bus/pci/drivers/" + c.driver + "/unbind, as root)");
            } else if (c.io.empty()) {
                report.problem("card", text + ": the kernel assigned the card no I/O range; check the PC's PCI set-up");
            } else {
                report.ok("card", text + ", no driver");
            }
        }
        if (cards.empty()) report.problem("card", "none with the IDs " + station::card_ids_text() + " in the PCI view");
    }
    for (const station::CheckedCard& c : checked) {
        // One lookup feeds both items, so tested and access speak of the same card.
        const station::TestedCard card = station::find_tested_card(c.bus, lookup);
        check_tested(report, card, c.chosen, c.socket);
        check_access(report, paths, card, c.socket ? *c.socket + ": " : "");
    }
    check_lockdown(report, paths.paths.lockdown_file);
}

void check_station(station::CheckReport& report, const CheckPaths& paths, machine::Bus& bus,
                   const std::optional<machine::PciLocation>& chosen, station::CardLookup lookup) {
    // Without a socket, the report names no slots and its items carry no prefix.
    check_station(report, paths, {station::CheckedCard{bus, chosen, std::nullopt}}, lookup);
}

} // namespace linux_pci
