// SPDX-License-Identifier: GPL-2.0-or-later
// Benchmark of vantrok-report: a fleet's record files (the mix of a real line: a few per cent
// failing, failing cards tested again, a few incomplete runs, judged tests, a card not found),
// read by vantrok-report, by DuckDB (read_json, every thread, through its node package, installed
// by npm into a cache folder) and by jq computing the same per-station-day yield table (DuckDB the
// headline figures too), in the same run, over the lines as 100 files and as one: the throughput
// ratios, the peak memory of the report and of DuckDB, the report's as the lines and the units
// grow, and the time the control charts and alarms add.
//
//   bench_fleet                       the benchmark (VANTROK_BENCH_FLEET_MB, default 24 MB;
//                                     1024 for the 1 GB figure)
//   bench_fleet write DIR MB STATIONS DAYS   only the records, for tools/report_screenshot.sh
//
// The lines are those vantrok --record writes, field for field in the writer's order
// (station/record.cpp), with the unit's fields and the faults of 1.3.0; they are made here
// rather than by driving the writer, which syncs every line to the disk.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "report.h"
#include "xorshift.h"

#ifndef VANTROK_REPORT_BIN
#error "VANTROK_REPORT_BIN must name the report binary"
#endif
#ifndef VANTROK_BENCH_DIR
#error "VANTROK_BENCH_DIR must name bench/, where duckdb_fleet.mjs is"
#endif

namespace {

// DuckDB's node package (it carries DuckDB's Linux build), from the npm registry.
constexpr const char* DUCKDB_PACKAGE = "@duckdb/node-api@2.0.0-r.1";

using Rng = testing_support::Xorshift;

std::string line_name(int chip, int line) {
    return std::string("P") + "ABC"[line / 8] + std::to_string(chip) + "." + std::to_string(line % 8);
}

std::string hex6(uint32_t v) {
    char t[16];
    std::snprintf(t, sizeof t, "%06X", v & 0xFFFFFF);
    return t;
}

struct Clock {
    int day = 0; // since 2026-12-01
    int ms = 0;  // in the day
    // `plus_ms` is not carried into the next day, so the sum must stay below 86,400,000. The
    // latest start is 22:00 and the largest addition is 1,202,500 ms (two retests and a run's
    // length), which gives 22:20:02.500.
    std::string text(int plus_ms = 0) const {
        const int t = ms + plus_ms;
        char s[64];
        // December 2026 has 31 days, January 2027 goes on: enough for a bench's year in months.
        int d = day, month = 12, year = 2026;
        // The table starts at December because day 0 is 1 December. Day 31 takes off 31, moves
        // month 12 to 1 and raises the year, giving 2027-01-01.
        static constexpr int DAYS[] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30};
        for (int m = 0; d >= DAYS[m % 12]; m = (m + 1) % 12) {
            d -= DAYS[m % 12];
            month = month % 12 + 1;
            if (month == 1) ++year;
        }
        std::snprintf(s, sizeof s, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, d + 1, t / 3600000,
                      t / 60000 % 60, t / 1000 % 60, t % 1000);
        return s;
    }
};

// The opening of a line of station `host`, as the writer orders it.
std::string opening(const std::string& started, const std::string& ended, const std::string& host,
                    const std::string& serial) {
    // The text ends in a comma with the object still open, so the caller must add at least one
    // field and the closing brace. `host` needs two characters or more for the operator's number:
    // "st-07" gives "op-07".
    return R"({"event":"test","started":")" + started + R"(","ended":")" + ended + R"(","host":")" + host +
           R"(","program":"vantrok","version":"1.3.0","edition":"full","simulated":false,"serial":")" + serial +
           R"(","operator":"op-)" + host.substr(host.size() - 2) + R"(","fixture":"FX-1","location":"0000:03:00.0",)" +
           R"("base":"E000","switch":"00FF",)";
}

