// SPDX-License-Identifier: GPL-2.0-or-later
// The passes over the record files: each file matched to its position by its head, read on from
// there in whole lines, its batches committed and then its position saved.
#include "shipper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>

#include "database.h"
#include "exit_status.h"
#include "lost_runs.h"
#include "reader.h"
#include "row.h"
#include "run_id.h"
#include "sources.h"
#include "state.h"
#include "utf8.h"

namespace ship {
namespace {

constexpr const char* NAME = "vantrok-ship";
constexpr size_t HEAD_BYTES = 4096;                  // a head is the first line, or this much of it
constexpr size_t BLOCK = size_t{1} << 20;            // read at a time
constexpr size_t MAX_LINE = size_t{16} << 20;        // a longer line is rejected, not held
constexpr size_t KEPT_OF_LONG_LINE = 4096;           // what vantrok.rejected keeps of such a line
constexpr size_t BATCH_BYTES = size_t{16} << 20;     // a batch's rows at most
constexpr double FIRST_PAUSE = 0.5, LAST_PAUSE = 30; // between tries of a server that is down
constexpr double POLL = 0.25;                        // --follow: a look at the files this often

volatile sig_atomic_t stop_signal = 0;

extern "C" void on_stop(int signal) { stop_signal = signal; }

void say(const std::string& text) { std::fprintf(stderr, "%s: %s\n", NAME, text::printable(text).c_str()); }

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Sleeps, unless a stop signal comes first: false then.
bool pause_for(double seconds) {
    const double end = now() + seconds;
    while (!stop_signal) {
        const double left = end - now();
        if (left <= 0) return true;
        const double step = std::min(left, 0.05);
        timespec ts{static_cast<time_t>(step),
                    static_cast<long>((step - static_cast<double>(static_cast<time_t>(step))) * 1e9)};
        ::nanosleep(&ts, nullptr);
    }
    return false;
}

std::string hex(const vocabulary::Sha1::Digest& d) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : d) out += {HEX[b >> 4], HEX[b & 15]};
    return out;
}

int64_t mtime_ns(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The head of an open file: the SHA-1 of its first line with its newline, or of its first
// HEAD_BYTES bytes when the line is longer; nothing while the first line is not ended yet.
std::optional<std::string> read_head(report::RecordReader& reader, std::string& error) {
    std::string first(HEAD_BYTES, '\0');
    size_t have = 0;
    while (have < first.size()) {
        const long got = reader.read(first.data() + have, first.size() - have, error);
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        const size_t nl = first.find('\n', have);
        have += static_cast<size_t>(got);
        if (nl != std::string::npos && nl < have) {
            have = nl + 1;
            break;
        }
    }
    const size_t nl = first.find('\n');
    if (nl < have) have = nl + 1;
    else if (have < HEAD_BYTES) return std::nullopt;
    return hex(vocabulary::sha1(std::string_view(first).substr(0, have)));
}

// What the arguments and their state files are, checked and opened.
struct Setup {
    std::vector<Argument> arguments;
    std::vector<StateFile> states;
};

bool set_up(const Settings& settings, bool lock, Setup& setup) {
    std::set<std::string> state_paths;
    for (const std::string& path : settings.paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            say(path + ": " + std::strerror(errno));
            return false;
        }
        Argument a{path, S_ISDIR(st.st_mode), 0};
        const std::string state =
            settings.state_dir.empty() ? state_beside(a) : settings.state_dir + "/vantrok-ship.state";
        auto [at, added] = state_paths.insert(state);
        a.state = static_cast<size_t>(std::distance(state_paths.begin(), at));
        (void)added;
        setup.arguments.push_back(a);
    }
    // Each argument's state by its place among the distinct paths.
    for (Argument& a : setup.arguments) {
        const std::string state =
            settings.state_dir.empty() ? state_beside(a) : settings.state_dir + "/vantrok-ship.state";
        a.state = static_cast<size_t>(std::distance(state_paths.begin(), state_paths.find(state)));
    }
    for (const std::string& path : state_paths) {
        StateFile state;
        std::string error;
        if (!state.open(path, lock, error)) {
            say(error);
            return false;
        }
        setup.states.push_back(std::move(state));
    }
    return true;
}

std::string station_name() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return {};
    return host;
}

class Shipper {
public:
    Shipper(const Settings& settings, Setup& setup) : settings_(settings), setup_(setup), db_(settings.conninfo) {}

