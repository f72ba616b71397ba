// SPDX-License-Identifier: GPL-2.0-or-later
// The run's output files (the bus trace, the waveform dump, the record): checked before the run,
// opened once it is sure to start, written in whole lines or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend.h"

namespace host {

class OutputFile final : public machine::TextSink {
public:
    enum class Kind {
        // A file of this run alone (the trace, the waveform dump): created or emptied when the run
        // starts, and refused while another run holds it (an exclusive lock, held while it runs).
        Exclusive,
        // A file every run appends to (the record): a regular file (or /dev/null), never emptied,
        // held with a shared lock, so that no run takes it as its own file meanwhile; each write()
        // lands whole at the end, after the other runs' appends, and is synced, so that runs
        // sharing it never interleave and a line survives a power cut.
        Shared,
    };

    // Checks, without creating or changing anything, that `path` could be opened as `kind`: nothing,
    // or why not ("no such folder", "permission denied", "is a folder", a Shared file that is a FIFO).
    static std::optional<std::string> check(const std::string& path, Kind kind);

    // Whether `a` and `b` name one file: the same file where both exist, else the same path once made
    // absolute and its links resolved, so that two outputs of one run never write over each other.
    static bool same_file(const std::string& a, const std::string& b);
    // Whether `path` names the file open on `fd` (standard output, /dev/stdout say), but /dev/null,
    // which any number of outputs may share.
    static bool is_descriptor(const std::string& path, int fd);

    // Opens `path` (created with mode 0644 less the umask). An Exclusive file is locked first (an
    // advisory lock; a file locked by another run, as its own file or as its record, is refused) and
    // then emptied; a Shared one is refused when it is no regular file or another run holds it as
    // its own. `what` names the file in messages, e.g. "trace file". On failure returns nothing and
    // sets `error` to a message that names the file.
    static std::optional<OutputFile> open(const std::string& path, Kind kind, std::string what, std::string& error);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() override;

    // Writes `text`, one or more whole lines, in one write() where the file takes it. Should the
    // file take only part (a full file system, a file size limit, a reader gone from a FIFO), the
    // file is cut back to where this text began and the run ends through host::fail with
    // "<what> <path>: write failed: <reason>"; the file then holds whole lines only. A Shared file
    // follows its path: renamed (rotated) or removed since the last line, the path is opened anew
    // and that file held from then on. Its appends are locked against the other runs' (a lock on
    // the open file, for the length of one line), the room for the line is reserved before it is
    // written, a line another writer left cut short is ended first so that it stands alone, and
    // the line is synced to its device after the write.
    void write(std::string_view text) override;

    const std::string& path() const { return path_; }

private:
    OutputFile(int fd, Kind kind, std::string path, std::string what, bool regular);
    // The write(2) calls for `text` from `done` on; 0, or the error that stopped them.
    int write_all(std::string_view text, size_t& done);
    // A line of a shared file: the path followed, the append locked, the room reserved, the line synced.
    void append(std::string_view text);
    // Reopens the path when it no longer names the file this run holds.
    void follow_path();
    [[noreturn]] void failed(int error, uint64_t size_before, uint64_t partial);

    int fd_ = -1;
    Kind kind_ = Kind::Exclusive;
    std::string path_;
    std::string what_;
    bool regular_ = false; // a regular file can be cut back; a FIFO or a device cannot
    uint64_t written_ = 0;
};

} // namespace host
