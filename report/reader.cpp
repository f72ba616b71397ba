// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the record files: a file is gzip when it starts as one, and its members are inflated
// one after another; what follows the last member, or a member cut short, is reported, not lost.
#include "reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "export.h"
#include "text.h"

namespace report {
namespace {

constexpr size_t BLOCK = size_t{1} << 20;     // read at a time
constexpr size_t MAX_LINE = size_t{16} << 20; // a longer line is counted unreadable, not held
constexpr size_t RAW_BLOCK = 256 * 1024;      // compressed bytes read at a time

bool ends_with(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A file's bytes as its lines: as they are, or inflated member by member when it starts as
// gzip. A problem of the data (a cut, a bad member, bytes after the last member) ends it with
// `problem` set; a read error ends it with read() < 0 and errno.
class Decoder {
public:
    explicit Decoder(int fd) : fd_(fd), raw_(RAW_BLOCK) {}
    ~Decoder() {
        if (inflating_) ::inflateEnd(&z_);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    struct Problem {
        bool cut = false; // the data ends inside a member: the line being read is lost
        int64_t byte = 0; // where in the file
        std::string why;
    };
    std::optional<Problem> problem;

    // Up to `n` bytes of text into `out`: 0 at the end, -1 on a read error.
    ssize_t read(char* out, size_t n) {
        if (done_) return 0;
        if (!started_ && !start()) return -1;
        if (!gzip_) return plain(out, n);
        return inflated(out, n);
    }

private:
    bool fill() { // more raw bytes after those not yet used; false on a read error
        if (z_.avail_in > 0 && z_.next_in != raw_.data()) {
            std::memmove(raw_.data(), z_.next_in, z_.avail_in);
        }
        z_.next_in = raw_.data();
        for (;;) {
            const ssize_t got = ::read(fd_, raw_.data() + z_.avail_in, raw_.size() - z_.avail_in);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return false;
            if (got == 0) eof_ = true;
            z_.avail_in += static_cast<uInt>(got);
            offset_ += got;
            return true;
        }
    }
    // The file offset of the next raw byte not yet used.
    int64_t at() const { return offset_ - static_cast<int64_t>(z_.avail_in); }

    bool start() {
        started_ = true;
        while (z_.avail_in < 2 && !eof_) {
            if (!fill()) return false;
        }
        gzip_ = z_.avail_in >= 2 && raw_[0] == 0x1F && raw_[1] == 0x8B;
        if (gzip_) {
            if (::inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) {
                errno = ENOMEM;
                return false;
            }
            inflating_ = true;
        }
        return true;
    }

    ssize_t plain(char* out, size_t n) {
        if (z_.avail_in > 0) {
            const size_t k = std::min<size_t>(n, z_.avail_in);
            std::memcpy(out, z_.next_in, k);
            z_.next_in += k;
            z_.avail_in -= static_cast<uInt>(k);
            return static_cast<ssize_t>(k);
        }
        for (;;) {
            const ssize_t got = ::read(fd_, out, n);
            if (got < 0 && errno == EINTR) continue;
            if (got == 0) done_ = true;
            return got;
        }
    }

    void end(Problem p) {
        problem = std::move(p);
        done_ = true;
    }

    ssize_t inflated(char* out, size_t n) {
        z_.next_out = reinterpret_cast<Bytef*>(out);
        z_.avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
        for (;;) {
            if (member_ended_ && !next_member()) return done_ ? produced(out) : -1;
            if (z_.avail_in == 0 && !eof_ && !fill()) return -1;
            const int ret = ::inflate(&z_, Z_NO_FLUSH);
            if (ret == Z_STREAM_END) {
                member_ended_ = true;
                if (produced(out) > 0) return produced(out);
                continue;
            }
            if (ret == Z_MEM_ERROR) {
                errno = ENOMEM;
                return -1;
            }
            if (ret != Z_OK && ret != Z_BUF_ERROR) {
                end({true, at(),
                     std::string("gzip: ") + (z_.msg ? z_.msg : "bad compressed data") + " at byte " +
                         std::to_string(at()) + "; the rest of the file is not read"});
                return produced(out);
            }
            if (produced(out) > 0) return produced(out);
            if (z_.avail_in == 0 && eof_) {
                end({true, at(),
                     "the gzip data ends short at byte " + std::to_string(at()) +
                         " (the file is cut); the lines before are counted"});
                return 0;
            }
        }
    }
    ssize_t produced(const char* out) const {
        return static_cast<ssize_t>(reinterpret_cast<const char*>(z_.next_out) - out);
    }

    // After a member: another member, the end, or bytes that are not gzip (a problem). False
    // when there is no member to go on with (done_ set), or on a read error.
    bool next_member() {
        while (z_.avail_in < 2 && !eof_) {
            if (!fill()) return false;
        }
        if (z_.avail_in == 0) {
            done_ = true;
            return false;
        }
        if (z_.avail_in >= 2 && z_.next_in[0] == 0x1F && z_.next_in[1] == 0x8B) {
            ::inflateReset(&z_);
            member_ended_ = false;
            return true;
        }
        const int64_t from = at();
        struct stat st {};
        const int64_t size = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
        const bool text = z_.next_in[0] == '{';
        const std::string bytes = size >= from ? std::to_string(size - from) + " bytes" : "bytes";
        end({false, from,
             text ? bytes + " of plain text after the gzip data (a line written to a compressed file?), not read"
                  : bytes + " after the gzip data, not read"});
        return false;
    }

    int fd_;
    std::vector<Bytef> raw_;
    z_stream z_{};
    int64_t offset_ = 0; // raw bytes read from the file so far
    bool started_ = false, gzip_ = false, inflating_ = false, eof_ = false, done_ = false, member_ended_ = false;
};

// Opens an input without hanging on a FIFO or following a link the walk did not see: the file
// is opened without blocking and looked at through its descriptor. -1 with errno, or -1 with
// `skipped` set for a file that is not (or no longer) a regular one.
int open_input(const Input& input, std::string& skipped) {
    if (input.standard_input) return ::dup(STDIN_FILENO);
    const int fd = ::open(input.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (input.follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        if (errno == ELOOP && !input.follow) skipped = "a symbolic link now (not when its folder was read): not read";
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        skipped = "not a regular file (not when its folder was read): not opened to read";
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// One file, read to its end: every line counted into `tally`, and `flush` called after each
// block, so that what a thread holds apart is one block's count, not a file's.
template <typename Flush>
bool read_one(const Input& input, uint32_t index, Tally& tally, std::string& error, Flush&& flush) {
    std::string skipped;
    const int fd = open_input(input, skipped);
    if (fd < 0) {
        if (!skipped.empty()) {
            tally.add_file_problem({index, 0, -1, skipped});
            return true;
        }
        error = input.name + ": " + std::strerror(errno);
        return false;
    }
    Decoder decoder(fd);
    std::vector<char> buffer(BLOCK + Tally::PADDING);
    size_t held = 0;       // bytes of a line not yet ended, at the start of the buffer
    bool skipping = false; // within a line too long to hold, up to its newline
    uint64_t line = 1;
    bool ok = true;
    for (;;) {
        const size_t room = buffer.size() - Tally::PADDING - held;
        const ssize_t got = decoder.read(buffer.data() + held, room);
        if (got < 0) {
            error = input.name + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        const size_t have = held + static_cast<size_t>(got);
        if (got == 0) {
            // The end: a last line without its newline is still a line, unless the data was cut
            // inside it.
            const bool cut = decoder.problem && decoder.problem->cut;
            if (have > 0 && !skipping && !cut)
                line = tally.add_lines({buffer.data(), have}, buffer.size(), index, line);
            if (decoder.problem) {
                tally.add_file_problem({index, cut ? line : 0, decoder.problem->byte, std::move(decoder.problem->why)});
            }
            break;
        }
        std::string_view text(buffer.data(), have);
        if (skipping) {
            const size_t nl = text.find('\n');
            if (nl == std::string_view::npos) {
                held = 0;
                continue;
            }
            skipping = false;
            ++line;
            text.remove_prefix(nl + 1);
        }
        const size_t last = text.rfind('\n');
        if (last != std::string_view::npos) {
            line = tally.add_lines(text.substr(0, last + 1),
                                   buffer.size() - static_cast<size_t>(text.data() - buffer.data()), index, line);
            text.remove_prefix(last + 1);
            flush();
        }
        held = text.size();
        std::memmove(buffer.data(), text.data(), held);
        if (held == buffer.size() - Tally::PADDING) { // a line that fills the buffer
            if (buffer.size() - Tally::PADDING < MAX_LINE) {
                buffer.resize((buffer.size() - Tally::PADDING) * 2 + Tally::PADDING);
            } else {
                tally.add_unreadable(index, line, "a line longer than 16 MiB");
                skipping = true;
                held = 0;
            }
        }
    }
    ::close(fd);
    return ok;
}

std::string kind_of(std::filesystem::file_type type) {
    using std::filesystem::file_type;
    switch (type) {
    case file_type::fifo: return "a FIFO";
    case file_type::socket: return "a socket";
    case file_type::block:
    case file_type::character: return "a device";
    default: return "not a regular file";
    }
}

// The inputs a walk of `folder` finds, in the order of their paths.
bool walk(const std::string& folder, std::vector<Input>& found, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_error;
        const fs::file_status own = it->symlink_status(type_error);
        const std::string path = it->path().string();
        const bool record = record_file_name(it->path().filename().string());
        if (own.type() == fs::file_type::directory) continue;
        struct stat st {};
        if (fs::is_symlink(own)) {
            if (::stat(path.c_str(), &st) != 0) {
                if (record) found.push_back({path, false, 0, 0, true, "a symbolic link to nothing: not read"});
            } else if (S_ISDIR(st.st_mode)) {
                found.push_back({path, false, 0, 0, true, "a symbolic link to a folder: not followed"});
            } else if (record && S_ISREG(st.st_mode)) {
                found.push_back({path, false, st.st_dev, st.st_ino, true, {}});
            } else if (record) {
                found.push_back({path, false, 0, 0, true, "a symbolic link to what is not a regular file: not opened"});
            }
            continue;
        }
        if (!record) continue;
        if (own.type() != fs::file_type::regular || ::lstat(path.c_str(), &st) != 0) {
            found.push_back({path, false, 0, 0, false, kind_of(own.type()) + " named like a record: not opened"});
            continue;
        }
        found.push_back({path, false, st.st_dev, st.st_ino, false, {}});
    }
    if (ec) {
        error = folder + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace

bool record_file_name(const std::string& name) {
    std::string base = name;
    if (ends_with(base, ".gz")) base.resize(base.size() - 3);
    if (ends_with(base, ".jsonl")) return true;
    // logrotate's numbered (.1) and dated (-20261224) names
    const size_t at = base.rfind(".jsonl");
    if (at == std::string::npos || at + 6 >= base.size()) return false;
    const char mark = base[at + 6];
    if (mark != '.' && mark != '-') return false;
    const std::string tail = base.substr(at + 7);
    return !tail.empty() && std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::vector<Input>> expand_inputs(const std::vector<std::string>& args, std::string& error) {
    std::vector<Input> inputs;
    std::set<std::pair<dev_t, ino_t>> files;
    std::set<std::string> skipped;
    const auto add = [&](Input input) {
        if (!input.skipped.empty() ? skipped.insert(input.name).second
                                   : files.insert({input.device, input.inode}).second) {
            inputs.push_back(std::move(input));
        }
    };
    for (const std::string& arg : args) {
        struct stat st {};
        if (arg == "-") {
            Input in{"-", true, 0, 0, true, {}};
            if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) in.device = st.st_dev, in.inode = st.st_ino;
            inputs.push_back(std::move(in)); // named once: the command line refuses it twice
            continue;
        }
        if (::stat(arg.c_str(), &st) != 0) {
            error = arg + ": " + std::strerror(errno);
            return std::nullopt;
        }
        if (S_ISDIR(st.st_mode)) {
            std::vector<Input> found;
            if (!walk(arg, found, error)) return std::nullopt;
            std::sort(found.begin(), found.end(), [](const Input& a, const Input& b) { return a.name < b.name; });
            for (Input& f : found) add(std::move(f));
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            error = arg + ": neither a record file nor a folder (a pipe is read as -, standard input)";
            return std::nullopt;
        }
        if (::access(arg.c_str(), R_OK) != 0) {
            error = arg + ": " + std::strerror(errno);
            return std::nullopt;
        }
        add({arg, false, st.st_dev, st.st_ino, true, {}});
    }
    return inputs;
}

bool read_inputs(const std::vector<Input>& inputs, const Filter& filter, unsigned threads, Tally& tally,
                 std::string& error, Exports* exports) {
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(inputs.size())));
    if (exports) exports->set_threads(threads);
    // Each thread counts a block of a file into its own Tally and then merges it into the shared
    // one: the counts under one lock, the units shard by shard, so that a unit is held once however
    // many threads saw it, and the threads seldom wait for each other.
    std::mutex counts_lock;
    std::array<std::mutex, Tally::SHARDS> shard_locks;
    std::atomic<size_t> next{0};
    std::optional<std::pair<size_t, std::string>> first_error; // the first failed input, by its place
    const auto work = [&](unsigned me) {
        Tally mine(filter);
        if (exports) mine.set_sink(&exports->sink(me));
        for (size_t i = next++; i < inputs.size(); i = next++) {
            std::string why;
            const auto flush = [&] {
                {
                    const std::lock_guard<std::mutex> hold(counts_lock);
                    tally.merge_counts(mine);
                }
                for (size_t k = 0; k < Tally::SHARDS; ++k) {
                    const size_t shard = (k + me) % Tally::SHARDS;
                    const std::lock_guard<std::mutex> hold(shard_locks[shard]);
                    tally.merge_shard(mine, shard);
                }
                mine.clear();
                if (exports) exports->sink(me).end_block(static_cast<uint32_t>(i));
            };
            bool ok = true;
            if (!inputs[i].skipped.empty()) mine.add_file_problem({static_cast<uint32_t>(i), 0, -1, inputs[i].skipped});
            else ok = read_one(inputs[i], static_cast<uint32_t>(i), mine, why, flush);
            flush();
            if (!ok) {
                const std::lock_guard<std::mutex> hold(counts_lock);
                if (!first_error || i < first_error->first) first_error = {i, why};
            }
        }
    };
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back(work, i);
    work(0);
    for (std::thread& w : workers) w.join();
    if (first_error) {
        error = first_error->second;
        return false;
    }
    return true;
}

} // namespace report
