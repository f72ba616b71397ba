// SPDX-License-Identifier: GPL-2.0-or-later
// Benchmark of vantrok-ship: a fleet's records (bench_fleet's lines, as the stations write them)
// shipped into a local PostgreSQL that the benchmark starts (tests/support/postgres.sh, fsync on),
// beside PostgreSQL's own COPY of the same rows into the same table in the same run: the limit a
// shipper that checks every line and stores each once can come near.
//
//   bench_ship          VANTROK_BENCH_SHIP_MB of records (default 64; 1024 for the 1 GB figure)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "report.h"

#ifndef VANTROK_SHIP_BIN
#error "VANTROK_SHIP_BIN must name the shipper"
#endif
#ifndef VANTROK_FLEET_BIN
#error "VANTROK_FLEET_BIN must name bench_fleet"
#endif
#ifndef VANTROK_POSTGRES_SH
#error "VANTROK_POSTGRES_SH must name the tests' PostgreSQL harness"
#endif

namespace {

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command; its status, its wall time in `seconds`, its standard output in `out`.
int shell(const std::string& command, double* seconds = nullptr, std::string* out = nullptr) {
    const uint64_t t0 = bench::monotonic_ns();
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return 127;
    char buf[4096];
    size_t n;
    std::string text;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    const int status = ::pclose(p);
    if (seconds) *seconds = static_cast<double>(bench::monotonic_ns() - t0) / 1e9;
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

} // namespace

int main() {
    const char* mb_text = std::getenv("VANTROK_BENCH_SHIP_MB");
    const uint64_t mb = mb_text ? std::strtoull(mb_text, nullptr, 10) : 64;
    bench::heading("vantrok-ship into PostgreSQL, beside COPY of the same rows (%" PRIu64
                   " MB; VANTROK_BENCH_SHIP_MB sets it)",
                   mb);
    if (shell("ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1") != 0) {
        bench::note("skipped: PostgreSQL's server binaries are not installed (Debian: postgresql)");
        return 0;
    }
    char dir_template[] = "/tmp/vantrok-bench-ship-XXXXXX";
    const std::string dir = ::mkdtemp(dir_template);
    ::chmod(dir.c_str(), 0755); // the server runs as nobody when the benchmark runs as root
    const std::string records = dir + "/records", server = dir + "/server";
    std::string written;
    if (shell(std::string(VANTROK_FLEET_BIN) + " write " + quoted(records) + " " + std::to_string(mb) + " 100 28",
              nullptr, &written) != 0) {
        std::fprintf(stderr, "bench: bench_fleet write failed\n");
        return 2;
    }
    bench::note("100 stations: %s", written.substr(0, written.find('\n')).c_str());
    // The server as it comes, fsync on, with room for the whole load's WAL between checkpoints.
    std::string url;
    if (shell("PG_OPTIONS='-c max_wal_size=16GB -c checkpoint_timeout=1h' bash " + quoted(VANTROK_POSTGRES_SH) +
                  " start " + quoted(server),
              nullptr, &url) != 0) {
        std::fprintf(stderr, "bench: the server would not start\n");
        return 2;
    }
    url.erase(url.find_last_not_of('\n') + 1);
    const std::string base = url.substr(0, url.find("///") + 3);
    const std::string query = url.substr(url.find('?'));
    const auto db = [&](const char* name) { return base + name + query; };
    const auto psql = [&](const std::string& database, const std::string& sql, double* seconds = nullptr,
                          std::string* out = nullptr) {
        return shell("psql -X -Atq -v ON_ERROR_STOP=1 " + quoted(database) + " -c " + quoted(sql), seconds, out);
    };
    int failed = 0;
    for (const char* name : {"shipped", "copied"}) {
        failed |= psql(url, std::string("CREATE DATABASE ") + name);
        failed |= shell(std::string(VANTROK_SHIP_BIN) + " --init --db " + quoted(db(name)) + " >/dev/null");
    }
    double ship_s = 0, copy_s = 0;
    const int shipped =
        shell(std::string(VANTROK_SHIP_BIN) + " --db " + quoted(db("shipped")) + " " + quoted(records), &ship_s);
    std::string rows;
    failed |= psql(db("shipped"), "SELECT count(*) FROM vantrok.runs", nullptr, &rows);
    const uint64_t lines = std::strtoull(rows.c_str(), nullptr, 10);
    // The same rows as COPY's text, then COPY of them into the same table, indexes and all.
    const std::string dump = dir + "/rows.copy";
    failed |= psql(db("shipped"), "\\copy vantrok.runs TO " + quoted(dump));
    failed |= psql(db("copied"), "\\copy vantrok.runs FROM " + quoted(dump), &copy_s);
    std::string copied;
    failed |= psql(db("copied"), "SELECT count(*) FROM vantrok.runs", nullptr, &copied);
    shell("bash " + quoted(VANTROK_POSTGRES_SH) + " stop " + quoted(server));
    shell("rm -rf " + quoted(dir));
    if (failed || shipped != 0 || copied != rows) {
        std::fprintf(stderr, "bench: the shipper ended %d; %s rows shipped, %s copied\n", shipped, rows.c_str(),
                     copied.c_str());
        return 2;
    }
    const double ship_rate = static_cast<double>(lines) / ship_s, copy_rate = static_cast<double>(lines) / copy_s;
    bench::note("vantrok-ship %.1f s (%.0f lines/s), COPY %.1f s (%.0f lines/s), %" PRIu64 " lines", ship_s, ship_rate,
                copy_s, copy_rate, lines);
    bench::figure("lines/s, vantrok-ship / COPY of the same rows", bench::format("%.2f", ship_rate / copy_rate),
                  ">= 0.5", ship_rate / copy_rate >= 0.5);
    return bench::summary();
}
