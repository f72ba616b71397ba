// SPDX-License-Identifier: GPL-2.0-or-later
// Output files of a run: the check before it, the open once it starts, whole-line writes after.
#include "outfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "backend.h"

namespace host {
namespace {

constexpr mode_t FILE_MODE = 0644; // less the umask

// The folder a new file at `path` would be created in.
std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// /dev/null: a record there keeps nothing, which is what it is asked for.
bool is_dev_null(const struct stat& st) { return S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3); }

// What a file that is not a regular one is, for a message.
const char* kind_of(const struct stat& st) {
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    return "not a regular file";
}

// The shared file is a file that every run appends to and syncs: a FIFO would hang the run
// until a reader came, a device keeps no lines.
std::optional<std::string> not_a_record(const struct stat& st) {
    if (S_ISREG(st.st_mode) || is_dev_null(st)) return std::nullopt;
    return std::string("it is ") + kind_of(st) +
           ", not a regular file: the record is a file that every run appends to; give it a file's name";
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens `path` for appending as a record and takes the record's shared lock: refused when it is no
// regular file, opened with O_NONBLOCK so that a FIFO swapped in meanwhile cannot hang the open.
// Returns the descriptor, or -1 and `error`.
int open_shared(const std::string& path, std::string& error, bool& regular) {
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0) {
        if (auto why = not_a_record(named)) {
            error = *why;
            return -1;
        }
    }
    // Read as well, for the last byte of the file before a line (a write-only file: no look at it).
    constexpr int FLAGS = O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(path.c_str(), O_RDWR | FLAGS, FILE_MODE);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | FLAGS, FILE_MODE);
    if (fd < 0) {
        error = std::string("cannot open it for writing: ") + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = std::string("cannot tell what it is: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (auto why = not_a_record(st)) {
        error = *why;
        ::close(fd);
        return -1;
    }
    regular = S_ISREG(st.st_mode);
    // Shared with the other runs that append to it; refused while a run holds it as its own file.
    if (regular && ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        const int saved = errno;
        ::close(fd);
        error = saved == EWOULDBLOCK ? "another run is writing it as its trace or VCD file; give the record a file of "
                                       "its own"
                                     : std::string("cannot lock it: ") + std::strerror(saved);
        return -1;
    }
    ::fcntl(fd, F_SETFL, O_APPEND); // blocking writes again, as a file's are
    return fd;
}

// The lock of one append to a shared file: every run's appends one after another, so that the size
// measured before a write is where the write lands and a cut-back takes nothing of another run's.
class AppendLock {
public:
    explicit AppendLock(int fd) : fd_(fd) { locked_ = set(F_WRLCK); }
    ~AppendLock() {
        if (locked_) set(F_UNLCK);
    }
    AppendLock(const AppendLock&) = delete;
    AppendLock& operator=(const AppendLock&) = delete;

private:
    bool set(short type) {
        struct flock lock {};
        lock.l_type = type;
        lock.l_whence = SEEK_SET; // the whole file, however long it grows
        for (;;) {
            if (::fcntl(fd_, F_OFD_SETLKW, &lock) == 0) return true;
            if (errno != EINTR) return false; // no locks here (some network file systems): appends as before
        }
    }
    int fd_;
    bool locked_ = false;
};

} // namespace

std::optional<std::string> OutputFile::check(const std::string& path, Kind kind) {
    if (path.empty()) return "no file name";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return "it is a folder";
        if (kind == Kind::Shared) {
            if (auto why = not_a_record(st)) return why;
        }
        if (::access(path.c_str(), W_OK) != 0) return std::strerror(errno);
        return std::nullopt;
    }
    if (errno != ENOENT) return std::strerror(errno);
    const std::string folder = folder_of(path);
    if (::stat(folder.c_str(), &st) != 0) return "cannot create it in " + folder + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "cannot create it: " + folder + " is not a folder";
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return "cannot create it in " + folder + ": " + std::strerror(errno);
    }
    return std::nullopt;
}

bool OutputFile::same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) return same_inode(sa, sb);
    // Made absolute first: the canonical form of a relative path that does not exist yet stays relative.
    std::error_code ea, eb;
    const auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ea), ea);
    const auto cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, eb), eb);
    return !ea && !eb && ca == cb;
}

bool OutputFile::is_descriptor(const std::string& path, int fd) {
    struct stat named {
    }, open{};
    if (::stat(path.c_str(), &named) != 0 || ::fstat(fd, &open) != 0) return false;
    return same_inode(named, open) && !is_dev_null(open);
}

