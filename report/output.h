// SPDX-License-Identifier: GPL-2.0-or-later
// The report's output files (-o's page, --csv, --junit): checked before anything is read, so that
// no output ever takes the place of an input or of a device, and written whole.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "reader.h"

namespace report {

struct Output {
    std::string option; // as the messages name it: "-o", "--csv", "--junit"
    std::string path;   // as given; "-" standard output. check_outputs puts a link's target here
};

// Refuses an output that is one of the inputs (the same device and inode, or a file that a
// folder among `args` would read), that is not a regular file (a device, FIFO, socket or folder),
// that is a symbolic link to nothing, to an input or to what is not a regular file, or that is
// named by two options. A link to a regular file is written through: `path` becomes its target.
bool check_outputs(std::vector<Output>& outputs, const std::vector<std::string>& args, const std::vector<Input>& inputs,
                   std::string& error);

// Every byte of `text` to `fd`; false with errno set.
bool write_all(int fd, std::string_view text);

// The file `path` made by `write` (false, with errno set, when it fails): written to a temporary
// file beside it, synced, given a new file's mode and renamed over it, so that a reader never
// sees half of it and a failed write leaves the old one. "-" is standard output.
bool write_output(const std::string& path, const std::function<bool(int fd)>& write, std::string& error);

} // namespace report
