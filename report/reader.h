// SPDX-License-Identifier: GPL-2.0-or-later
// The record files named on the command line: folders walked, plain and gzip files read in
// blocks on several threads, each thread counting into its own Tally.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "tally.h"

namespace report {

struct Input {
    std::string name; // as shown in messages and the report
    bool standard_input = false;
};

// Whether a file name found in a folder is one of a record: *.jsonl, *.jsonl.gz, and the names
// logrotate gives them (*.jsonl.1, *.jsonl.2.gz, *.jsonl-20261224.gz).
bool record_file_name(const std::string& name);

// One record file read as the bytes its lines were written in, plain and gzip alike (zlib reads
// both); vantrok-ship reads the files through it too.
class RecordReader {
public:
    RecordReader() = default;
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;
    ~RecordReader();
    // Opens `path` (standard input for "-") and, when `st` is given, fstat()s it. False with
    // `error` ("NAME: why") when it cannot.
    bool open(const std::string& path, std::string& error, struct stat* st = nullptr);
    // Reads up to `size` bytes: how many, 0 at the end, -1 with `error` on a read error or a gzip
    // file cut short (whose bytes before the cut have been read all the same).
    long read(char* into, size_t size, std::string& error);
    // Goes forward to byte `offset` of what read() gives (a gzip file's uncompressed bytes); false
    // with `error` when the file ends before it or cannot be read.
    bool skip_to(uint64_t offset, std::string& error);
    bool compressed() const;

private:
    void* gz_ = nullptr;
    std::string name_;
};

// The inputs that FILE|DIR|- arguments name, each folder's record files in the order of their
// paths. A missing or unreadable argument: nothing, and `error` says which and why.
std::optional<std::vector<Input>> expand_inputs(const std::vector<std::string>& args, std::string& error);

// Reads every input and counts its lines into `tally` (which uses `filter`), on up to `threads`
// threads. A file that cannot be read to its end: false, and `error` names it and says why.
bool read_inputs(const std::vector<Input>& inputs, const Filter& filter, unsigned threads, Tally& tally,
                 std::string& error);

} // namespace report
