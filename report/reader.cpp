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

// One file, read to its end: every line counted into `tally`, and `flush` called after each
// block, so that what a thread holds apart is one block's count, not a file's.
template <typename Flush>
bool read_one(const Input& input, uint32_t index, Tally& tally, std::string& error, Flush&& flush) {
    RecordReader reader;
    if (!reader.open(input.standard_input ? "-" : input.name, error, nullptr, input.follow)) {
        if (reader.refused().empty()) return false;
        tally.add_file_problem({index, 0, -1, reader.refused()});
        return true;
    }
    std::vector<char> buffer(BLOCK + Tally::PADDING);
    size_t held = 0;       // bytes of a line not yet ended, at the start of the buffer
    bool skipping = false; // within a line too long to hold, up to its newline
    uint64_t line = 1;
    for (;;) {
        const size_t room = buffer.size() - Tally::PADDING - held;
        const long got = reader.read(buffer.data() + held, room, error);
        const std::optional<DataProblem>& problem = reader.problem();
        if (got < 0 && !problem) return false;
        const size_t have = held + static_cast<size_t>(std::max(got, 0L));
        if (got <= 0) {
            // The end: a last line without its newline is still a line, unless the data was cut
            // inside it.
            const bool cut = problem && problem->cut;
            if (have > 0 && !skipping && !cut)
                line = tally.add_lines({buffer.data(), have}, buffer.size(), index, line);
            if (problem) {
                tally.add_file_problem({index, cut ? line : 0, problem->byte,
                                        problem->why + (cut ? "; the lines before are counted" : "")});
            }
            return true;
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
}

std::string kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISBLK(mode) || S_ISCHR(mode)) return "a device";
    return "not a regular file";
}

