// SPDX-License-Identifier: GPL-2.0-or-later
// Runs that left no line: a run whose process or boot is gone leaves only its journal entry beside
// the record. Before shipping, such entries become lines ("ended_by": "lost") of the record, so
// that they are shipped as every other line.
#pragma once

#include <string>
#include <vector>

namespace ship {

// Turns the lost runs' entries of station `station` beside `record` (a record file, or a folder:
// the journal of each record in it) into lines of the record, through the journal's recovery, as
// the station's own next start would. Called once per record file or folder named, before
// anything of it is read. Returns what it did and what it left, for standard error.
std::vector<std::string> write_lost_runs(const std::string& record, const std::string& station);

} // namespace ship
