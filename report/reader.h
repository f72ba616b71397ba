// SPDX-License-Identifier: GPL-2.0-or-later
// The record files named on the command line: folders walked, each file once, plain and gzip
// files read in blocks on several threads, each thread counting into its own Tally.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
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

// A problem of a file's data rather than of reading it: a gzip file cut short or with a bad
// member, or bytes after its gzip data. What came before it has been read.
struct DataProblem {
    bool cut = false; // the data ends inside a member: the line being read is lost
    int64_t byte = 0; // where in the file (its compressed bytes)
    std::string why;  // "the gzip data ends short at byte 812 (the file is cut)"
};

// One record file read as the bytes its lines were written in, plain or gzip: a file is gzip
// when it starts as one, and its members are inflated one after another with zlib, so that what
// follows the last member, or a member cut short, is a problem said, never bytes silently lost.
// vantrok-ship reads the files through it too.
class RecordReader {
public:
    RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;
    ~RecordReader();
    // Opens `path` (standard input for "-") without waiting on a FIFO, and without following a
    // symbolic link unless `follow`; when `st` is given, fstat()s it. False with `error` ("NAME:
    // why") when it cannot; refused() then says why when the file is there but not read: it is no
    // regular file (standard input excepted), or a link where none was seen.
    bool open(const std::string& path, std::string& error, struct stat* st = nullptr, bool follow = true);
    const std::string& refused() const { return refused_; }
    // Reads up to `size` bytes: how many, 0 at the end, -1 with `error` ("NAME: why") on a read
    // error or a problem of the data (problem() then says it), the bytes before it read all the same.
    long read(char* into, size_t size, std::string& error);
    const std::optional<DataProblem>& problem() const;
    // Goes to byte `offset` of what read() gives (a gzip file's uncompressed bytes), from the
    // file's start; false with `error` when the file ends before it or cannot be read.
    bool skip_to(uint64_t offset, std::string& error);
    bool compressed();
    // Up to `size` bytes at `offset` of a plain file (not gzip, not standard input), its position
    // left as it is, so that threads read its ranges at once: how many, 0 at its end, -1 with
    // `error` on a read error.
    long read_at(char* into, size_t size, uint64_t offset, std::string& error) const;

private:
    class Decoder;
    int fd_ = -1;
    std::unique_ptr<Decoder> decoder_;
    std::string name_, refused_;
};

// What `path`, an entry of a folder, is as an input (`record`: it has a record's name): nothing
// for a folder, or for what has no record's name (but a symbolic link to a folder, which is said
// not followed); an Input with `skipped` set for a link to nothing or to what is not a regular
// file, and for a FIFO, socket or device; else a file to read (`follow` set for a link to it).
std::optional<Input> folder_entry(const std::string& path, bool record);

// The inputs that FILE|DIR|- arguments name, each folder's record files in the order of their
// paths, each file once however often it is named (by device and inode; the first name kept).
// In a folder, a symbolic link to a folder is not followed, and a link to nothing or a FIFO,
// socket or device with a record's name is not opened: each is an Input with `skipped` set. A
// missing or unreadable argument, or one that is neither a regular file nor a folder: nothing,
// and `error` says which and why.
std::optional<std::vector<Input>> expand_inputs(const std::vector<std::string>& args, std::string& error);

// How the inputs are read: on so many threads; a plain file larger than a range in ranges of so
// many bytes (0: a size for the files and threads at hand), read on every thread at once.
struct ReadOptions {
    unsigned threads = 1;
    uint64_t range = 0;
};

// Reads every input and counts its lines into `tally` (which uses `filter`); each test line
// counted also goes to `exports` when there are some (each file then read whole on one thread,
// its lines in order). A large plain file is split into byte ranges at line ends, a line that
// straddles two ranges belonging to the one it starts in; each thread counts into a Tally of its
// own, merged into `tally`, so that the figures, the lists and the lines' numbers do not depend
// on the ranges or the threads. A file cut short, or with bytes after its gzip data, is counted
// up to there and its problem reported in `tally` as an unreadable line; so is a skipped input.
// A file that cannot be opened or read: false, and `error` names it and says why (the first such
// input's).
bool read_inputs(const std::vector<Input>& inputs, const Filter& filter, const ReadOptions& options, Tally& tally,
                 std::string& error, Exports* exports = nullptr);

} // namespace report
