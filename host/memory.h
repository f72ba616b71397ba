// SPDX-License-Identifier: GPL-2.0-or-later
// Out of memory as a platform error: a reserve kept from the start, given back when an allocation
// fails, so that the run can end in order (its message, its record line, its verdict).
#pragma once

namespace host::memory {

// Whether an allocation failed since the last call, the reserve then given back to let the run
// end; clears it. The run's services ask at their next call (signals::take_news) and end the run
// as a platform error, "out of memory".
bool take_ran_out();

// The message of that end.
constexpr const char* OUT_OF_MEMORY = "out of memory (a memory limit such as ulimit -v?): the run cannot go on";

} // namespace host::memory