    int run();

private:
    enum class Step { Done, Failed, Stopped };
    struct Work {
        Source source;
        Position* position = nullptr;
        std::unique_ptr<report::RecordReader> reader;
        struct stat st {};
    };

    // Where a batch ends in its file, and for the last batch of a file read to its end, the file
    // as it was opened: set on the position once the batch is committed.
    struct Mark {
        Position* position = nullptr;
        StateFile* state = nullptr;
        uint64_t offset = 0, lines = 0;
        const Work* read_to_end = nullptr;
        void apply() const;
    };
    // A batch sent whose end the server is still carrying out.
    struct InFlight {
        Batch batch;
        Mark mark;
        bool active = false;
    };

    Step connected();
    void went_down(const std::string& why);
    Step send(Batch& batch, const Mark& mark);
    Step launch(Batch& batch, const Mark& mark);
    Step land(StateFile*& unsaved);
    Step save(StateFile* state);
    void count(const Batch& batch, const std::vector<Rejected>& refused, uint64_t rows);
    Step pass();
    Step ship_file(Work& w);
    void read_error(const std::string& path, const std::string& why);

    const Settings& settings_;
    Setup& setup_;
    Database db_;
    bool down_ = false;
    double down_since_ = 0;
    double pause_ = FIRST_PAUSE;
    uint64_t rejected_ = 0, sent_ = 0, stored_ = 0;
    InFlight flight_;
    bool read_failed_ = false;                // in this pass
    std::set<std::string> read_errors_shown_; // "path: why" said once while it lasts
    std::set<std::string> read_errors_now_;
};

void Shipper::went_down(const std::string& why) {
    if (!down_) {
        say("server unreachable: " + why + ", retrying");
        down_ = true;
        down_since_ = now();
        pause_ = FIRST_PAUSE;
    }
}

Shipper::Step Shipper::connected() {
    while (!db_.connected()) {
        std::string error;
        Database::Outcome o = db_.connect(error);
        if (o == Database::Outcome::Done) o = db_.check_tables(error);
        if (o == Database::Outcome::Done) break;
        if (o == Database::Outcome::Failed) {
            say(error);
            db_.disconnect();
            return Step::Failed;
        }
        went_down(error);
        double wait = pause_;
        if (!settings_.follow) {
            const double left = settings_.retry_seconds - (now() - down_since_);
            if (left <= 0) {
                say("server unreachable for " + std::to_string(static_cast<long>(settings_.retry_seconds)) +
                    " s: giving up");
                return Step::Failed;
            }
            wait = std::min(wait, left);
        }
        if (!pause_for(wait)) return Step::Stopped;
        pause_ = std::min(pause_ * 2, LAST_PAUSE);
    }
    if (down_) {
        say("server back");
        down_ = false;
    }
    return Step::Done;
}

void Shipper::Mark::apply() const {
    position->offset = offset, position->lines = lines;
    if (const Work* w = read_to_end) {
        // Read to its end as it was when opened: not read again until it changes.
        position->size = static_cast<uint64_t>(w->st.st_size);
        position->mtime_ns = mtime_ns(w->st);
        position->device = w->st.st_dev, position->inode = w->st.st_ino;
        position->name = w->source.path;
    }
}

void Shipper::count(const Batch& batch, const std::vector<Rejected>& refused, uint64_t rows) {
    rejected_ += batch.rejected.size() + refused.size();
    sent_ += batch.row_ends.size() + batch.rejected.size();
    stored_ += rows;
}

Shipper::Step Shipper::save(StateFile* state) {
    std::string error;
    if (state && !state->save(error)) {
        say(error);
        return Step::Failed;
    }
    return Step::Done;
}

// The batch stored, waiting for the server as long as it is down; committed, its mark is set on
// its position and saved.
Shipper::Step Shipper::send(Batch& batch, const Mark& mark) {
    if (batch.empty()) {
        mark.apply();
        return Step::Done;
    }
    for (;;) {
        if (const Step s = connected(); s != Step::Done) return s;
        std::vector<Rejected> refused;
        uint64_t rows = 0;
        std::string error;
        const Database::Outcome o = db_.ship(batch, refused, rows, error);
        if (o == Database::Outcome::Done) {
            count(batch, refused, rows);
            mark.apply();
            batch.clear();
            return save(mark.state);
        }
        if (o == Database::Outcome::Failed) {
            say(error);
            return Step::Failed;
        }
        went_down(error);
    }
}