// The inputs a walk of `folder` finds, in the order of their paths.
bool walk(const std::string& folder, std::vector<Input>& found, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_error;
        if (it->symlink_status(type_error).type() == fs::file_type::directory) continue;
        const std::string path = it->path().string();
        if (std::optional<Input> input = folder_entry(path, record_file_name(it->path().filename().string())))
            found.push_back(std::move(*input));
    }
    if (ec) {
        error = folder + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace

// A file's bytes as its lines: as they are, or inflated member by member when it starts as
// gzip. A problem of the data (a cut, a bad member, bytes after the last member) ends it with
// `problem` set; a read error ends it with read() < 0 and errno.
class RecordReader::Decoder {
public:
    explicit Decoder(int fd) : fd_(fd), raw_(RAW_BLOCK) {}
    ~Decoder() {
        if (inflating_) ::inflateEnd(&z_);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    std::optional<DataProblem> problem;

    // Up to `n` bytes of text into `out`: 0 at the end, -1 on a read error.
    ssize_t read(char* out, size_t n) {
        if (done_) return 0;
        if (!started_ && !start()) return -1;
        if (!gzip_) return plain(out, n);
        return inflated(out, n);
    }

    // Whether the data is gzip, after a look at its first bytes; false on a read error.
    bool gzip() {
        if (!started_ && !start()) return false;
        return gzip_;
    }

    // Goes `n` bytes forward in the text: how many it went (fewer at the end or at a problem),
    // -1 on a read error. A plain regular file is not read for it.
    int64_t skip(uint64_t n) {
        if (!started_ && !start()) return -1;
        uint64_t gone = 0;
        if (!gzip_) {
            gone = std::min<uint64_t>(n, z_.avail_in);
            z_.next_in += gone;
            z_.avail_in -= static_cast<uInt>(gone);
            struct stat st {};
            const off_t here =
                gone < n && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ? ::lseek(fd_, 0, SEEK_CUR) : -1;
            if (here >= 0) {
                const uint64_t left = st.st_size > here ? static_cast<uint64_t>(st.st_size - here) : 0;
                const uint64_t step = std::min(n - gone, left);
                if (::lseek(fd_, static_cast<off_t>(step), SEEK_CUR) < 0) return -1;
                return static_cast<int64_t>(gone + step);
            }
        }
        std::vector<char> scratch(std::min<uint64_t>(n - gone, BLOCK));
        while (gone < n) {
            const ssize_t got = read(scratch.data(), std::min<uint64_t>(n - gone, scratch.size()));
            if (got < 0) return -1;
            if (got == 0) break;
            gone += static_cast<uint64_t>(got);
        }
        return static_cast<int64_t>(gone);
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

    void end(DataProblem p) {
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
                end({true, at(), "the gzip data ends short at byte " + std::to_string(at()) + " (the file is cut)"});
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

RecordReader::RecordReader() = default;

RecordReader::~RecordReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool RecordReader::open(const std::string& path, std::string& error, struct stat* st, bool follow) {
    name_ = path;
    refused_.clear();
    struct stat own {};
    if (!st) st = &own;
    const bool standard_input = path == "-";
    fd_ = standard_input ? ::dup(STDIN_FILENO)
                         : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW));
    if (fd_ < 0 && errno == ELOOP && !follow) refused_ = "a symbolic link now (not when it was listed): not read";
    if (fd_ >= 0 && ::fstat(fd_, st) != 0) {
        const int e = errno;
        ::close(fd_), fd_ = -1;
        errno = e;
    }
    if (fd_ >= 0 && !standard_input && !S_ISREG(st->st_mode)) {
        refused_ = "not a regular file (it was one when listed): not read";
        ::close(fd_), fd_ = -1;
    }
    if (fd_ < 0) {
        error = path + ": " + (refused_.empty() ? std::strerror(errno) : refused_);
        return false;
    }
    // Opened without waiting, read waiting for the data.
    if (!standard_input) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    decoder_ = std::make_unique<Decoder>(fd_);
    return true;
}

long RecordReader::read(char* into, size_t size, std::string& error) {
    const ssize_t got = decoder_->read(into, size);
    if (got < 0) {
        error = name_ + ": " + std::strerror(errno);
        return -1;
    }
    if (got == 0 && decoder_->problem) {
        error = name_ + ": " + decoder_->problem->why;
        return -1;
    }
    return static_cast<long>(got);
}

const std::optional<DataProblem>& RecordReader::problem() const { return decoder_->problem; }

bool RecordReader::skip_to(uint64_t offset, std::string& error) {
    if (::lseek(fd_, 0, SEEK_SET) != 0) {
        error = name_ + ": " + std::strerror(errno);
        return false;
    }
    decoder_ = std::make_unique<Decoder>(fd_);
    const int64_t gone = decoder_->skip(offset);
    if (gone < 0) {
        error = name_ + ": " + std::strerror(errno);
        return false;
    }
    if (static_cast<uint64_t>(gone) == offset) return true;
    error = name_ + ": " +
            (decoder_->problem ? decoder_->problem->why : "shorter than " + std::to_string(offset) + " bytes");
    return false;
}

bool RecordReader::compressed() { return decoder_->gzip(); }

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

std::optional<Input> folder_entry(const std::string& path, bool record) {
    struct stat own {
    }, st{};
    if (::lstat(path.c_str(), &own) != 0 || S_ISDIR(own.st_mode)) return std::nullopt;
    if (S_ISLNK(own.st_mode)) {
        if (::stat(path.c_str(), &st) != 0) {
            if (record) return Input{path, false, 0, 0, true, "a symbolic link to nothing: not read"};
        } else if (S_ISDIR(st.st_mode)) {
            return Input{path, false, 0, 0, true, "a symbolic link to a folder: not followed"};
        } else if (record && S_ISREG(st.st_mode)) {
            return Input{path, false, st.st_dev, st.st_ino, true, {}};
        } else if (record) {
            return Input{path, false, 0, 0, true, "a symbolic link to what is not a regular file: not opened"};
        }
        return std::nullopt;
    }
    if (!record) return std::nullopt;
    if (!S_ISREG(own.st_mode))
        return Input{path, false, 0, 0, false, kind_of(own.st_mode) + " named like a record: not opened"};
    return Input{path, false, own.st_dev, own.st_ino, false, {}};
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