// A failing loopback: the failing steps and pins a fault of this kind gives, and the named fault.
std::string failing(Rng& rng) {
    // Each pin joins a line of chip 1 to the mirrored line of chip 2: pin 0 drives PA1.0 and is
    // read at PC2.7. The "correct" mask below uses the same 23 - pin.
    const int pin = rng.below(24);
    const std::string out = line_name(1, pin), in = line_name(2, 23 - pin);
    // One draw chooses the kind by cumulative limits: 40% stuck_low, 25% high_or_open, 15% short,
    // 10% intermittent, 5% slow and the rest no_fixture. A draw of 0.70 is past 0.65 but below
    // 0.80, so it gives a short.
    const double k = rng.unit();
    std::string kind, fault_lines = "\"" + out + "\",\"" + in + "\"", extra;
    // One failing step in each of 100 passes, which stuck_low and slow keep; the other kinds set
    // their own count.
    int fails = 100;
    bool one_missing = true;
    if (k < 0.40) kind = "stuck_low";
    else if (k < 0.65) kind = "high_or_open", one_missing = false, extra = in, fails = 2300;
    else if (k < 0.80) {
        kind = "short";
        // The neighbour must also lie in 0 to 23, so pin 23 is paired with 22 instead of 24.
        const int other = pin < 23 ? pin + 1 : pin - 1;
        fault_lines += ",\"" + line_name(1, other) + "\",\"" + line_name(2, 23 - other) + "\"";
        extra = ",\"wins\":\"low\"";
        fails = 200;
    } else if (k < 0.90) kind = "intermittent", fails = 1 + rng.below(9);
    else if (k < 0.95) kind = "slow";
    else kind = "no_fixture", fault_lines.clear(), one_missing = false, fails = 2400;
    std::string steps = "[";
    // Only the first 100 failing steps are listed, while failing_steps_total keeps the full count:
    // high_or_open lists 100 and reports 2300. The limit also keeps the pass numbers below within
    // 1 to 100 without repeats.
    const int listed = std::min(fails, 100);
    for (int i = 0; i < listed; ++i) {
        steps += std::string(i ? "," : "") + R"({"pass":)" + std::to_string(i % 100 + 1) + R"(,"pin":)" +
                 std::to_string(pin) + R"(,"output":")" + hex6(1u << pin) + R"(","input":")" +
                 hex6(kind == "high_or_open" ? 0xFFFFFFu : 0) + R"(","correct":")" + hex6(1u << (23 - pin)) + "\"}";
    }
    steps += "]";
    std::string pins = "[{\"pin\":" + std::to_string(pin) + ",\"output_line\":\"" + out + "\",\"input_line\":\"" + in +
                       "\",\"fails\":" + std::to_string(std::min(fails, 100)) +
                       ",\"one_missing\":" + (one_missing ? "true" : "false") + ",\"extra_ones\":[" +
                       (kind == "high_or_open" ? "\"" + in + "\"" : "") + "]}]";
    std::string fault = R"({"kind":")" + kind + R"(","lines":[)" + fault_lines + "]";
    // For a short, `extra` is a whole field that brings its own leading comma, so it can follow
    // the closed "lines" array directly.
    if (kind == "short") fault += extra;
    if (kind == "intermittent") fault += ",\"wrong_reads\":" + std::to_string(fails) + ",\"reads\":200";
    if (kind == "slow") fault += ",\"settle_ms\":1";
    fault += "}";
    // Continues the object that opening() and LOOP began, and closes it with the brace and the
    // newline that make it one JSONL record.
    return R"("ended_by":"complete","verdict":"fail","failing_steps":)" + steps + R"(,"failing_steps_total":)" +
           std::to_string(fails) + R"(,"failing_pins":)" + pins + R"(,"faults":[)" + fault +
           R"(],"diagnostic_steps":)" + std::to_string(24 + (one_missing ? 1 : 0)) + "}\n";
}

// Goes between opening() and the outcome. It ends in a comma, so PASSED, failing() or another
// outcome must follow.
constexpr const char* LOOP = R"("test":"loopback","key":"1","steps":2400,"duration":1,)";
constexpr const char* PASSED =
    R"("ended_by":"complete","verdict":"pass","failing_steps":[],"failing_steps_total":0,"failing_pins":[],)"
    R"("faults":[],"diagnostic_steps":0})"
    "\n";

