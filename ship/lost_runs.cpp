// SPDX-License-Identifier: GPL-2.0-or-later
// The lost runs' lines: the station's journal is not written yet, so there is nothing to turn.
#include "lost_runs.h"

namespace ship {

void write_lost_runs(const std::string& record, const std::string& station) {
    (void)record;
    (void)station;
}

} // namespace ship
