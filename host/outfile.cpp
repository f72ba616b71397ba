// SPDX-License-Identifier: GPL-2.0-or-later
// Output files of a run: the check before it, the open once it starts, whole-line writes after.
#include "outfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "backend.h"

namespace platform {
namespace {

constexpr mode_t FILE_MODE = 0644; // less the umask

// The folder a new file at `path` would be created in.
std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

} // namespace

std::optional<std::string> OutputFile::check(const std::string& path, Kind) {
    if (path.empty()) return "no file name";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return "it is a folder";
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
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    std::error_code ea, eb;
    const auto ca = std::filesystem::weakly_canonical(a, ea);
    const auto cb = std::filesystem::weakly_canonical(b, eb);
    return !ea && !eb && ca == cb;
}

std::optional<OutputFile> OutputFile::open(const std::string& path, Kind kind, std::string what, std::string& error) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (kind == Kind::Shared ? O_APPEND : 0);
    const int fd = ::open(path.c_str(), flags, FILE_MODE);
    if (fd < 0) {
        error = what + " " + path + ": cannot open it for writing: " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (kind == Kind::Exclusive && regular) {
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
    // Where this text begins: the run's own count in a file of its own; the size now in a shared
    // one, which other runs append to as well.
    uint64_t size_before = written_;
    if (kind_ == Kind::Shared && regular_) {
        struct stat st {};
        if (::fstat(fd_, &st) == 0) size_before = static_cast<uint64_t>(st.st_size);
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            failed(n < 0 ? errno : ENOSPC, size_before, done);
        }
    }
    written_ += done;
    // A device that keeps nothing (EINVAL) has nothing to sync; anything else is a lost write.
    if (kind_ == Kind::Shared && ::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
        failed(errno, size_before, done);
    }
}

void OutputFile::failed(int error, uint64_t size_before, uint64_t partial) {
    if (regular_ && partial > 0) {
        // Cut back to the last whole line. In a shared file only while nothing of another run's
        // lies behind the part that got in.
        struct stat st {};
        const bool alone = kind_ == Kind::Exclusive ||
                           (::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) == size_before + partial);
        if (alone && ::ftruncate(fd_, static_cast<off_t>(size_before)) != 0) {
            // Nothing more can be done; the message below still says that the write failed.
        }
    }
    ::close(fd_);
    fd_ = -1;
    fail(EXIT_PLATFORM_ERROR, what_ + " " + path_ + ": write failed: " + std::strerror(error));
}

} // namespace platform