// `lines` counts every record and `runs` only the loopbacks that ended in pass or fail. `units`
// counts the serials issued, so a retest adds a run but no unit.
struct Written {
    uint64_t bytes = 0, lines = 0, units = 0, runs = 0;
};

// Writes the fleet's records into DIR/st-NN.jsonl, day by day, until about `bytes`.
Written write_fleet(const std::string& dir, uint64_t bytes, int stations, int days) {
    std::filesystem::create_directories(dir);
    std::vector<FILE*> files;
    for (int s = 0; s < stations; ++s) {
        char name[32];
        std::snprintf(name, sizeof name, "/st-%02d.jsonl", s + 1);
        files.push_back(std::fopen((dir + name).c_str(), "w"));
        if (!files.back()) {
            std::perror((dir + name).c_str());
            std::exit(2);
        }
    }
    Rng rng;
    Written w;
    // Runs a station-day holds for the bytes asked: a line is some 800 bytes on average.
    const uint64_t per_day = std::max<uint64_t>(1, bytes / 800 / static_cast<uint64_t>(stations * days));
    uint64_t serial = 0;
    for (int d = 0; d < days && w.bytes < bytes; ++d) {
        for (int s = 0; s < stations; ++s) {
            const std::string host = bench::format("st-%02d", s + 1);
            Clock c{d, 6 * 3600000};
            const int step = static_cast<int>(std::max<uint64_t>(1, 14ull * 3600000 / per_day / 2));
            for (uint64_t r = 0; r < per_day; ++r) {
                c.ms += step + rng.below(step);
                if (c.ms > 22 * 3600000) c.ms = 22 * 3600000;
                std::string line;
                const double k = rng.unit();
                if (k < 0.001) {
                    line = R"({"event":"card_missing","time":")" + c.text() + R"(","host":")" + host +
                           R"(","program":"vantrok","version":"1.3.0","edition":"full","simulated":false,)"
                           R"("serial":null,"operator":null,"fixture":null,"bios_function":"B102","bios_status":"86",)"
                           R"("location":null})"
                           "\n";
                } else if (k < 0.02) {
                    const bool verdict = rng.unit() < 0.5;
                    line = opening(c.text(), c.text(9000), host, bench::format("TV%08" PRIu64, serial)) +
                           R"("test":"output","key":"2","steps":48,"duration":64,"ended_by":"esc","verdict":")" +
                           (verdict ? "pass" : "operator") + "\"}\n";
                } else if (k < 0.0215) {
                    // A run that never ended: the journal's line, with no end, verdict or steps.
                    line = R"({"event":"test","started":")" + c.text() + R"(","host":")" + host +
                           R"(","program":"vantrok","version":"1.3.0","edition":"full","simulated":false,)"
                           R"("serial":")" +
                           bench::format("TV%08" PRIu64, ++serial) + R"(","operator":"op-)" +
                           host.substr(host.size() - 2) + R"(","fixture":"FX-1","test":"loopback","key":"1",)" +
                           R"("ended_by":"lost"})" + "\n";
                    ++w.units;
                } else if (k < 0.03) {
                    line = opening(c.text(), c.text(800), host, bench::format("TV%08" PRIu64, ++serial)) + LOOP +
                           R"("ended_by":"esc","verdict":"incomplete","failing_steps":[],"failing_steps_total":0,)"
                           R"("failing_pins":[]})"
                           "\n";
                    ++w.units;
                } else {
                    // A new unit; a failing one is tested again until it passes, at most three times.
                    const std::string sn = bench::format("TV%08" PRIu64, ++serial);
                    ++w.units;
                    for (int attempt = 0, plus = 0; attempt < 3; ++attempt, plus += 600000) {
                        const bool fails = rng.unit() < (attempt == 0 ? 0.035 : 0.3);
                        line += opening(c.text(plus), c.text(plus + 2500), host, sn) + LOOP +
                                (fails ? failing(rng) : std::string(PASSED));
                        ++w.runs;
                        ++w.lines;
                        if (!fails) break;
                    }
                    --w.lines;
                }
                ++w.lines;
                w.bytes += line.size();
                std::fwrite(line.data(), 1, line.size(), files[static_cast<size_t>(s)]);
            }
        }
    }
    for (FILE* f : files) std::fclose(f);
    return w;
}

