// SPDX-License-Identifier: GPL-2.0-or-later
// A new run's id: a version 7 UUID from the clock and the kernel's random bits, one per run.
#pragma once

#include "run_id.h"

namespace journal {

// A fresh time-ordered id: the Unix time in milliseconds and 74 random bits from getrandom(2)
// (/dev/urandom where the kernel has no getrandom). Two runs, in one process or in many, on one
// station or on many, get different ids.
vocabulary::Uuid new_run_id();

} // namespace journal