// The batch in flight committed and its mark set; `unsaved` the state to save then.
Shipper::Step Shipper::land(StateFile*& unsaved) {
    unsaved = nullptr;
    if (!flight_.active) return Step::Done;
    flight_.active = false;
    std::vector<Rejected> refused;
    uint64_t rows = 0;
    std::string error;
    const Database::Outcome o = db_.finish(flight_.batch, refused, rows, error);
    if (o == Database::Outcome::Done) {
        count(flight_.batch, refused, rows);
        flight_.mark.apply();
        unsaved = flight_.mark.state;
        return Step::Done;
    }
    if (o == Database::Outcome::Failed) {
        say(error);
        return Step::Failed;
    }
    went_down(error);
    return send(flight_.batch, flight_.mark);
}

// The batch in flight landed, then this one sent (an empty one: only its mark set), and the
// position of the one that landed saved while the server stores this one. With a stop signal,
// nothing more is sent.
Shipper::Step Shipper::launch(Batch& batch, const Mark& mark) {
    StateFile* unsaved = nullptr;
    if (const Step s = land(unsaved); s != Step::Done) return s;
    if (stop_signal) {
        if (const Step s = save(unsaved); s != Step::Done) return s;
        return Step::Stopped;
    }
    if (batch.empty()) {
        mark.apply();
        return save(unsaved);
    }
    if (const Step s = connected(); s != Step::Done) return s;
    std::string error;
    const Database::Outcome o = db_.start(batch, error);
    if (o == Database::Outcome::Failed) {
        say(error);
        return Step::Failed;
    }
    if (o == Database::Outcome::Down) {
        went_down(error);
        if (const Step s = save(unsaved); s != Step::Done) return s;
        return send(batch, mark);
    }
    std::swap(flight_.batch, batch);
    batch.clear();
    flight_.mark = mark;
    flight_.active = true;
    return save(unsaved);
}

void Shipper::read_error(const std::string& path, const std::string& why) {
    read_failed_ = true;
    const std::string text = why.rfind(path, 0) == 0 ? why : path + ": " + why;
    read_errors_now_.insert(text);
    if (read_errors_shown_.insert(text).second) say(text);
}

Shipper::Step Shipper::pass() {
    read_failed_ = false;
    read_errors_now_.clear();
    for (StateFile& s : setup_.states) s.start_pass();
    std::vector<Source> sources;
    std::string error;
    if (!list_sources(setup_.arguments, sources, error)) read_error("", error);
    // First every file matched to its position, so that a state saved in the pass keeps them all.
    std::vector<Work> work;
    std::vector<bool> changed(setup_.states.size(), false);
    for (Source& source : sources) {
        StateFile& state = setup_.states[source.state];
        Work w;
        w.source = source;
        w.reader = std::make_unique<report::RecordReader>();
        if (!w.reader->open(source.path, error, &w.st)) {
            if (errno != ENOENT) read_error(source.path, error); // a file gone in between is no error
            continue;
        }
        Position* p = state.by_inode(w.st.st_dev, w.st.st_ino);
        if (p && !p->seen && p->size == static_cast<uint64_t>(w.st.st_size) && p->mtime_ns == mtime_ns(w.st) &&
            p->name == source.path) {
            p->seen = true; // not changed since it was read
            continue;
        }
        const std::optional<std::string> head = read_head(*w.reader, error);
        if (!head) {
            if (!error.empty()) read_error(source.path, error);
            continue; // no whole first line yet
        }
        p = state.by_head(*head);
        if (p && p->seen) continue; // the same file under another name (being compressed, say)
        if (!p) p = &state.add(Position{*head, 0, 0, 0, 0, 0, 0, source.path, false});
        if (!w.reader->compressed() && static_cast<uint64_t>(w.st.st_size) < p->offset) {
            p->offset = 0, p->lines = 0; // cut back below what was shipped: read it again
        }
        p->seen = true;
        changed[source.state] = true;
        w.position = p;
        work.push_back(std::move(w));
    }
    for (Work& w : work) {
        if (const Step s = ship_file(w); s != Step::Done) return s;
    }
    StateFile* unsaved = nullptr;
    if (const Step s = land(unsaved); s != Step::Done) return s;
    if (const Step s = save(unsaved); s != Step::Done) return s;
    if (stop_signal) return Step::Stopped;
    // Positions of files that are gone are dropped.
    for (size_t i = 0; i < setup_.states.size(); ++i) {
        if (!changed[i]) continue;
        if (!setup_.states[i].save(error)) {
            say(error);
            return Step::Failed;
        }
    }
    // A read error said once is said again if it comes back after it went away.
    for (auto it = read_errors_shown_.begin(); it != read_errors_shown_.end();) {
        it = read_errors_now_.count(*it) ? std::next(it) : read_errors_shown_.erase(it);
    }
    return Step::Done;
}