struct Child {
    double seconds = 0;
    long max_rss_kb = 0;
    int status = -1;
    std::string out;
};

// Runs `argv` with standard output to a file; its wall time and peak resident memory.
Child run(const std::vector<std::string>& argv) {
    // mkstemp() writes the chosen name over the X's, so this must be a writable array; the same
    // path is unlinked at the end.
    char path[] = "/tmp/vantrok-bench-fleet-out-XXXXXX";
    const int fd = ::mkstemp(path);
    const uint64_t t0 = bench::monotonic_ns();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fd, STDOUT_FILENO);
        std::vector<char*> args;
        // The pointers borrow the strings of `argv`, which live until exec replaces the process.
        // execvp() needs the null pointer after them to find the end.
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Child c;
    // Taken once the child has ended and before its output is read back, so the time covers
    // starting and running it but not the reading.
    c.seconds = static_cast<double>(bench::monotonic_ns() - t0) / 1e9;
    // wait4() reports on this child, so the peak of an earlier run cannot show up here. Linux
    // gives the value in KiB.
    c.max_rss_kb = usage.ru_maxrss;
    // A death by signal becomes 128 plus its number, as in a shell: signal 9 gives 137. A program
    // that could not be started gives 127.
    c.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FILE* f = ::fdopen(fd, "r");
    // The child wrote through a duplicate of this descriptor, which shares its file offset.
    // Without the rewind, reading would begin at the end and find nothing.
    std::rewind(f);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) c.out.append(buf, n);
    std::fclose(f);
    ::unlink(path);
    return c;
}

std::vector<std::string> files_of(const std::string& dir) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path().string());
    // Directory order is unspecified. Sorting gives the memory test a fixed first half of the
    // stations.
    std::sort(files.begin(), files.end());
    return files;
}

// The per-station-day table as "station day runs passed" lines, sorted, from either tool's JSON
// (the report's station_days; jq's object of "station day" keys).
std::string table(const std::string& json_text, bool from_jq) {
    // jq's object has keys only for station-days with a counted run, so the report's rows with no
    // runs are dropped before comparing. Its key already holds "station day", which gives both
    // sides the same four columns.
    const std::string script =
        from_jq ? "to_entries[] | \"\\(.key) \\(.value.runs) \\(.value.passed)\""
                : ".station_days[] | select(.runs > 0) | \"\\(.station) \\(.day) \\(.runs) \\(.passed)\"";
    char path[] = "/tmp/vantrok-bench-fleet-json-XXXXXX";
    const int fd = ::mkstemp(path);
    if (::write(fd, json_text.data(), json_text.size()) != static_cast<ssize_t>(json_text.size())) std::exit(2);
    ::close(fd);
    Child c = run({"jq", "-r", script, path});
    ::unlink(path);
    std::vector<std::string> rows;
    size_t at = 0;
    for (size_t nl; (nl = c.out.find('\n', at)) != std::string::npos; at = nl + 1)
        rows.push_back(c.out.substr(at, nl - at));
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const std::string& r : rows) out += r + "\n";
    return out;
}

// Every byte of the files read once, so that they are in the page cache.
void warm_up(const std::vector<std::string>& files) {
    for (const std::string& f : files) {
        FILE* in = std::fopen(f.c_str(), "r");
        char buf[1 << 16];
        while (in && std::fread(buf, 1, sizeof buf, in) > 0) {
        }
        if (in) std::fclose(in);
    }
}

std::string read_text(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

std::string sorted_lines(const std::string& text) {
    std::vector<std::string> rows;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        rows.push_back(text.substr(at, nl - at));
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const std::string& r : rows) out += r + "\n";
    return out;
}

// The headline figures, by name, from the report's JSON or from DuckDB's "key value" lines.
constexpr const char* HEADLINE[] = {"runs",        "passed",      "incomplete", "units",       "first_pass_yield",
                                    "final_yield", "retest_rate", "test_lines", "card_missing"};
