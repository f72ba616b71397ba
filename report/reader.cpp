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
#include <utility>

#include "export.h"
#include "text.h"

namespace report {
namespace {

constexpr size_t BLOCK = size_t{256} << 10;   // read at a time: the text stays in the core's cache to be parsed
constexpr size_t MAX_LINE = size_t{16} << 20; // a longer line is counted unreadable, not held
constexpr size_t RAW_BLOCK = 256 * 1024;      // compressed bytes read at a time
constexpr size_t FLUSH = size_t{1} << 20;     // text counted by a thread between merges into the shared count

bool ends_with(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The lines of a stream of bytes, read block by block into one buffer: each block's whole lines
// counted into `tally`, the line it ends inside kept for the next. Only the lines that start
// within `limit` bytes of the stream's start are counted (a range's: the line that straddles
// its end is counted whole, the next is the next range's). A line longer than MAX_LINE is
// counted unreadable and skipped to its newline.
class Lines {
public:
    Lines(std::vector<char>& buffer, Tally& tally, uint32_t file, uint64_t first_line, uint64_t limit)
        : buffer_(buffer), tally_(tally), file_(file), line_(first_line), limit_(limit) {
        if (buffer_.size() < BLOCK + Tally::PADDING) buffer_.resize(BLOCK + Tally::PADDING);
    }

    // Where the next bytes go, and how many fit.
    char* room() { return buffer_.data() + held_; }
    size_t room_size() const { return buffer_.size() - Tally::PADDING - held_; }

    // `got` more bytes were read into room(); false once every line within the limit is counted.
    bool add(size_t got) {
        std::string_view text(buffer_.data(), held_ + got);
        if (skipping_) {
            const size_t nl = text.find('\n');
            if (nl == std::string_view::npos) {
                base_ += text.size();
                held_ = 0;
                return true;
            }
            skipping_ = false;
            ++line_;
            text.remove_prefix(nl + 1);
            base_ += nl + 1;
            if (base_ >= limit_) {
                held_ = 0;
                return false;
            }
        }
        // The lines that start before the limit end at the first newline from limit - 1 on.
        size_t last = std::string_view::npos;
        bool done = false;
        if (limit_ - base_ <= text.size()) {
            last = text.find('\n', static_cast<size_t>(limit_ - base_) - 1);
            done = last != std::string_view::npos;
        }
        if (!done) last = text.rfind('\n');
        if (last != std::string_view::npos) {
            line_ = tally_.add_lines(text.substr(0, last + 1),
                                     buffer_.size() - static_cast<size_t>(text.data() - buffer_.data()), file_, line_);
            counted_ += last + 1;
            text.remove_prefix(last + 1);
            base_ += last + 1;
            if (done) {
                held_ = 0;
                return false;
            }
        }
        held_ = text.size();
        std::memmove(buffer_.data(), text.data(), held_);
        if (held_ == buffer_.size() - Tally::PADDING) { // a line that fills the buffer
            if (held_ < MAX_LINE) {
                buffer_.resize(held_ * 2 + Tally::PADDING);
            } else {
                tally_.add_unreadable(file_, line_, "a line longer than 16 MiB");
                skipping_ = true;
                base_ += held_;
                held_ = 0;
            }
        }
        return true;
    }

    // The end of the bytes: a last line without its newline is still a line, unless the data was
    // cut inside it. The number of the line after the last.
    uint64_t end(bool cut) {
        if (held_ > 0 && !skipping_ && !cut)
            line_ = tally_.add_lines({buffer_.data(), held_}, buffer_.size(), file_, line_);
        held_ = 0;
        return line_;
    }

    // Bytes of whole lines counted since the last call: when to merge into the shared count.
    size_t take_counted() { return std::exchange(counted_, 0); }

private:
    std::vector<char>& buffer_;
    Tally& tally_;
    uint32_t file_;
    uint64_t line_;
    uint64_t limit_;
    uint64_t base_ = 0; // the stream's bytes before the buffer's first
    size_t held_ = 0;   // bytes of a line not yet ended, at the start of the buffer
    size_t counted_ = 0;
    bool skipping_ = false; // within a line too long to hold, up to its newline
};

// One file, read to its end on one thread: every line counted into `tally`, and `flush` called
// after each FLUSH bytes of lines, so that what a thread holds apart is so much text's count, not a
// file's.
template <typename Flush>
bool read_whole(const Input& input, uint32_t index, std::vector<char>& buffer, Tally& tally, std::string& error,
                Flush&& flush) {
    RecordReader reader;
    if (!reader.open(input.standard_input ? "-" : input.name, error, nullptr, input.follow)) {
        if (reader.refused().empty()) return false;
        tally.add_file_problem({index, 0, -1, reader.refused()});
        return true;
    }
    Lines lines(buffer, tally, index, 1, UINT64_MAX);
    size_t since_flush = 0;
    for (;;) {
        const long got = reader.read(lines.room(), lines.room_size(), error);
        const std::optional<DataProblem>& problem = reader.problem();
        if (got < 0 && !problem) return false;
        if (got <= 0) {
            const bool cut = problem && problem->cut;
            const uint64_t line = lines.end(cut);
            if (problem) {
                tally.add_file_problem({index, cut ? line : 0, problem->byte,
                                        problem->why + (cut ? "; the lines before are counted" : "")});
            }
            return true;
        }
        lines.add(static_cast<size_t>(got));
        if ((since_flush += lines.take_counted()) >= FLUSH) flush(), since_flush = 0;
    }
}

// A large plain file, opened once and read in ranges on every thread: the ranges' starts and the
// lines each held, for their numbers.
struct SplitFile {
    uint32_t input = 0;
    RecordReader reader;
    uint64_t size = 0;           // when it was opened: what is read of it
    uint64_t range = 0;          // bytes a range
    std::vector<uint64_t> lines; // of each range, once it is read
};

// A line's number while a file's ranges are read on several threads: the range in the bits from
// RANGE_SHIFT up, the line's number in its range below, so that they sort as the lines do; once
// every range is read, the number in the file (number_split_lines). The first range's are the file's.
constexpr int RANGE_SHIFT = 40;
constexpr uint64_t MAX_RANGES = uint64_t{1} << 23;

// The lines that start in range `r` of a split file: from the first line that starts in it (after
// the first newline from the byte before it on), the last one read to its newline however far
// past the range's end. Their count in `file.lines[r]`.
template <typename Flush>
bool read_range(SplitFile& file, size_t r, std::vector<char>& buffer, Tally& tally, std::string& error, Flush&& flush) {
    const uint64_t begin = r * file.range, end = std::min(file.size, begin + file.range);
    uint64_t start = begin;
    if (begin > 0) { // the first line start at begin or after, before end
        if (buffer.size() < BLOCK + Tally::PADDING) buffer.resize(BLOCK + Tally::PADDING);
        start = end;
        for (uint64_t at = begin - 1; at < end - 1;) {
            const long got = file.reader.read_at(buffer.data(), std::min<uint64_t>(BLOCK, end - 1 - at), at, error);
            if (got < 0) return false;
            if (got == 0) break;
            if (const void* nl = std::memchr(buffer.data(), '\n', static_cast<size_t>(got))) {
                start = at + static_cast<uint64_t>(static_cast<const char*>(nl) - buffer.data()) + 1;
                break;
            }
            at += static_cast<uint64_t>(got);
        }
    }
    file.lines[r] = 0;
    if (start >= end) return true;
    const uint64_t first = (uint64_t{r} << RANGE_SHIFT) + 1;
    Lines lines(buffer, tally, file.input, first, end - start);
    size_t since_flush = 0;
    for (uint64_t at = start; at < file.size;) {
        const long got =
            file.reader.read_at(lines.room(), std::min<uint64_t>(lines.room_size(), file.size - at), at, error);
        if (got < 0) return false;
        if (got == 0) break; // shorter now than when it was opened
        at += static_cast<uint64_t>(got);
        const bool more = lines.add(static_cast<size_t>(got));
        if ((since_flush += lines.take_counted()) >= FLUSH) flush(), since_flush = 0;
        if (!more) break;
    }
    file.lines[r] = lines.end(false) - first;
    return true;
}

// The lines of a split file numbered in the file, once all its ranges are read.
void number_split_lines(const std::vector<SplitFile*>& split, Tally& tally) {
    std::vector<std::vector<uint64_t>> before(split.size()); // lines before each range
    std::vector<int64_t> of_input;
    for (size_t k = 0; k < split.size(); ++k) {
        uint64_t sum = 0;
        for (uint64_t n : split[k]->lines) before[k].push_back(sum), sum += n;
        if (of_input.size() <= split[k]->input) of_input.resize(split[k]->input + 1, -1);
        of_input[split[k]->input] = static_cast<int64_t>(k);
    }
    const auto number = [&](uint32_t file, uint64_t& line) {
        if (file >= of_input.size() || of_input[file] < 0) return;
        const uint64_t r = line >> RANGE_SHIFT;
        line = before[static_cast<size_t>(of_input[file])][r] + (line & ((uint64_t{1} << RANGE_SHIFT) - 1));
    };
    for (Unreadable& u : tally.first_unreadable) number(u.file, u.line);
    for (HistoryRun& h : tally.history) number(h.file, h.line);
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

long RecordReader::read_at(char* into, size_t size, uint64_t offset, std::string& error) const {
    for (;;) {
        const ssize_t got = ::pread(fd_, into, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = name_ + ": " + std::strerror(errno);
        return static_cast<long>(got);
    }
}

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

namespace {

// A piece of work: a whole input, or a range of a split file.
struct Work {
    uint32_t input = 0;
    SplitFile* split = nullptr; // the file's, for a range
    size_t range = 0;
    uint64_t bytes = 0; // about how many, to start the longest first
};

// The most files split at once: each is held open while its ranges are read, and beyond so many
// large files the files alone keep every thread busy.
constexpr size_t MAX_SPLIT_FILES = 64;

// What the inputs are read as: a plain file larger than a range in ranges (the largest
// MAX_SPLIT_FILES of them; none when the lines go to the exports, whose rows carry their numbers
// as they are written), every other input whole. The whole ones come first, the largest first,
// since none of them can be shared out.
void plan(const std::vector<Input>& inputs, const ReadOptions& options, bool whole_files,
          std::vector<std::unique_ptr<SplitFile>>& split, std::vector<Work>& work) {
    uint64_t total = 0;
    std::vector<uint64_t> sizes(inputs.size(), 0);
    for (size_t i = 0; i < inputs.size(); ++i) {
        struct stat st {};
        const Input& in = inputs[i];
        if (in.skipped.empty() && !in.standard_input &&
            (in.follow ? ::stat(in.name.c_str(), &st) : ::lstat(in.name.c_str(), &st)) == 0 && S_ISREG(st.st_mode))
            sizes[i] = static_cast<uint64_t>(st.st_size);
        total += sizes[i];
    }
    // Ranges small enough that every thread gets about four, and the last to end ends soon
    // after the others; large enough that a range's start (its own count, its units merged
    // apart from the next range's) is worth it. Smaller ones were slower, larger ones too.
    const uint64_t range = options.range ? options.range
                                         : std::clamp<uint64_t>(total / (uint64_t{options.threads} * 4),
                                                                uint64_t{1} << 20, uint64_t{64} << 20);
    std::vector<size_t> large;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (!whole_files && sizes[i] > range) large.push_back(i);
    }
    std::stable_sort(large.begin(), large.end(), [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
    if (large.size() > MAX_SPLIT_FILES) large.resize(MAX_SPLIT_FILES);
    std::vector<bool> to_split(inputs.size(), false);
    for (size_t i : large) to_split[i] = true;
    std::vector<Work> ranges;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const uint32_t index = static_cast<uint32_t>(i);
        auto file = to_split[i] ? std::make_unique<SplitFile>() : nullptr;
        struct stat st {};
        std::string why;
        // What cannot be opened now, or is gzip, is read whole (and its problem said there).
        if (!file || !file->reader.open(inputs[i].name, why, &st, inputs[i].follow) || file->reader.compressed() ||
            st.st_size <= 0) {
            work.push_back({index, nullptr, 0, sizes[i]});
            continue;
        }
        file->input = index;
        file->size = static_cast<uint64_t>(st.st_size);
        file->range = std::max(range, (file->size + MAX_RANGES - 1) / MAX_RANGES);
        const size_t count = static_cast<size_t>((file->size + file->range - 1) / file->range);
        file->lines.assign(count, 0);
        for (size_t r = 0; r < count; ++r) ranges.push_back({index, file.get(), r, file->range});
        split.push_back(std::move(file));
    }
    std::stable_sort(work.begin(), work.end(), [](const Work& a, const Work& b) { return a.bytes > b.bytes; });
    work.insert(work.end(), ranges.begin(), ranges.end());
}

} // namespace

bool read_inputs(const std::vector<Input>& inputs, const Filter& filter, const ReadOptions& options, Tally& tally,
                 std::string& error, Exports* exports) {
    std::vector<std::unique_ptr<SplitFile>> split;
    std::vector<Work> work;
    plan(inputs, options, exports != nullptr, split, work);
    const unsigned threads = std::max(1u, std::min<unsigned>(options.threads, static_cast<unsigned>(work.size())));
    if (exports) exports->set_threads(threads);
    // Each thread counts its text into its own Tally and merges it into the shared one every
    // FLUSH bytes: the counts under one lock, the units shard by shard, so that a unit is held
    // once however many threads saw it, and the threads seldom wait for each other. The figures
    // are sums, least and greatest values with their ties broken and lists in a fixed order, so
    // they do not depend on the order of the merges.
    std::mutex counts_lock;
    std::array<std::mutex, Tally::SHARDS> shard_locks;
    std::atomic<size_t> next{0};
    std::optional<std::pair<size_t, std::string>> first_error; // the first failed input, by its place
    const auto run = [&](unsigned me) {
        Tally mine(filter, tally.station_names());
        std::vector<char> buffer;
        if (exports) mine.set_sink(&exports->sink(me));
        for (size_t w = next++; w < work.size(); w = next++) {
            const Work& item = work[w];
            std::string why;
            const auto flush = [&] {
                {
                    const std::lock_guard<std::mutex> hold(counts_lock);
                    tally.merge_counts(mine);
                }
                for (size_t k = 0; k < Tally::SHARDS; ++k) {
                    const size_t shard = (k + me) % Tally::SHARDS;
                    if (mine.shards[shard].units.empty()) continue;
                    const std::lock_guard<std::mutex> hold(shard_locks[shard]);
                    tally.merge_shard(mine, shard);
                }
                mine.clear();
                if (exports) exports->sink(me).end_block(item.input);
            };
            bool ok = true;
            if (item.split) ok = read_range(*item.split, item.range, buffer, mine, why, flush);
            else if (!inputs[item.input].skipped.empty())
                mine.add_file_problem({item.input, 0, -1, inputs[item.input].skipped});
            else ok = read_whole(inputs[item.input], item.input, buffer, mine, why, flush);
            flush();
            if (!ok) {
                const std::lock_guard<std::mutex> hold(counts_lock);
                if (!first_error || item.input < first_error->first) first_error = {item.input, why};
            }
        }
    };
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back(run, i);
    run(0);
    for (std::thread& w : workers) w.join();
    if (first_error) {
        error = first_error->second;
        return false;
    }
    std::vector<SplitFile*> files;
    for (const auto& f : split) files.push_back(f.get());
    number_split_lines(files, tally);
    return true;
}

} // namespace report
