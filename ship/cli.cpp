// SPDX-License-Identifier: GPL-2.0-or-later
// The command line (getopt_long): each option once, the modes apart, the values checked.
#include "cli.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "exit_status.h"
#include "shipper.h"
#include "toolkit.h"
#include "utf8.h"

#ifndef VANTROK_VERSION
#error "VANTROK_VERSION must carry the project's version"
#endif

namespace ship {
namespace {

// Turns the argument list into one Settings and hands it to init_database, show_status or
// ship_records, whose result run returns. run first takes the options one by one, checking each
// value by itself; the combinations are checked after the last option, since an option may stand
// before or after the one it clashes with. The set `given` records which options appeared, as a
// default in Settings cannot tell that. Refusals go through usage_error, so none of the three
// modes starts before the whole line has passed. -h and -V end the reading at once.
constexpr const char* NAME = "vantrok-ship";
constexpr const char* USAGE =
    "usage: vantrok-ship [--db URL] [--state DIR] [--follow] [--retry SECONDS] [--batch LINES]\n"
    "                    [--station NAME] FILE|DIR ...\n"
    "       vantrok-ship --status [--state DIR] FILE|DIR ...\n"
    "       vantrok-ship --init [--db URL | URL] [--retry SECONDS] | --help | --version\n";
constexpr const char* HELP = "\nDelivers vantrok's record files (JSON Lines, rotated by logrotate, .gz read too) into\n"
                             "PostgreSQL, each line once: a folder's record files as vantrok-report finds them, a\n"
                             "file with its rotated copies. Lines that cannot be used go to vantrok.rejected.\n"
                             "\n"
                             "      --db URL         the database: a libpq URL or key=value string (without it,\n"
                             "                       PGHOST, PGDATABASE, PGUSER... as libpq reads them)\n"
                             "      --init           make the tables, indexes and views (again: nothing changes)\n"
                             "      --status         show the lines and bytes still to send per file\n"
                             "      --follow         keep shipping the lines as they are appended\n"
                             "      --state DIR      keep the positions in DIR (default: beside each record)\n"
                             "      --retry SECONDS  without --follow: wait so long for a server that is down\n"
                             "                       (default 60)\n"
                             "      --batch LINES    lines per transaction (default 5000)\n"
                             "      --station NAME   the station whose lost runs the journals beside the\n"
                             "                       records give up first (default: the host name)\n"
                             "  -h, --help           show this help\n"
                             "  -V, --version        show the version\n"
                             "\n"
                             "Exit status: 0 every line sent, 1 some of them rejected, 2 bad usage, a server not\n"
                             "reached or a file not read (with a message), 128+N ended by signal N (SIGTERM, SIGINT)\n"
                             "after the batch in flight.\n"
                             "More: man vantrok-ship\n";

// Numbered from 256, above every one-byte character code, so that a long option cannot be taken
// for 'h', 'V' or getopt's own ':' and '?' in the one switch.
enum Code { CODE_DB = 256, CODE_INIT, CODE_STATUS, CODE_FOLLOW, CODE_STATE, CODE_RETRY, CODE_BATCH, CODE_STATION };

// The message may quote an argument holding arbitrary bytes, so it goes through text::printable
// first. The status is returned so that a check can end run with `return usage_error(...)`.
int usage_error(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n%s", NAME, text::printable(message).c_str(), USAGE);
    return machine::EXIT_SHIP_FAILED;
}

// The flush is part of the check: stdout is buffered, and a full disk may show only when the bytes
// leave the buffer. -h and -V then give the failure status.
bool write_out(const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

} // namespace

int run(int argc, char** argv) {
    install_stop_signals();
    static const option LONG[] = {
        {"db", required_argument, nullptr, CODE_DB},
        {"init", no_argument, nullptr, CODE_INIT},
        {"status", no_argument, nullptr, CODE_STATUS},
        {"follow", no_argument, nullptr, CODE_FOLLOW},
        {"state", required_argument, nullptr, CODE_STATE},
        {"retry", required_argument, nullptr, CODE_RETRY},
        {"batch", required_argument, nullptr, CODE_BATCH},
        {"station", required_argument, nullptr, CODE_STATION},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    Settings settings;
    bool init = false, status = false;
    std::set<int> given;
    // getopt_long prints nothing itself, as usage_error does that; optind at 1 starts the scan at
    // the first argument.
    opterr = 0;
    optind = 1;
    const auto named = [&](int code) { return toolkit::option_name(LONG, code); };
    for (;;) {
        // The ':' at the head of the short options makes a missing argument come back as ':'
        // instead of '?', which tells it from an unknown option.
        const int c = getopt_long(argc, argv, ":hV", LONG, nullptr);
        if (c == -1) break;
        if (c == ':' || c == '?') return usage_error(toolkit::getopt_error(c, LONG, argv));
        // insert gives false for a code already in the set: --db A --db B stops at the second
        // --db, where B would otherwise replace A without a word.
        if (!given.insert(c).second) return usage_error("option '" + named(c) + "' given twice");
        unsigned long n = 0;
        switch (c) {
        case CODE_DB: settings.conninfo = optarg; break;
        case CODE_INIT: init = true; break;
        case CODE_STATUS: status = true; break;
        case CODE_FOLLOW: settings.follow = true; break;
        case CODE_STATE:
            // An unset shell variable, as in --state "$DIR", arrives as an empty argument and is
            // refused here.
            if (!*optarg) return usage_error("--state needs a folder");
            settings.state_dir = optarg;
            break;
        case CODE_RETRY:
            if (!toolkit::parse_count(optarg, 0, 86400, n))
                return usage_error(std::string("--retry '") + optarg + "' is not 0 to 86400 seconds");
            settings.retry_seconds = static_cast<double>(n);
            break;
        case CODE_BATCH:
            if (!toolkit::parse_count(optarg, 1, 1000000, n))
                return usage_error(std::string("--batch '") + optarg + "' is not 1 to 1000000 lines");
            settings.batch_lines = n;
            break;
        case CODE_STATION:
            if (!*optarg) return usage_error("--station needs a name");
            settings.station = optarg;
            break;
        case 'h': return write_out(std::string(USAGE) + HELP) ? machine::EXIT_SHIP_ALL_SENT : machine::EXIT_SHIP_FAILED;
        case 'V':
            return write_out(std::string(NAME) + " " + VANTROK_VERSION + "\n") ? machine::EXIT_SHIP_ALL_SENT
                                                                               : machine::EXIT_SHIP_FAILED;
        }
    }
    // GNU getopt_long has moved the operands behind the options by now (unless POSIXLY_CORRECT is
    // set), so FILE --follow works like --follow FILE.
    settings.paths.assign(argv + optind, argv + argc);
    if (init && status) return usage_error("--init and --status do not go together");
    if (init) {
        // `--init URL` as well as `--init --db URL`: the one argument is the database.
        if (settings.paths.size() == 1 && !given.count(CODE_DB)) {
            settings.conninfo = settings.paths.front();
            settings.paths.clear();
        }
        // With --db given as well, the lone argument was left in paths, so --init --db URL1 URL2
        // ends here.
        if (!settings.paths.empty())
            return usage_error("--init ships nothing: no file or folder goes with it (the database is --db URL)");
        // --status is ruled out above, so these four are what remains beside --db and --retry.
        // Asking `given` also catches a --batch 5000 that equals the default.
        for (int c : {CODE_STATE, CODE_FOLLOW, CODE_BATCH, CODE_STATION}) {
            if (given.count(c)) return usage_error("--init takes only --db and --retry");
        }
        return init_database(settings);
    }
    if (settings.paths.empty()) return usage_error("no record file or folder named");
    // Only an argument that is exactly - counts as standard input; a file of that name can be
    // given as ./-.
    for (const std::string& p : settings.paths) {
        if (p == "-") return usage_error("standard input cannot be shipped: it keeps no position");
        if (p.empty()) return usage_error("an empty file name");
    }
    if (status) {
        for (int c : {CODE_DB, CODE_FOLLOW, CODE_BATCH, CODE_RETRY, CODE_STATION}) {
            if (given.count(c))
                return usage_error("--status reads the files and their positions alone: it takes only --state");
        }
        return show_status(settings);
    }
    if (settings.follow && given.count(CODE_RETRY))
        return usage_error("--follow waits for the server as long as it takes: no --retry");
    return ship_records(settings);
}

} // namespace ship