Shipper::Step Shipper::ship_file(Work& w) {
    Position& p = *w.position;
    StateFile& state = setup_.states[w.source.state];
    std::string error;
    if (!w.reader->skip_to(p.offset, error)) {
        read_error(w.source.path, error);
        return Step::Done;
    }
    Batch batch;
    batch.file = w.source.path;
    batch.head = p.head;
    bool read_failed = false;
    uint64_t base = p.offset;     // the file's offset of buffer[0]
    uint64_t consumed = p.offset; // just past the last line put in the batch
    uint64_t line = p.lines;
    std::vector<char> buffer(BLOCK);
    size_t held = 0;
    bool long_line = false; // within a line longer than MAX_LINE, up to its newline
    std::string long_start;
    for (;;) {
        if (held == buffer.size() && buffer.size() < MAX_LINE) buffer.resize(std::min(buffer.size() * 2, MAX_LINE));
        if (held == buffer.size()) { // MAX_LINE bytes and no newline: only the start is kept
            if (!long_line) long_start.assign(buffer.data(), KEPT_OF_LONG_LINE);
            long_line = true;
            base += held;
            held = 0;
        }
        const long got = w.reader->read(buffer.data() + held, buffer.size() - held, error);
        if (got < 0) { // what came before is shipped all the same
            read_error(w.source.path, error);
            read_failed = true;
        }
        const size_t have = held + static_cast<size_t>(std::max(got, 0L));
        size_t start = 0;
        while (const char* nl = static_cast<const char*>(std::memchr(buffer.data() + start, '\n', have - start))) {
            const size_t end = static_cast<size_t>(nl - buffer.data());
            const std::string_view text(buffer.data() + start, end - start);
            ++line;
            if (long_line) {
                batch.rejected.push_back({line, "a line longer than 16 MiB", long_start});
                long_line = false;
            } else if (std::variant<Row, std::string> r = read_line(text); std::holds_alternative<Row>(r)) {
                batch.add(std::get<Row>(r), text, line);
            } else {
                batch.rejected.push_back({line, std::move(std::get<std::string>(r)), std::string(text)});
            }
            start = end + 1;
            consumed = base + start;
            if (batch.row_ends.size() + batch.rejected.size() >= settings_.batch_lines ||
                batch.rows.size() >= BATCH_BYTES) {
                if (const Step s = launch(batch, {&p, &state, consumed, line, nullptr}); s != Step::Done) return s;
                batch.file = w.source.path;
                batch.head = p.head;
            }
        }
        if (got <= 0) {
            // A compressed file is whole: a last line without its newline was cut short for good.
            if (got == 0 && w.reader->compressed() && have > start && !long_line) {
                ++line;
                batch.rejected.push_back({line, "a line cut short: the compressed file ends inside it",
                                          std::string(buffer.data() + start, have - start)});
                consumed = base + have;
            }
            break;
        }
        std::memmove(buffer.data(), buffer.data() + start, have - start);
        base += start;
        held = have - start;
    }
    return launch(batch, {&p, &state, consumed, line, read_failed ? nullptr : &w});
}

int Shipper::run() {
    for (const Argument& a : setup_.arguments) write_lost_runs(a.path, station_name());
    int status = machine::EXIT_SHIP_ALL_SENT;
    for (;;) {
        const Step s = pass();
        if (s == Step::Stopped) return 128 + stop_signal;
        if (s == Step::Failed) return machine::EXIT_SHIP_FAILED;
        if (!settings_.follow) break;
        if (!pause_for(POLL)) return 128 + stop_signal;
    }
    if (rejected_) {
        say(std::to_string(rejected_) + (rejected_ == 1 ? " line" : " lines") +
            " could not be used: they are in vantrok.rejected, with their files, line numbers and why");
        status = machine::EXIT_SHIP_LINES_REJECTED;
    }
    return read_failed_ ? machine::EXIT_SHIP_FAILED : status;
}

} // namespace

