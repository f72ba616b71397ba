// SPDX-License-Identifier: GPL-2.0-or-later
// The FUSE stand-in for a card's I/O range file: a file system of one file, mounted on the range
// file itself and served from a thread.
#include "fuse_range.h"

// Has to stand before fuse.h, which picks its interface by it; the callbacks below have the
// signatures of FUSE 3, such as getattr with a fuse_file_info.
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace linux_tests {
namespace {

constexpr const char* FILE_PATH = "/"; // the file system's root is the file

// The pointer is the last argument given to fuse_new. The context belongs to the request being
// served, so call this only from within a callback.
FuseRange& self() { return *static_cast<FuseRange*>(fuse_get_context()->private_data); }

// The root is reported as a regular file because the mount point is one, and its size is the
// number of ports, one byte each.
int on_getattr(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, FILE_PATH) != 0) return -ENOENT;
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = self().port_count();
    st->st_uid = getuid();
    st->st_gid = getgid();
    return 0;
}

int on_open(const char* path, fuse_file_info* fi) {
    if (std::strcmp(path, FILE_PATH) != 0) return -ENOENT;
    self().opened_by(fuse_get_context()->pid);
    // Every access must reach the card: no page cache, no read-ahead.
    fi->direct_io = 1;
    fi->keep_cache = 0;
    return 0;
}

int on_read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*) {
    if (std::strcmp(path, FILE_PATH) != 0) return -ENOENT;
    return self().read(buffer, size, offset);
}

int on_write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info*) {
    if (std::strcmp(path, FILE_PATH) != 0) return -ENOENT;
    return self().write(buffer, size, offset);
}

// Operations not named here stay null, which leaves them to libfuse's own handling.
const fuse_operations operations = [] {
    fuse_operations ops{};
    ops.getattr = on_getattr;
    ops.open = on_open;
    ops.read = on_read;
    ops.write = on_write;
    return ops;
}();

} // namespace

// On failure why_not_ says the reason and fuse_ stays null, so the destructor has nothing to undo.
// After success the object must stay at its address, as the callbacks reach it through the pointer
// given to fuse_new.
FuseRange::FuseRange(machine::Bus& card, uint16_t first_port, uint32_t port_count, std::string file)
    : card_(card), first_port_(first_port), port_count_(port_count), file_(std::move(file)) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        why_not_ = std::string("/dev/fuse: ") + std::strerror(errno);
        return;
    }
    char program[] = "vantrok-fuse-range";
    char* argv[] = {program, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    fuse* f = fuse_new(&args, &operations, sizeof operations, this);
    fuse_opt_free_args(&args);
    if (!f) {
        why_not_ = "fuse_new failed";
        return;
    }
    if (fuse_mount(f, file_.c_str()) != 0) {
        // Nothing is mounted and no thread runs yet, so the handle alone is released.
        fuse_destroy(f);
        why_not_ = "cannot mount a FUSE file system on " + file_;
        return;
    }
    fuse_ = f;
    // fuse_loop serves one request at a time. The mutex is for the test's own threads, which call
    // refuse_writes and openers meanwhile.
    loop_ = std::thread([f] { fuse_loop(f); });
}

FuseRange::~FuseRange() {
    if (fuse_) {
        // The order matters: the exit flag is set first, so that the loop stops once the unmount
        // wakes it, and the handle is destroyed only after the join, because the loop uses it
        // until then.
        fuse_exit(fuse_);
        fuse_unmount(fuse_); // ends the loop's wait for the next request
        loop_.join();
        fuse_destroy(fuse_);
    }
}

// Takes a positive errno value, which write() returns negated; 0 lets writes through again.
void FuseRange::refuse_writes(int error) {
    std::lock_guard lock(mutex_);
    write_error_ = error;
}

// Returns a copy made under the lock, as a later open may change the set.
std::set<pid_t> FuseRange::openers() {
    std::lock_guard lock(mutex_);
    return openers_;
}

void FuseRange::opened_by(pid_t pid) {
    std::lock_guard lock(mutex_);
    openers_.insert(pid);
}

int FuseRange::read(char* buffer, size_t size, off_t offset) {
    std::lock_guard lock(mutex_);
    // At or past the end a read gives 0 bytes, the usual end of file.
    if (offset < 0 || static_cast<uint64_t>(offset) >= port_count_) return 0;
    // Cut at the last port: with 32 ports, 4 bytes asked for at offset 30 become 2, from
    // first_port_ + 30 and + 31.
    size_t n = std::min<size_t>(size, port_count_ - static_cast<uint32_t>(offset));
    for (size_t i = 0; i < n; ++i)
        buffer[i] = static_cast<char>(card_.in(static_cast<uint16_t>(first_port_ + offset + i)));
    return static_cast<int>(n);
}

int FuseRange::write(const char* buffer, size_t size, off_t offset) {
    std::lock_guard lock(mutex_);
    // Checked before anything else, so a refused write puts no byte on the card.
    if (write_error_) return -write_error_;
    if (offset < 0 || static_cast<uint64_t>(offset) >= port_count_) return -EINVAL;
    size_t n = std::min<size_t>(size, port_count_ - static_cast<uint32_t>(offset));
    // One port access for each byte, in rising order, whatever the width of the caller's write.
    for (size_t i = 0; i < n; ++i)
        card_.out(static_cast<uint16_t>(first_port_ + offset + i), static_cast<uint8_t>(buffer[i]));
    return static_cast<int>(n);
}

} // namespace linux_tests
