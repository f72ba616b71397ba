// SPDX-License-Identifier: GPL-2.0-or-later
// The shipper's positions: how far each record file has been shipped, kept in a state file that is
// replaced whole (a temporary file, fsync, rename, fsync of the folder) after each committed batch.
//
// A file is known by its head: the SHA-1 of its first line (of its first 4096 bytes when that line
// is longer). The head stays when logrotate renames the file and when it compresses it (a new inode,
// the same bytes), and differs for a new file that got a deleted one's inode. The device and inode
// are kept beside it to see at a glance that a file has not changed since it was read.
//
// The file's text, one position a line after a first line "vantrok-ship state 1":
//     HEAD DEVICE INODE SIZE MTIME_NS OFFSET LINES NAME
// SIZE and MTIME_NS as stat() gave them when it was last read; OFFSET the bytes shipped (of the
// uncompressed text, up to the end of the last whole line sent) and LINES the lines among them;
// NAME the path it was last read under, its bytes below 0x21, 0x7F and % written as %XX.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace ship {

struct Position {
    std::string head; // 40 hexadecimal digits
    uint64_t device = 0, inode = 0;
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    uint64_t offset = 0;
    uint64_t lines = 0;
    std::string name;
    bool seen = false; // found in this pass (not saved)
};

class StateFile {
public:
    StateFile() = default;
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;
    StateFile(StateFile&& other) noexcept;
    ~StateFile();

    // Reads the state at `path` (none there: no positions). With `lock`, first takes PATH.lock, so
    // that two shippers never share one state. False with `error`.
    bool open(const std::string& path, bool lock, std::string& error);
    // Writes the positions seen in this pass (those of files gone are dropped) and syncs them.
    bool save(std::string& error);
    const std::string& path() const { return path_; }

    Position* by_head(const std::string& head);
    Position* by_inode(uint64_t device, uint64_t inode);
    Position& add(Position p);
    void start_pass();

private:
    std::string path_;
    int lock_fd_ = -1;
    std::deque<Position> positions_; // a deque: a position added keeps the others where they are
};

} // namespace ship
