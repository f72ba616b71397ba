// SPDX-License-Identifier: GPL-2.0-or-later
// Runs that left no line: a run whose process or boot is gone leaves only its journal entry beside
// the record. Before shipping, such entries are to become lines ("ended_by": "lost") of the record,
// so that they are shipped as every other line.
#pragma once

#include <string>

namespace ship {

// Turns the lost runs' entries beside `record` into lines of it, as station `station` writes them.
// Called once per record file or folder named, before anything of it is read.
void write_lost_runs(const std::string& record, const std::string& station);

} // namespace ship
