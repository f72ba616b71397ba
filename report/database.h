// SPDX-License-Identifier: GPL-2.0-or-later
// The lines vantrok-ship stored in PostgreSQL read back: each stored line's exact text (and each
// rejected line's bytes) counted into a Tally as if it were read from its file, so that the figures
// are those of the files themselves.
#pragma once

#include <string>
#include <vector>

#include "tally.h"

namespace report {

// Counts the lines of the database at `conninfo` (a libpq URL or key=value string; empty: libpq's
// environment) into `tally`, by file and line number. The filter's times, stations and serials are
// asked of the database; the lines it leaves out are counted as filtered out. `files` gets the
// names of the files the lines came from, in byte order (the tally's file indexes). False with
// `error` (no password of `conninfo` in it).
bool read_database(const std::string& conninfo, const Filter& filter, Tally& tally, std::vector<std::string>& files,
                   std::string& error);

} // namespace report
