// SPDX-License-Identifier: GPL-2.0-or-later
// The journal's entries: kept before a run touches the card, removed after its line, turned into
// lost lines when their process or boot is over.
#include "journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "backend.h"
#include "outfile.h"

namespace journal {
namespace {

using Json = nlohmann::ordered_json; // the line's fields in the order the station wrote them

constexpr int ENTRY_FORMAT = 1;
constexpr mode_t FOLDER_MODE = 0755;                // less the umask, as the record's folder
constexpr mode_t ENTRY_MODE = 0644;                 // as the record
constexpr size_t MAX_STATION_BYTES = 128;           // of an entry's name; a longer one is cut
constexpr size_t MAX_ENTRY_BYTES = size_t{1} << 20; // an entry is a few hundred bytes
constexpr size_t SCAN_BLOCK = size_t{1} << 20;
constexpr std::string_view ENTRY_SUFFIX = ".json";
constexpr std::string_view TEMP_SUFFIX = ".tmp";
constexpr size_t UUID_CHARS = 36;

std::string why(int error) { return std::strerror(error); }

int fsync_folder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int r = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return r;
}

int sync_dir(int dir) { return ::fsync(dir) == 0 || errno == EINVAL ? 0 : errno; }

std::string parent_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

bool write_all(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else {
            if (n == 0) errno = ENOSPC;
            return false;
        }
    }
    return true;
}

// An entry's or a temporary file's name taken apart; what is neither is Other.
struct Name {
    enum class Kind { Entry, Temp, Other } kind = Kind::Other;
    std::string station; // as entry_station wrote it
    vocabulary::Uuid run_id;
    ProcessMark writer; // a temporary file's: its pid and start
};

// A whole number of digits alone, at most 18 of them.
std::optional<uint64_t> number_of(std::string_view digits) {
    if (digits.empty() || digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoull(std::string(digits));
}

Name parse_name(std::string_view name) {
    Name out;
    std::string_view rest = name;
    if (rest.size() > ENTRY_SUFFIX.size() && rest.substr(rest.size() - ENTRY_SUFFIX.size()) == ENTRY_SUFFIX) {
        rest.remove_suffix(ENTRY_SUFFIX.size());
        out.kind = Name::Kind::Entry;
    } else if (rest.size() > TEMP_SUFFIX.size() && rest.substr(rest.size() - TEMP_SUFFIX.size()) == TEMP_SUFFIX) {
        rest.remove_suffix(TEMP_SUFFIX.size());
        // .PID.START: the writer, as /proc showed it.
        for (uint64_t* field : {&out.writer.start, static_cast<uint64_t*>(nullptr)}) {
            const size_t dot = rest.rfind('.');
            if (dot == std::string_view::npos) return {};
            const std::optional<uint64_t> n = number_of(rest.substr(dot + 1));
            if (!n) return {};
            if (field) *field = *n;
            else out.writer.pid = static_cast<int64_t>(*n);
            rest = rest.substr(0, dot);
        }
        out.kind = Name::Kind::Temp;
    } else {
        return {};
    }
    if (rest.size() < UUID_CHARS + 2 || rest[rest.size() - UUID_CHARS - 1] != '.') return {};
    const std::optional<vocabulary::Uuid> id = vocabulary::parse_uuid(rest.substr(rest.size() - UUID_CHARS));
    if (!id || vocabulary::format_uuid(*id) != rest.substr(rest.size() - UUID_CHARS)) return {};
    out.run_id = *id;
    out.station = std::string(rest.substr(0, rest.size() - UUID_CHARS - 1));
    return out;
}

// Where the record stood when an entry was written: what the run's line follows.
struct RecordAt {
    uint64_t dev = 0, ino = 0, size = 0;
};

std::optional<RecordAt> record_at(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return RecordAt{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                    static_cast<uint64_t>(st.st_size)};
}

// Whether the file at `path` holds `needle` from `offset` on (from its start, should it have
// become shorter than that).
bool file_has(const std::string& path, uint64_t offset, std::string_view needle) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) < offset) offset = 0;
    std::string block(SCAN_BLOCK + needle.size(), '\0');
    size_t kept = 0; // the end of the block before, where a needle may begin
    bool found = false;
    for (;;) {
        const ssize_t n = ::pread(fd, block.data() + kept, SCAN_BLOCK, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const size_t have = kept + static_cast<size_t>(n);
        if (std::string_view(block.data(), have).find(needle) != std::string_view::npos) {
            found = true;
            break;
        }
        offset += static_cast<uint64_t>(n);
        kept = std::min(have, needle.size() - 1);
        std::memmove(block.data(), block.data() + have - kept, kept);
    }
    ::close(fd);
    return found;
}