using Headline = std::map<std::string, double>;

Headline report_headline(const std::string& json) {
    Headline out;
    for (const char* key : HEADLINE) {
        const std::string k = std::string("\"") + key + "\":";
        const size_t at = json.find(k);
        if (at != std::string::npos) out[key] = std::strtod(json.c_str() + at + k.size(), nullptr);
    }
    return out;
}

Headline duckdb_headline(const std::string& text) {
    Headline out;
    std::istringstream in(text);
    std::string key;
    for (double value; in >> key >> value;) out[key] = value;
    return out;
}

// The figures that differ, as "key report/duckdb"; none when all agree (the report writes a
// fraction to ten digits, so they agree to 1e-9).
std::string headline_differences(const Headline& report, const Headline& duck) {
    std::string out;
    for (const char* key : HEADLINE) {
        const auto r = report.find(key), d = duck.find(key);
        if (r != report.end() && d != duck.end() && std::fabs(r->second - d->second) <= 1e-9) continue;
        out +=
            bench::format(" %s %g/%g", key, r == report.end() ? -1.0 : r->second, d == duck.end() ? -1.0 : d->second);
    }
    return out;
}

// The DuckDB package in the bench's cache folder (VANTROK_BENCH_DUCKDB, else
// ~/.cache/vantrok/bench-duckdb), installed there by npm the first time: the folder, or nothing
// and why where node or npm is missing or the install fails.
std::optional<std::string> duckdb_modules(std::string& why) {
    const char* set = std::getenv("VANTROK_BENCH_DUCKDB");
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::string folder = set     ? set
                               : cache ? std::string(cache) + "/vantrok/bench-duckdb"
                               : home  ? std::string(home) + "/.cache/vantrok/bench-duckdb"
                                       : std::string();
    if (folder.empty()) return why = "no cache folder (neither HOME nor VANTROK_BENCH_DUCKDB is set)", std::nullopt;
    if (std::filesystem::exists(folder + "/node_modules/@duckdb/node-api/package.json")) return folder;
    if (std::system("command -v node >/dev/null && command -v npm >/dev/null") != 0) {
        return why = "node and npm are needed (Debian's nodejs and npm)", std::nullopt;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    bench::note("installing DuckDB (%s) into %s", DUCKDB_PACKAGE, folder.c_str());
    const Child npm =
        run({"npm", "install", "--prefix", folder, "--no-audit", "--no-fund", "--loglevel=error", DUCKDB_PACKAGE});
    if (npm.status != 0 || !std::filesystem::exists(folder + "/node_modules/@duckdb/node-api/package.json")) {
        return why = bench::format("npm install %s into %s ended %d", DUCKDB_PACKAGE, folder.c_str(), npm.status),
               std::nullopt;
    }
    return folder;
}

// A plain text search, not a parse: it takes the first `"key":` at any depth, with no space before
// the colon. A missing key gives 0, the same as a real zero.
uint64_t json_number(const std::string& json, const char* key) {
    const std::string k = std::string("\"") + key + "\":";
    const size_t at = json.find(k);
    return at == std::string::npos ? 0 : std::strtoull(json.c_str() + at + k.size(), nullptr, 10);
}

// The processors this process may run on, as taskset leaves them: the report's threads.
unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0 ? static_cast<unsigned>(CPU_COUNT(&set))
                                                                                : 1u;
}