std::optional<OutputFile> OutputFile::open(const std::string& path, Kind kind, std::string what, std::string& error) {
    if (kind == Kind::Shared) {
        bool regular = false;
        std::string why;
        const int fd = open_shared(path, why, regular);
        if (fd < 0) {
            error = what + " " + path + ": " + why;
            return std::nullopt;
        }
        return OutputFile(fd, kind, path, std::move(what), regular);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, FILE_MODE);
    if (fd < 0) {
        error = what + " " + path + ": cannot open it for writing: " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) {
        // Locked before it is emptied, so a file another run is writing keeps what it has.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int saved = errno;
            ::close(fd);
            error = what + " " + path + ": " +
                    (saved == EWOULDBLOCK ? std::string("another run is writing it; give each run a file of its own")
                                          : std::string("cannot lock it: ") + std::strerror(saved));
            return std::nullopt;
        }
        if (::ftruncate(fd, 0) != 0) {
            const int saved = errno;
            ::close(fd);
            error = what + " " + path + ": cannot empty it: " + std::strerror(saved);
            return std::nullopt;
        }
    }
    return OutputFile(fd, kind, path, std::move(what), regular);
}

OutputFile::OutputFile(int fd, Kind kind, std::string path, std::string what, bool regular)
    : fd_(fd), kind_(kind), path_(std::move(path)), what_(std::move(what)), regular_(regular) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(other.fd_), kind_(other.kind_), path_(std::move(other.path_)), what_(std::move(other.what_)),
      regular_(other.regular_), written_(other.written_) {
    other.fd_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        kind_ = other.kind_;
        path_ = std::move(other.path_);
        what_ = std::move(other.what_);
        regular_ = other.regular_;
        written_ = other.written_;
        other.fd_ = -1;
    }
    return *this;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

void OutputFile::write(std::string_view text) {
    if (fd_ < 0 || text.empty()) return;
    if (kind_ == Kind::Shared && regular_) {
        append(text);
        return;
    }
    size_t done = 0;
    if (const int error = write_all(text, done)) failed(error, written_, done);
    written_ += done;
}

int OutputFile::write_all(std::string_view text, size_t& done) {
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return n < 0 ? errno : ENOSPC;
        }
    }
    return 0;
}

void OutputFile::follow_path() {
    struct stat named {
    }, held{};
    if (::stat(path_.c_str(), &named) == 0 && ::fstat(fd_, &held) == 0 && same_inode(named, held)) return;
    // Renamed (rotated) or removed since the run opened it: the next line goes to whatever file
    // the path names now, which this run holds from here on.
    std::string why;
    bool regular = false;
    const int fd = open_shared(path_, why, regular);
    if (fd < 0) {
        ::close(fd_);
        fd_ = -1;
        machine::fail(machine::EXIT_PLATFORM_ERROR,
                      what_ + " " + path_ + ": renamed or removed during the run, and not opened anew: " + why);
    }
    ::close(fd_);
    fd_ = fd;
    regular_ = regular;
}

void OutputFile::append(std::string_view text) {
    follow_path();
    if (!regular_) { // /dev/null, since the path was followed
        size_t done = 0;
        write_all(text, done);
        return;
    }
    const AppendLock lock(fd_);
    struct stat st {};
    const uint64_t size_before = ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    // A line cut short (by a run that died in its write, or by an older program) is ended here, so
    // it stands alone as one unreadable line and this one stays whole.
    std::string line;
    char last = '\n';
    if (size_before > 0 && ::pread(fd_, &last, 1, static_cast<off_t>(size_before - 1)) == 1 && last != '\n') {
        line = "\n";
    }
    line.append(text);
    // The room for the whole line first: on a full file system nothing of it is written, rather
    // than a part. A file system that cannot reserve (EOPNOTSUPP) gets the write, and a part cut back.
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(size_before), static_cast<off_t>(line.size())) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
        failed(errno, size_before, 0);
    }
    size_t done = 0;
    if (const int error = write_all(line, done)) failed(error, size_before, done);
    written_ += done;
    // A device that keeps nothing (EINVAL) has nothing to sync; anything else is a lost write.
    if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) failed(errno, size_before, done);
}

void OutputFile::failed(int error, uint64_t size_before, uint64_t partial) {
    // Cut back to the last whole line: in a file of this run's own, or in a shared one under the
    // append lock, where nothing of another run's lies behind the part that got in.
    struct stat st {};
    const bool alone = kind_ == Kind::Exclusive ||
                       (::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) == size_before + partial);
    if (regular_ && partial > 0 && alone && ::ftruncate(fd_, static_cast<off_t>(size_before)) != 0) {
        // Nothing more can be done; the message below still says that the write failed.
    }
    ::close(fd_);
    fd_ = -1;
    machine::fail(machine::EXIT_PLATFORM_ERROR, what_ + " " + path_ + ": write failed: " + std::strerror(error));
}

} // namespace host
