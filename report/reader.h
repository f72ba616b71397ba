// SPDX-License-Identifier: GPL-2.0-or-later
// The record files named on the command line: folders walked, each file once, plain and gzip
// files read in blocks on several threads, each thread counting into its own Tally.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tally.h"

namespace report {

class Exports;

struct Input {
    std::string name; // as shown in messages and the report
    bool standard_input = false;
    dev_t device = 0; // of the file (standard input: of what it is, a file or a pipe)
    ino_t inode = 0;
    bool follow = true;  // opened through a symbolic link: it was named so, or the walk found a link to a file
    std::string skipped; // not read, and why: a problem of the file that is reported as an unreadable line is
};

// Whether a file name found in a folder is one of a record: *.jsonl, *.jsonl.gz, and the names
// logrotate gives them (*.jsonl.1, *.jsonl.2.gz, *.jsonl-20261224.gz).
bool record_file_name(const std::string& name);

// The inputs that FILE|DIR|- arguments name, each folder's record files in the order of their
// paths, each file once however often it is named (by device and inode; the first name kept).
// In a folder, a symbolic link to a folder is not followed, and a link to nothing or a FIFO,
// socket or device with a record's name is not opened: each is an Input with `skipped` set. A
// missing or unreadable argument, or one that is neither a regular file nor a folder: nothing,
// and `error` says which and why.
std::optional<std::vector<Input>> expand_inputs(const std::vector<std::string>& args, std::string& error);

// Reads every input and counts its lines into `tally` (which uses `filter`), on up to `threads`
// threads; each test line counted also goes to `exports` when there are some. A file cut short,
// or with bytes after its gzip data, is counted up to there and its problem reported in `tally`
// as an unreadable line; so is a skipped input. A file that cannot be opened or read: false, and
// `error` names it and says why.
bool read_inputs(const std::vector<Input>& inputs, const Filter& filter, unsigned threads, Tally& tally,
                 std::string& error, Exports* exports = nullptr);

} // namespace report