// Whether the record got a line of run `run_id` since `at`: in the file the path names, or, where
// that is another file now (logrotate renamed the record meanwhile), in it from its start and in
// the renamed file, found beside it by its inode, from `at` on. A renamed copy compressed since
// cannot be looked into: the run counts as without its line.
bool record_has_run(const std::string& record_path, const std::optional<RecordAt>& at, const vocabulary::Uuid& run_id) {
    const std::string needle = "\"run_id\":\"" + vocabulary::format_uuid(run_id) + "\"";
    const std::optional<RecordAt> now = record_at(record_path);
    if (now && at && now->dev == at->dev && now->ino == at->ino) return file_has(record_path, at->size, needle);
    if (now && file_has(record_path, 0, needle)) return true;
    if (!at) return false;
    const std::string folder = parent_of(record_path);
    const std::string base = record_path.substr(record_path.find_last_of('/') + 1);
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return false;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0) continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == at->dev &&
            static_cast<uint64_t>(st.st_ino) == at->ino) {
            return file_has(path, at->size, needle);
        }
    }
    return false;
}

// The text of a small file in the journal, or nothing and `error`.
std::optional<std::string> read_entry(int dir, const std::string& name, std::string& error) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = why(errno);
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = why(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > MAX_ENTRY_BYTES) {
            ::close(fd);
            error = "longer than any entry";
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

// An entry read back: its process, where the record stood, the lost line; or why it cannot be used.
struct ReadEntry {
    std::string station;
    ProcessMark process;
    std::optional<RecordAt> at;
    Json line;
};

std::optional<ReadEntry> parse_entry(const std::string& text, const vocabulary::Uuid& run_id, std::string& error) {
    const Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return error = "not JSON (cut short?)", std::nullopt;
    const auto field = [&](const char* key) -> const Json* {
        const auto it = j.find(key);
        return it == j.end() ? nullptr : &*it;
    };
    const Json* format = field("journal");
    if (!format || !format->is_number_integer() || *format != ENTRY_FORMAT) {
        return error = "not an entry of this program's journal", std::nullopt;
    }
    const Json *id = field("run_id"), *station = field("station"), *boot = field("boot_id"), *pid = field("pid"),
               *start = field("pid_start"), *record = field("record"), *line = field("line");
    if (!id || !id->is_string() || *id != vocabulary::format_uuid(run_id)) {
        return error = "its run_id is not the one of its name", std::nullopt;
    }
    if (!station || !station->is_string() || !boot || !boot->is_string() || !pid || !pid->is_number_integer() ||
        *pid <= 0 || !start || !start->is_number_unsigned() || !record || !line || !line->is_object()) {
        return error = "a field is missing or of the wrong type", std::nullopt;
    }
    const auto ended_by = line->find("ended_by");
    const auto line_id = line->find("run_id");
    if (ended_by == line->end() || *ended_by != "lost" || line_id == line->end() || *line_id != *id) {
        return error = "its line is not a lost line of its run", std::nullopt;
    }
    ReadEntry out;
    out.station = station->get<std::string>();
    out.process = ProcessMark{pid->get<int64_t>(), start->get<uint64_t>(), boot->get<std::string>()};
    if (record->is_object()) {
        const auto number = [&](const char* key) -> std::optional<uint64_t> {
            const auto it = record->find(key);
            if (it == record->end() || !it->is_number_unsigned()) return std::nullopt;
            return it->get<uint64_t>();
        };
        const auto dev = number("dev"), ino = number("ino"), size = number("size");
        if (!dev || !ino || !size) return error = "\"record\" is not where a record stood", std::nullopt;
        out.at = RecordAt{*dev, *ino, *size};
    } else if (!record->is_null()) {
        return error = "\"record\" is not where a record stood", std::nullopt;
    }
    out.line = *line;
    return out;
}

// The lost line's serial and start, for the message that names the run.
std::string run_text(const Json& line, const vocabulary::Uuid& run_id) {
    const auto text = [&](const char* key) -> std::string {
        const auto it = line.find(key);
        return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string serial = text("serial");
    return "run " + vocabulary::format_uuid(run_id) + " (" + (serial.empty() ? "no serial" : "serial " + serial) +
           ", started " + text("started") + ")";
}

// A lock of the journal's folder for the length of a recovery; none where the file system has
// no such locks (the recoveries then may meet, and the record scan still keeps a line once).
class FolderLock {
public:
    explicit FolderLock(int dir) : dir_(dir) {
        while (::flock(dir_, LOCK_EX) != 0) {
            if (errno != EINTR) return;
        }
        locked_ = true;
    }
    ~FolderLock() {
        if (locked_) ::flock(dir_, LOCK_UN);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int dir_;
    bool locked_ = false;
};

} // namespace

std::string folder_of(const std::string& record_path) { return record_path + ".journal"; }

std::string entry_station(std::string_view station) {
    std::string out;
    for (size_t i = 0; i < station.size(); ++i) {
        const char c = station[i];
        if (c == '%') out += "%25";
        else if (c == '/') out += "%2F";
        else if (c == '.' && i == 0) out += "%2E";
        else out += c;
    }
    if (out.size() <= MAX_STATION_BYTES) return out;
    size_t cut = MAX_STATION_BYTES - 17;
    // Not inside a character (a continuation byte is 10xxxxxx), nor inside a %XX.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    for (size_t back = 1; back <= 2 && cut >= back; ++back) {
        if (out[cut - back] == '%') {
            cut -= back;
            break;
        }
    }
    const vocabulary::Sha1::Digest digest = vocabulary::sha1(station);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string tail = "~";
    for (size_t i = 0; i < 8; ++i) tail += {HEX[digest[i] >> 4], HEX[digest[i] & 15]};
    return out.substr(0, cut) + tail;
}

std::string entry_name(std::string_view station, const vocabulary::Uuid& run_id) {
    return entry_station(station) + "." + vocabulary::format_uuid(run_id) + std::string(ENTRY_SUFFIX);
}

std::optional<Journal> Journal::open(const std::string& record_path, const std::string& station, bool create,
                                     std::string& error, const std::string& proc_root) {
    const std::string folder = folder_of(record_path);
    const std::optional<ProcessMark> self = this_process(proc_root);
    if (!self) {
        error = "journal " + folder + ": this process is not found in " + proc_root + "/self/stat";
        return std::nullopt;
    }
    if (create) {
        if (::mkdir(folder.c_str(), FOLDER_MODE) == 0) {
            // The new folder's name reaches the disk before any entry in it counts on it.
            if (const int e = fsync_folder(parent_of(folder))) {
                error = "journal " + folder + ": cannot sync the folder it is in: " + why(e);
                return std::nullopt;
            }
        } else if (errno != EEXIST) {
            error = "journal " + folder + ": cannot create it: " + why(errno);
            return std::nullopt;
        }
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        error = "journal " + folder + ": cannot open it: " + why(errno);
        return std::nullopt;
    }
    if (create && ::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        error = "journal " + folder + ": cannot write in it: " + why(errno);
        ::close(dir);
        return std::nullopt;
    }
    return Journal(dir, record_path, folder, station, *self, proc_root);
}

Journal::Journal(int dir, std::string record_path, std::string folder, std::string station, ProcessMark self,
                 std::string proc_root)
    : dir_(dir), record_path_(std::move(record_path)), folder_(std::move(folder)), station_(std::move(station)),
      prefix_(entry_station(station_)), self_(std::move(self)), proc_root_(std::move(proc_root)) {}

Journal::Journal(Journal&& other) noexcept
    : dir_(other.dir_), record_path_(std::move(other.record_path_)), folder_(std::move(other.folder_)),
      station_(std::move(other.station_)), prefix_(std::move(other.prefix_)), self_(std::move(other.self_)),
      proc_root_(std::move(other.proc_root_)) {
    other.dir_ = -1;
}

Journal& Journal::operator=(Journal&& other) noexcept {
    if (this != &other) {
        if (dir_ >= 0) ::close(dir_);
        dir_ = other.dir_;
        record_path_ = std::move(other.record_path_);
        folder_ = std::move(other.folder_);
        station_ = std::move(other.station_);
        prefix_ = std::move(other.prefix_);
        self_ = std::move(other.self_);
        proc_root_ = std::move(other.proc_root_);
        other.dir_ = -1;
    }
    return *this;
}

Journal::~Journal() {
    if (dir_ >= 0) ::close(dir_);
}

std::optional<std::string> Journal::begin(const vocabulary::Uuid& run_id, std::string_view lost_line) {
    const std::string id = vocabulary::format_uuid(run_id);
    const std::string name = entry_name(station_, run_id);
    const std::string temp = entry_station(station_) + "." + id + "." + std::to_string(self_.pid) + "." +
                             std::to_string(self_.start) + std::string(TEMP_SUFFIX);
    const auto failed = [&](const std::string& what, int error) -> std::optional<std::string> {
        ::unlinkat(dir_, temp.c_str(), 0);
        return "journal " + folder_ + ": cannot keep the entry of run " + id + ": " + what + ": " + why(error);
    };
    Json entry;
    entry["journal"] = ENTRY_FORMAT;
    entry["run_id"] = id;
    entry["station"] = station_;
    entry["host"] = host_name();
    entry["boot_id"] = self_.boot_id;
    entry["pid"] = self_.pid;
    entry["pid_start"] = self_.start;
    const std::optional<RecordAt> at = record_at(record_path_);
    entry["record"] = at ? Json{{"dev", at->dev}, {"ino", at->ino}, {"size", at->size}} : Json(nullptr);
    entry["line"] = Json::parse(lost_line, nullptr, false);
    if (entry["line"].is_discarded() || !entry["line"].is_object()) {
        return "journal " + folder_ + ": the lost line of run " + id + " is no JSON object";
    }
    const std::string text = entry.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";

    // A file without a name first, linked into place once it is whole and synced: a run that dies
    // before leaves nothing. Where the file system has no such files, a named one renamed.
    int fd = ::openat(dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, ENTRY_MODE);
    const bool unnamed = fd >= 0;
    if (!unnamed) fd = ::openat(dir_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ENTRY_MODE);
    if (fd < 0) return failed("cannot create " + temp, errno);
    if (!write_all(fd, text) || ::fdatasync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        return failed("cannot write " + temp, e);
    }
    if (unnamed) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        const int linked = ::linkat(AT_FDCWD, self.c_str(), dir_, name.c_str(), AT_SYMLINK_FOLLOW);
        const int e = errno;
        ::close(fd);
        if (linked != 0) return failed("cannot put " + name + " in place", e);
    } else {
        ::close(fd);
        if (::renameat(dir_, temp.c_str(), dir_, name.c_str()) != 0) return failed("cannot rename " + temp, errno);
    }
    if (const int e = sync_dir(dir_)) return "journal " + folder_ + ": cannot sync it: " + why(e);
    return std::nullopt;
}

