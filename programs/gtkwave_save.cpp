// SPDX-License-Identifier: GPL-2.0-or-later
// The GTKWave save file beside the VCD file, in the form GTKWave 3.3 writes it.
#include "gtkwave_save.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {
namespace {

constexpr const char* PORTS[] = {"PA1", "PB1", "PC1", "PA2", "PB2", "PC2"};
constexpr int BITS = 8;
constexpr const char* COUNTERS[] = {"OUT0", "OUT1", "OUT2"};

// The window GTKWave opens, and the width of its signal names' pane, in pixels.
constexpr int WINDOW_WIDTH = 1200;
constexpr int WINDOW_HEIGHT = 800;
constexpr int SIGNALS_WIDTH = 160;
// GTKWave 3.3's zoom Z shows (wave pane pixels) / 200 * 2^-Z of its time units, which are the
// file's unit's SI unit (a microsecond for 1us, a nanosecond for 100ns); the wave pane is the
// window less the signals' pane and some 63 pixels of frame and scroll bar.
constexpr double WAVE_PANE_PIXELS = WINDOW_WIDTH - SIGNALS_WIDTH - 63;
constexpr double PIXELS_PER_ZOOM_UNIT = 200;
// The run ends a little inside the window's right edge.
constexpr double MARGIN = 1.05;

// GTKWave's display flags: a byte in hexadecimal, a bit in binary, both right-justified.
constexpr const char* HEX_FLAGS = "@22";
constexpr const char* BINARY_FLAGS = "@28";

std::string quoted(const std::string& path) {
    std::string q = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + '"';
}

std::string bit(const char* port, int b) { return std::string("wires.") + port + "[" + std::to_string(b) + "]"; }

} // namespace

std::string gtkwave_save_path(const std::string& vcd_path) {
    const std::string suffix = ".vcd";
    if (vcd_path.size() > suffix.size() &&
        vcd_path.compare(vcd_path.size() - suffix.size(), suffix.size(), suffix) == 0)
        return vcd_path.substr(0, vcd_path.size() - suffix.size()) + ".gtkw";
    return vcd_path + ".gtkw";
}

std::string gtkwave_save_text(const std::string& vcd_absolute_path, uint64_t length_ns, uint64_t unit_ns) {
    constexpr uint64_t NS_PER_US = 1000;
    const uint64_t gtkwave_unit_ns = unit_ns >= NS_PER_US ? NS_PER_US : 1;
    const uint64_t length = length_ns / gtkwave_unit_ns;
    const double span = static_cast<double>(length > 0 ? length : 1) * MARGIN;
    const double zoom = std::log2(WAVE_PANE_PIXELS / (PIXELS_PER_ZOOM_UNIT * span));
    char zoom_line[64];
    std::snprintf(zoom_line, sizeof zoom_line, "*%.6f -1", zoom);

    std::string t;
    t += "[*] written by vantrok-sim beside its VCD file: open it with gtkwave FILE.gtkw\n";
    t += "[dumpfile] " + quoted(vcd_absolute_path) + "\n";
    t += "[timestart] 0\n";
    t += "[size] " + std::to_string(WINDOW_WIDTH) + " " + std::to_string(WINDOW_HEIGHT) + "\n";
    t += "[pos] -1 -1\n";
    t += zoom_line;
    for (int i = 0; i < 26; ++i) t += " -1"; // no named markers
    t += "\n[signals_width] " + std::to_string(SIGNALS_WIDTH) + "\n";
    t += "[sst_expanded] 0\n";
    for (const char* port : PORTS) {
        t += std::string(HEX_FLAGS) + "\n#{wires." + port + "[7:0]}";
        for (int b = BITS - 1; b >= 0; --b) t += " " + bit(port, b);
        t += "\n";
    }
    t += std::string(BINARY_FLAGS) + "\n";
    for (const char* port : PORTS) {
        for (int b = 0; b < BITS; ++b) t += bit(port, b) + "\n";
    }
    for (const char* out : COUNTERS) t += std::string("pit.") + out + "\n";
    return t;
}

std::optional<std::string> write_gtkwave_save(const std::string& vcd_path, uint64_t length_ns, uint64_t unit_ns) {
    const std::string path = gtkwave_save_path(vcd_path);
    char absolute[PATH_MAX];
    const std::string dump = realpath(vcd_path.c_str(), absolute) ? absolute : vcd_path;
    const std::string text = gtkwave_save_text(dump, length_ns, unit_ns);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "GTKWave save file " + path + ": cannot create it: " + std::strerror(errno);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string why = n < 0 ? std::strerror(errno) : "nothing written";
            ::close(fd);
            return "GTKWave save file " + path + ": write failed: " + why;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) return "GTKWave save file " + path + ": write failed: " + std::strerror(errno);
    return std::nullopt;
}

} // namespace sim
