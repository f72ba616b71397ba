// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the record files: zlib reads plain and gzip files alike, in blocks of whole lines.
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
#include <thread>

#include "text.h"

namespace report {
namespace {

constexpr size_t BLOCK = size_t{1} << 20;     // read at a time
constexpr size_t MAX_LINE = size_t{16} << 20; // a longer line is counted unreadable, not held

// zlib's message without the "<fd:N>: " it puts before it.
std::string gz_message(gzFile gz, int& code) {
    const std::string message = ::gzerror(gz, &code);
    if (code == Z_ERRNO) return std::strerror(errno);
    const size_t colon = message.find(": ");
    return "gzip: " +
           (message.rfind("<fd:", 0) == 0 && colon != std::string::npos ? message.substr(colon + 2) : message);
}

bool ends_with(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// One file, read to its end: every line counted into `tally`, and `flush` called after each
// block, so that what a thread holds apart is one block's count, not a file's.
template <typename Flush>
bool read_one(const Input& input, uint32_t index, Tally& tally, std::string& error, Flush&& flush) {
    RecordReader reader;
    if (!reader.open(input.standard_input ? "-" : input.name, error)) return false;
    std::vector<char> buffer(BLOCK + Tally::PADDING);
    size_t held = 0;       // bytes of a line not yet ended, at the start of the buffer
    bool skipping = false; // within a line too long to hold, up to its newline
    uint64_t line = 1;
    for (;;) {
        const size_t room = buffer.size() - Tally::PADDING - held;
        const long got = reader.read(buffer.data() + held, room, error);
        if (got < 0) {
            // zlib ends a cut gzip stream as an end of file: its last bytes are counted first.
            if (held > 0 && !skipping) tally.add_lines({buffer.data(), held}, buffer.size(), index, line);
            return false;
        }
        const size_t have = held + static_cast<size_t>(got);
        if (got == 0) { // the end: a last line without its newline is still a line
            if (have > 0 && !skipping) line = tally.add_lines({buffer.data(), have}, buffer.size(), index, line);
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

} // namespace

RecordReader::~RecordReader() {
    if (gz_) ::gzclose(static_cast<gzFile>(gz_));
}

bool RecordReader::open(const std::string& path, std::string& error, struct stat* st) {
    name_ = path;
    const int fd = path == "-" ? ::dup(STDIN_FILENO) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || (st && ::fstat(fd, st) != 0)) {
        error = path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    gzFile gz = ::gzdopen(fd, "rb");
    if (!gz) {
        ::close(fd);
        error = path + ": out of memory";
        return false;
    }
    ::gzbuffer(gz, 256 * 1024);
    gz_ = gz;
    return true;
}

long RecordReader::read(char* into, size_t size, std::string& error) {
    gzFile gz = static_cast<gzFile>(gz_);
    const int got = ::gzread(gz, into, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
    int code = 0;
    if (got < 0) {
        error = name_ + ": " + gz_message(gz, code);
        return -1;
    }
    if (got == 0) {
        // zlib ends a cut gzip stream as an end of file, with this error kept.
        const std::string message = gz_message(gz, code);
        if (code == Z_BUF_ERROR) {
            error = name_ + ": " + message;
            return -1;
        }
    }
    return got;
}

bool RecordReader::skip_to(uint64_t offset, std::string& error) {
    gzFile gz = static_cast<gzFile>(gz_);
    if (offset == 0) {
        if (::gzrewind(gz) == 0) return true;
        int code = 0;
        error = name_ + ": " + gz_message(gz, code);
        return false;
    }
    // To the byte before the offset, which must be there (a seek past the end succeeds): read it.
    const auto before = static_cast<z_off_t>(offset - 1);
    char last;
    if (::gzseek(gz, before, SEEK_SET) == before) {
        const long got = read(&last, 1, error);
        if (got == 1) return true;
        if (got < 0) return false;
    } else {
        int code = 0;
        error = name_ + ": " + gz_message(gz, code);
        return false;
    }
    error = name_ + ": shorter than " + std::to_string(offset) + " bytes";
    return false;
}

bool RecordReader::compressed() const { return ::gzdirect(static_cast<gzFile>(gz_)) == 0; }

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
    namespace fs = std::filesystem;
    std::vector<Input> inputs;
    for (const std::string& arg : args) {
        if (arg == "-") {
            inputs.push_back({"-", true});
            continue;
        }
        struct stat st {};
        if (::stat(arg.c_str(), &st) != 0) {
            error = arg + ": " + std::strerror(errno);
            return std::nullopt;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (::access(arg.c_str(), R_OK) != 0) {
                error = arg + ": " + std::strerror(errno);
                return std::nullopt;
            }
            inputs.push_back({arg, false});
            continue;
        }
        std::vector<std::string> found;
        std::error_code ec;
        fs::recursive_directory_iterator it(arg, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code type_error;
            if (it->is_regular_file(type_error) && record_file_name(it->path().filename().string())) {
                found.push_back(it->path().string());
            }
        }
        if (ec) {
            error = arg + ": " + ec.message();
            return std::nullopt;
        }
        std::sort(found.begin(), found.end());
        for (std::string& f : found) inputs.push_back({std::move(f), false});
    }
    return inputs;
}

bool read_inputs(const std::vector<Input>& inputs, const Filter& filter, unsigned threads, Tally& tally,
                 std::string& error) {
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(inputs.size())));
    // Each thread counts a block of a file into its own Tally and then merges it into the shared
    // one: the counts under one lock, the units shard by shard, so that a unit is held once however
    // many threads saw it, and the threads seldom wait for each other.
    std::mutex counts_lock;
    std::array<std::mutex, Tally::SHARDS> shard_locks;
    std::atomic<size_t> next{0};
    std::optional<std::pair<size_t, std::string>> first_error; // the first failed input, by its place
    const auto work = [&](unsigned me) {
        Tally mine(filter);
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
            };
            const bool ok = read_one(inputs[i], static_cast<uint32_t>(i), mine, why, flush);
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