void Journal::end(const vocabulary::Uuid& run_id) {
    if (::unlinkat(dir_, entry_name(station_, run_id).c_str(), 0) == 0) sync_dir(dir_);
}

void Journal::recover(const std::function<void(const std::string& line)>& append, Recovery& done) {
    const FolderLock lock(dir_);
    const std::string boot_now = boot_id(proc_root_);
    if (boot_now.empty()) {
        done.messages.push_back("journal " + folder_ + ": " + proc_root_ +
                                "/sys/kernel/random/boot_id cannot be read: no run is taken for lost");
        return;
    }
    // The names first: the folder changes as entries are removed.
    std::vector<std::string> names;
    {
        const int copy = ::dup(dir_);
        DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (!listing) {
            if (copy >= 0) ::close(copy);
            done.messages.push_back("journal " + folder_ + ": cannot read it: " + why(errno));
            return;
        }
        ::rewinddir(listing);
        while (const dirent* e = ::readdir(listing)) names.emplace_back(e->d_name);
        ::closedir(listing);
    }
    std::sort(names.begin(), names.end()); // the oldest run first, as version 7 ids sort
    const std::string where = "journal " + folder_ + ": ";
    for (const std::string& name : names) {
        if (name == "." || name == "..") continue;
        const Name n = parse_name(name);
        if (n.kind == Name::Kind::Other) {
            done.messages.push_back(where + name + " is no journal entry: left as it is");
            continue;
        }
        if (n.station != prefix_) continue; // another station's: never ours to judge
        if (n.kind == Name::Kind::Temp) {
            // An entry its run never finished writing: that run ended before it touched the card.
            // Its writer is judged as a run is, but for the boot, which the name does not say.
            if (liveness_of(ProcessMark{n.writer.pid, n.writer.start, boot_now}, proc_root_, boot_now) ==
                Liveness::Running)
                continue;
            if (::unlinkat(dir_, name.c_str(), 0) == 0) {
                sync_dir(dir_);
                done.messages.push_back(where + "removed " + name +
                                        ", an entry that its run never finished writing (the run ended before "
                                        "its test began)");
            }
            continue;
        }
        std::string error;
        const std::optional<std::string> text = read_entry(dir_, name, error);
        std::optional<ReadEntry> entry;
        if (text) entry = parse_entry(*text, n.run_id, error);
        if (!entry) {
            done.messages.push_back(where + name + " cannot be read (" + error + "): left as it is");
            continue;
        }
        if (entry->station != station_) continue; // a station whose name was cut to the same
        const Liveness live = liveness_of(entry->process, proc_root_, boot_now);
        if (live == Liveness::Running) continue;
        if (!record_has_run(record_path_, entry->at, n.run_id)) {
            append(entry->line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
            ++done.lost_lines;
            done.messages.push_back(
                "record file " + record_path_ + ": " + run_text(entry->line, n.run_id) + " never ended (" +
                (live == Liveness::BootOver ? "its boot is over" : "its process is gone") + "): written as lost");
        }
        if (::unlinkat(dir_, name.c_str(), 0) == 0) sync_dir(dir_);
    }
}

namespace {

struct AppendFailed {
    std::string message;
};

[[noreturn]] void throw_failure(int /*status*/, const std::string& message) { throw AppendFailed{message}; }

} // namespace

Recovery recover_beside(const std::string& record_path, const std::string& station, const std::string& proc_root) {
    Recovery done;
    struct stat st {};
    if (::stat(folder_of(record_path).c_str(), &st) != 0 && errno == ENOENT) return done;
    std::string error;
    std::optional<Journal> journal = Journal::open(record_path, station, false, error, proc_root);
    if (!journal) {
        done.messages.push_back(error);
        return done;
    }
    std::optional<host::OutputFile> record;
    machine::set_fail_handler(throw_failure);
    try {
        journal->recover(
            [&](const std::string& line) {
                if (!record) {
                    record = host::OutputFile::open(record_path, host::OutputFile::Kind::Shared, "record file", error);
                    if (!record) throw AppendFailed{error};
                }
                record->write(line);
            },
            done);
    } catch (const AppendFailed& failed) {
        done.messages.push_back(failed.message + ": the lost runs stay in the journal for the next try");
    }
    machine::set_fail_handler(nullptr);
    return done;
}

} // namespace journal
