// SPDX-License-Identifier: GPL-2.0-or-later
// The state file read and replaced whole.
#include "state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ship {
namespace {

constexpr const char* FIRST_LINE = "vantrok-ship state 1";

std::string encoded(const std::string& name) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (c <= 0x20 || c == 0x7F || c == '%') out += {'%', HEX[c >> 4], HEX[c & 15]};
        else out += static_cast<char>(c);
    }
    return out;
}

std::string decoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

StateFile::StateFile(StateFile&& other) noexcept
    : path_(std::move(other.path_)), lock_fd_(other.lock_fd_), positions_(std::move(other.positions_)) {
    other.lock_fd_ = -1;
}

StateFile::~StateFile() {
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool StateFile::open(const std::string& path, bool lock, std::string& error) {
    path_ = path;
    if (lock) {
        const std::string lock_path = path + ".lock";
        lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (lock_fd_ < 0) {
            error = lock_path + ": " + std::strerror(errno);
            return false;
        }
        if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
            error = errno == EWOULDBLOCK ? path + ": in use by another vantrok-ship"
                                         : lock_path + ": " + std::strerror(errno);
            return false;
        }
    }
    std::ifstream in(path);
    if (!in) {
        if (errno == ENOENT) return true;
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    if (!std::getline(in, line)) return true; // empty: as none
    if (line != FIRST_LINE) {
        error = path + ": not a state file of vantrok-ship";
        return false;
    }
    for (size_t number = 2; std::getline(in, line); ++number) {
        std::istringstream words(line);
        Position p;
        std::string name;
        if (!(words >> p.head >> p.device >> p.inode >> p.size >> p.mtime_ns >> p.offset >> p.lines >> name) ||
            p.head.size() != 40) {
            error = path + ": line " + std::to_string(number) + " is not a position";
            return false;
        }
        p.name = decoded(name);
        positions_.push_back(std::move(p));
    }
    return true;
}

bool StateFile::save(std::string& error) {
    std::string text = std::string(FIRST_LINE) + "\n";
    for (const Position& p : positions_) {
        if (!p.seen) continue;
        text += p.head + " " + std::to_string(p.device) + " " + std::to_string(p.inode) + " " + std::to_string(p.size) +
                " " + std::to_string(p.mtime_ns) + " " + std::to_string(p.offset) + " " + std::to_string(p.lines) +
                " " + encoded(p.name) + "\n";
    }
    const std::string temporary = path_ + ".new";
    FILE* out = std::fopen(temporary.c_str(), "we");
    if (!out) {
        error = temporary + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0 &&
                    ::fsync(::fileno(out)) == 0;
    const int saved_errno = errno;
    if (std::fclose(out) != 0 || !ok) {
        error = temporary + ": " + std::strerror(ok ? errno : saved_errno);
        return false;
    }
    if (::rename(temporary.c_str(), path_.c_str()) != 0) {
        error = path_ + ": " + std::strerror(errno);
        return false;
    }
    // The rename itself is on the disk once the folder is synced.
    const int dir = ::open(folder_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

Position* StateFile::by_head(const std::string& head) {
    for (Position& p : positions_) {
        if (p.head == head) return &p;
    }
    return nullptr;
}

Position* StateFile::by_inode(uint64_t device, uint64_t inode) {
    for (Position& p : positions_) {
        if (p.device == device && p.inode == inode) return &p;
    }
    return nullptr;
}

Position& StateFile::add(Position p) {
    positions_.push_back(std::move(p));
    return positions_.back();
}

void StateFile::start_pass() {
    for (Position& p : positions_) p.seen = false;
}

} // namespace ship
