// SPDX-License-Identifier: GPL-2.0-or-later
// The record files that the arguments name, as vantrok-report finds them (report/reader.h), in the
// order they are shipped: a file's rotated copies oldest first, then the file itself.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ship {

struct Argument {
    std::string path;
    bool folder = false;
    size_t state = 0; // the state file its files' positions are kept in
};

struct Source {
    std::string path;
    size_t state = 0;
};

// Where an argument's positions are kept when no --state folder is given: beside the record.
// FILE: FOLDER/.NAME.vantrok-ship; a folder: FOLDER/.vantrok-ship.
std::string state_beside(const Argument& argument);

// The record files now there: a folder's record files (and those of the folders below it); a
// file, and its rotated copies beside it (NAME.1, NAME.2.gz, NAME-20261224.gz). False with `error`
// when an argument cannot be read; the files of the others are listed all the same.
bool list_sources(const std::vector<Argument>& arguments, std::vector<Source>& out, std::string& error);

// Whether `name` is a rotated copy of a record file named `base` (base.N, base.N.gz, base-DIGITS,
// base-DIGITS.gz).
bool rotated_copy_of(const std::string& name, const std::string& base);

} // namespace ship