void install_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    // A reader of standard error gone: the write fails, the shipping goes on.
    ::signal(SIGPIPE, SIG_IGN);
}

int ship_records(const Settings& settings) {
    Setup setup;
    if (!set_up(settings, true, setup)) return machine::EXIT_SHIP_FAILED;
    Shipper shipper(settings, setup);
    return shipper.run();
}

int init_database(const Settings& settings) {
    Database db(settings.conninfo);
    std::string error;
    const double start = now();
    bool said = false;
    for (double pause = FIRST_PAUSE;; pause = std::min(pause * 2, LAST_PAUSE)) {
        const Database::Outcome o = db.connect(error);
        if (o == Database::Outcome::Done) break;
        if (o == Database::Outcome::Failed) {
            say(error);
            return machine::EXIT_SHIP_FAILED;
        }
        if (!said) say("server unreachable: " + error + ", retrying");
        said = true;
        const double left = settings.retry_seconds - (now() - start);
        if (left <= 0) {
            say("server unreachable for " + std::to_string(static_cast<long>(settings.retry_seconds)) +
                " s: giving up");
            return machine::EXIT_SHIP_FAILED;
        }
        if (!pause_for(std::min(pause, left))) return 128 + stop_signal;
    }
    std::vector<std::string> created;
    if (db.init(created, error) != Database::Outcome::Done) {
        say(error);
        return machine::EXIT_SHIP_FAILED;
    }
    if (created.empty()) {
        std::printf("every table, index and view was there already: nothing changed\n");
    } else {
        for (const std::string& c : created) std::printf("created %s\n", c.c_str());
    }
    return std::fflush(stdout) == 0 ? machine::EXIT_SHIP_ALL_SENT : machine::EXIT_SHIP_FAILED;
}

int show_status(const Settings& settings) {
    Setup setup;
    if (!set_up(settings, false, setup)) return machine::EXIT_SHIP_FAILED;
    std::vector<Source> sources;
    std::string error;
    int status = machine::EXIT_SHIP_ALL_SENT;
    if (!list_sources(setup.arguments, sources, error)) {
        say(error);
        status = machine::EXIT_SHIP_FAILED;
    }
    uint64_t all_lines = 0, all_bytes = 0;
    std::set<std::string> heads;
    for (const Source& source : sources) {
        report::RecordReader reader;
        struct stat st {};
        if (!reader.open(source.path, error, &st)) {
            if (errno == ENOENT) continue;
            say(error);
            status = machine::EXIT_SHIP_FAILED;
            continue;
        }
        uint64_t offset = 0;
        const std::optional<std::string> head = read_head(reader, error);
        if (head) {
            if (!heads.insert(*head).second) continue; // the same file under another name
            if (const Position* p = setup.states[source.state].by_head(*head)) offset = p->offset;
        }
        uint64_t lines = 0, bytes = 0, fragment = 0;
        if (!reader.compressed() && static_cast<uint64_t>(st.st_size) < offset) offset = 0; // read again from 0
        error.clear();
        if (reader.skip_to(offset, error)) {
            std::vector<char> buffer(BLOCK);
            for (long got; (got = reader.read(buffer.data(), buffer.size(), error)) > 0;) {
                for (long i = 0; i < got; ++i) {
                    ++fragment;
                    if (buffer[static_cast<size_t>(i)] == '\n') ++lines, bytes += fragment, fragment = 0;
                }
            }
        }
        if (!error.empty()) {
            say(error);
            status = machine::EXIT_SHIP_FAILED;
        }
        std::string text = text::printable(source.path) + ": " + std::to_string(lines) +
                           (lines == 1 ? " line (" : " lines (") + std::to_string(bytes) + " bytes) to send";
        if (fragment) text += ", and " + std::to_string(fragment) + " bytes of a line not ended yet";
        std::printf("%s\n", text.c_str());
        all_lines += lines, all_bytes += bytes;
    }
    std::printf("in all: %" PRIu64 " lines (%" PRIu64 " bytes) to send\n", all_lines, all_bytes);
    return std::fflush(stdout) == 0 ? status : machine::EXIT_SHIP_FAILED;
}

} // namespace ship
