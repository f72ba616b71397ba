// SPDX-License-Identifier: GPL-2.0-or-later
// The GTKWave save file beside the simulator's VCD file: GTKWave opens the run with the ports and
// wires shown and the whole run in its window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

// The save file's path for a VCD file: walk.vcd gives walk.gtkw, a name without .vcd gets .gtkw added.
std::string gtkwave_save_path(const std::string& vcd_path);

// The save file for the VCD file at `vcd_absolute_path` whose run took `length_ns`, in a file of
// time unit `unit_ns`: the six ports as bytes, the 48 wires bit by bit, the counters' outputs,
// the whole run in the window.
std::string gtkwave_save_text(const std::string& vcd_absolute_path, uint64_t length_ns, uint64_t unit_ns);

// Writes the save file beside `vcd_path`; nothing, or a message that names the file and the reason.
std::optional<std::string> write_gtkwave_save(const std::string& vcd_path, uint64_t length_ns, uint64_t unit_ns);

} // namespace sim