// The best of three readings of `path` on `threads` threads, each taking 8 MiB ranges in turn,
// pread into a buffer of its own 256 KiB at a time and its newlines counted: seconds.
double read_bound(const std::string& path, unsigned threads) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return 1e9;
    const uint64_t size = static_cast<uint64_t>(st.st_size), range = uint64_t{8} << 20;
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        std::atomic<uint64_t> next{0}, newlines{0};
        const uint64_t t0 = bench::monotonic_ns();
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                std::vector<char> buffer(256 << 10);
                uint64_t mine = 0;
                for (uint64_t at = next.fetch_add(range); at < size; at = next.fetch_add(range)) {
                    for (uint64_t end = std::min(size, at + range); at < end;) {
                        const ssize_t got = ::pread(fd, buffer.data(), std::min<uint64_t>(buffer.size(), end - at),
                                                    static_cast<off_t>(at));
                        if (got <= 0) break;
                        for (const char* p = buffer.data();
                             (p = static_cast<const char*>(
                                  std::memchr(p, '\n', static_cast<size_t>(buffer.data() + got - p))));
                             ++p)
                            ++mine;
                        at += static_cast<uint64_t>(got);
                    }
                }
                newlines += mine;
            });
        }
        for (std::thread& w : workers) w.join();
        best = std::min(best, static_cast<double>(bench::monotonic_ns() - t0) / 1e9);
        if (newlines == 0) best = 1e9;
    }
    ::close(fd);
    return best;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "write") == 0) {
        const Written w =
            write_fleet(argv[2], std::strtoull(argv[3], nullptr, 10) << 20, std::atoi(argv[4]), std::atoi(argv[5]));
        std::printf("%" PRIu64 " lines, %" PRIu64 " bytes, %" PRIu64 " units\n", w.lines, w.bytes, w.units);
        return 0;
    }
    const char* mb_text = std::getenv("VANTROK_BENCH_FLEET_MB");
    const uint64_t mb = mb_text ? std::strtoull(mb_text, nullptr, 10) : 24;
    char dir_template[] = "/tmp/vantrok-bench-fleet-XXXXXX";
    const std::string dir = ::mkdtemp(dir_template);
    const int stations = 100;
    const unsigned processors = usable_processors();
    bench::heading("vantrok-report over a fleet's records, beside jq and DuckDB (%" PRIu64
                   " MB; VANTROK_BENCH_FLEET_MB sets it), on %u processors (taskset -c 0,1 for two)",
                   mb, processors);
    const Written w = write_fleet(dir + "/all", mb << 20, stations, 28);
    bench::note("%d stations, %" PRIu64 " lines (%" PRIu64 " loopback runs), %.0f MB, %" PRIu64 " units", stations,
                w.lines, w.runs, static_cast<double>(w.bytes) / 1e6, w.units);
    const std::vector<std::string> files = files_of(dir + "/all");
    // Every tool reads the files from the page cache: a first reading brings them in.
    warm_up(files);

    // The same lines as one file, station after station.
    const std::string one = dir + "/one/fleet.jsonl";
    std::filesystem::create_directories(dir + "/one");
    {
        std::ofstream out(one, std::ios::binary);
        for (const std::string& f : files) out << std::ifstream(f, std::ios::binary).rdbuf();
        if (!out.flush()) return 2;
    }
    warm_up({one});
    const double mb_read = static_cast<double>(w.bytes) / 1e6;

    // Days in UTC, as jq and DuckDB take them from the times.
    std::vector<std::string> report_args = {VANTROK_REPORT_BIN, "--utc", "--json"};
    report_args.insert(report_args.end(), files.begin(), files.end());
    const std::vector<std::string> report_one_args = {VANTROK_REPORT_BIN, "--utc", "--json", one};
    // The first run of each: the output and the peak memory; the times are the best of five below.
    const Child report = run(report_args);
    const Child report_one = run(report_one_args);
    std::vector<std::string> jq_args = {
        "jq", "-n", "-c",
        "reduce (inputs | select(.event == \"test\" and .test == \"loopback\" and (.verdict == \"pass\" or "
        ".verdict == \"fail\") and ((.faults // []) | length == 1 and .[0].kind == \"no_fixture\" | not))) as $r "
        "({}; ($r.host + \" \" + $r.started[0:10]) as $k | .[$k].runs += 1 | "
        ".[$k].passed += (if $r.verdict == \"pass\" then 1 else 0 end))"};
    jq_args.insert(jq_args.end(), files.begin(), files.end());
    const Child jq = run(jq_args);
    if (report.status != 0 || report_one.status != 0 || jq.status != 0) {
        std::fprintf(stderr, "bench: vantrok-report ended %d and %d, jq %d\n", report.status, report_one.status,
                     jq.status);
        return 2;
    }
    const std::string report_table = table(report.out, false);
    const bool same = report_table == table(jq.out, true) && report_table == table(report_one.out, false);
    bench::figure("per-station-day yield table, vantrok-report against jq, and on one file against 100",
                  same ? "identical" : "DIFFERENT", "identical", same);

    // DuckDB over the same lines, as one file and as 100, and the report, in turn: five rounds,
    // the best of each (the machine is shared, and its load changes from second to second).
    std::string why;
    const std::optional<std::string> modules = duckdb_modules(why);
    if (!modules) bench::note("DuckDB skipped: %s", why.c_str());
    struct Layout {
        const char* name;
        std::vector<std::string> report_args, duck_args;
        const Child* first = nullptr; // the report's first run
        double report_seconds = 1e9, duck_seconds = 1e9;
        Child duck; // DuckDB's first run
        std::string results;
    };
    std::vector<Layout> layouts(2);
    for (size_t k = 0; k < layouts.size(); ++k) {
        Layout& l = layouts[k];
        const bool many = k == 1;
        l.name = many ? "100 files" : "one file";
        l.report_args = many ? report_args : report_one_args;
        l.first = many ? &report : &report_one;
        l.results = dir + (many ? "/duckdb-many" : "/duckdb-one");
        if (modules) l.duck_args = {"node", VANTROK_BENCH_DIR "/duckdb_fleet.mjs", *modules, l.results};
        const std::vector<std::string> inputs = many ? files : std::vector<std::string>{one};
        if (modules) l.duck_args.insert(l.duck_args.end(), inputs.begin(), inputs.end());
    }
    for (int round = 0; round < 5; ++round) {
        for (Layout& l : layouts) {
            l.report_seconds = std::min(l.report_seconds, round == 0 ? l.first->seconds : run(l.report_args).seconds);
            if (!modules || (round > 0 && l.duck.status != 0)) continue;
            Child duck = run(l.duck_args);
            if (round == 0) l.duck = duck;
            if (duck.status == 0)
                l.duck_seconds = std::min(l.duck_seconds, std::strtod(duck.out.c_str(), nullptr) / 1000);
        }
    }
    const double best_many = layouts[1].report_seconds, best_one = layouts[0].report_seconds;
    bench::note("vantrok-report %.3f s (%.2f GB/s) on 100 files, %.3f s (%.2f GB/s) on one; jq %.2f s (%.0f MB/s)",
                best_many, mb_read / 1000 / best_many, best_one, mb_read / 1000 / best_one, jq.seconds,
                mb_read / jq.seconds);
    const double ratio = jq.seconds / best_many;
    bench::figure("throughput, vantrok-report / jq", bench::format("%.0fx", ratio), ">= 30x", ratio >= 30);

    // The machine's own bound: the file's bytes from the page cache into each thread's buffer and
    // its newlines found, on every processor, as the report reads a file.
    const double bound = read_bound(one, processors);
    bench::note("the machine's bound: the file read from the page cache and its newlines found on %u threads, "
                "%.3f s (%.1f GB/s); vantrok-report on one file at %.0f%% of it",
                processors, bound, mb_read / 1000 / bound, 100 * bound / best_one);

    if (modules) {
        const Child idle = run({"node", VANTROK_BENCH_DIR "/duckdb_fleet.mjs", *modules, "idle"});
        const Headline headline = report_headline(report.out);
        for (const Layout& l : layouts) {
            if (l.duck.status != 0 || idle.status != 0) {
                bench::figure(bench::format("DuckDB on %s", l.name), bench::format("ended %d", l.duck.status),
                              "a result", false);
                continue;
            }
            const bool same_table = report_table == sorted_lines(read_text(l.results + ".table"));
            const std::string differences =
                headline_differences(headline, duckdb_headline(read_text(l.results + ".headline")));
            bench::figure(bench::format("yield table and headline, report against DuckDB, %s", l.name),
                          !same_table           ? "TABLE DIFFERENT"
                          : differences.empty() ? "identical"
                                                : "DIFFERENT",
                          "identical", same_table && differences.empty());
            if (!differences.empty()) bench::note("headline figures, report/DuckDB:%s", differences.c_str());
            const long duck_kb = l.duck.max_rss_kb - idle.max_rss_kb;
            bench::note("%s: vantrok-report %.3f s, %ld KiB peak RSS; DuckDB %.3f s from opening its database "
                        "(%.3f s with node's start-up), %ld KiB peak RSS of which node and an idle database %ld KiB",
                        l.name, l.report_seconds, l.first->max_rss_kb, l.duck_seconds, l.duck.seconds,
                        l.duck.max_rss_kb, idle.max_rss_kb);
            const double speed = l.duck_seconds / l.report_seconds;
            bench::figure(bench::format("throughput, vantrok-report / DuckDB, %s", l.name),
                          bench::format("%.2fx", speed), ">= 1.5x", speed >= 1.5);
            const double memory = static_cast<double>(l.first->max_rss_kb) / static_cast<double>(duck_kb);
            bench::figure(bench::format("peak RSS, vantrok-report / DuckDB's own, %s", l.name),
                          bench::format("%.2fx", memory), "<= 0.5x", memory <= 0.5);
        }
    }

    // The control charts and alarms: every station's chart, a target and the alarm's judgement,
    // against the plain summary, which draws none (the units' first days are counted in the pass
    // over the units that both make); the best of nine each, taken in turn.
    std::vector<std::string> plain = {VANTROK_REPORT_BIN};
    plain.insert(plain.end(), files.begin(), files.end());
    std::vector<std::string> charted = {VANTROK_REPORT_BIN, "--alarm", "--chart-stations", "--target", "0.95"};
    charted.insert(charted.end(), files.begin(), files.end());
    double plain_seconds = 1e9, charted_seconds = 1e9;
    for (int i = 0; i < 9; ++i) {
        plain_seconds = std::min(plain_seconds, run(plain).seconds);
        const Child c = run(charted);
        if (c.status != 0 && c.status != 4) {
            std::fprintf(stderr, "bench: vantrok-report --alarm ended %d\n", c.status);
            return 2;
        }
        charted_seconds = std::min(charted_seconds, c.seconds);
    }
    bench::note("the summary %.3f s; with --alarm --chart-stations --target %.3f s", plain_seconds, charted_seconds);
    const double added = charted_seconds / plain_seconds - 1;
    bench::figure("time the control charts and alarms add", bench::format("%+.1f%%", added * 100), "<= 10%",
                  added <= 0.10);

    // Memory: the same lines read twice (twice the lines, the same units and station-days), and
    // half the stations (half the units). A file is read once however often it is named, so the
    // second reading is of a copy.
    std::filesystem::copy(dir + "/all", dir + "/again");
    std::vector<std::string> twice = report_args;
    for (const std::string& f : files_of(dir + "/again")) twice.push_back(f);
    const Child doubled = run(twice);
    std::vector<std::string> half = {VANTROK_REPORT_BIN, "--utc", "--json"};
    half.insert(half.end(), files.begin(), files.begin() + static_cast<long>(files.size() / 2));
    const Child halved = run(half);
    const uint64_t units = json_number(report.out, "units");
    const uint64_t half_units = json_number(halved.out, "units");
    bench::note("peak RSS: %ld KiB for %" PRIu64 " lines, %ld KiB for the same read twice (%" PRIu64
                " lines), %ld KiB for half the stations",
                report.max_rss_kb, json_number(report.out, "lines"), doubled.max_rss_kb,
                json_number(doubled.out, "lines"), halved.max_rss_kb);
    const double growth = static_cast<double>(doubled.max_rss_kb) / static_cast<double>(report.max_rss_kb);
    bench::figure("peak RSS, twice the lines of the same units", bench::format("%.2fx", growth), "<= 1.10x",
                  growth <= 1.10);
    const double per_unit = units > half_units ? static_cast<double>(report.max_rss_kb - halved.max_rss_kb) * 1024.0 /
                                                     static_cast<double>(units - half_units)
                                               : 0.0;
    bench::figure("peak RSS per unit (from half the stations to all)", bench::format("%.0f bytes", per_unit),
                  "<= 1024 bytes", per_unit <= 1024);
    std::filesystem::remove_all(dir);
    return bench::summary();
}
