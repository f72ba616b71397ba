// SPDX-License-Identifier: GPL-2.0-or-later
// The command line (getopt_long), the options' checks, and the outputs written whole.
#include "cli.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "alarm.h"
#include "database.h"
#include "exit_status.h"
#include "page.h"
#include "reader.h"
#include "summary.h"
#include "text.h"
#include "utf8.h"

#ifndef VANTROK_VERSION
#error "VANTROK_VERSION must carry the project's version"
#endif

namespace report {
namespace {

constexpr const char* NAME = "vantrok-report";
constexpr const char* USAGE =
    "usage: vantrok-report [--since DATE] [--until DATE] [--station NAME] [--serial SN]\n"
    "                      [-o FILE.html] [--json] [--strict] [--chart-station NAME | --chart-stations]\n"
    "                      [--baseline-days N] [--alarm-days N] [--target P] [--alarm [--alarm-rises]]\n"
    "                      FILE|DIR|- ... | --db URL | --help | --version\n";
constexpr const char* HELP =
    "\nThe loopback yield of a fleet of vantrok stations, from their record files: JSON Lines\n"
    "as vantrok --record writes them, gzip-compressed or not; a folder's *.jsonl and\n"
    "*.jsonl.gz files and their rotated names; - for standard input.\n"
    "Without -o, a summary on standard output, one `key: value' a line.\n"
    "\n"
    "      --since DATE   count lines from DATE (YYYY-MM-DD, or an RFC 3339 time)\n"
    "      --until DATE   count lines up to DATE (a day: to its end)\n"
    "      --station NAME count only this station's lines (the record's host); again for more\n"
    "      --serial SN    count only this unit's lines; again for more\n"
    "  -o, --output FILE  write the report as one HTML page to FILE\n"
    "      --json         write the figures as one JSON object on standard output\n"
    "      --strict       exit 1 if any line could not be used\n"
    "      --db URL       read the lines vantrok-ship stored in PostgreSQL (a libpq URL\n"
    "                     or key=value string; '' for libpq's environment), not files\n"
    "      --chart-station NAME  a control chart of this station's first-pass yield beside\n"
    "                     the fleet's; again for more\n"
    "      --chart-stations  a control chart of every station\n"
    "      --baseline-days N  the charts' centre line and limits from the N days with units\n"
    "                     before the judged days (default 20; 5 to 3650)\n"
    "      --alarm        in place of the summary, a line for each alarm of the judged days\n"
    "                     (a drop out of control, a station below --target); exit 4 if any\n"
    "      --alarm-days N the judged days: the last N (default 1; 1 to 366)\n"
    "      --alarm-rises  a rise out of control is an alarm too\n"
    "      --target P     the first-pass yield wanted, 0 to 1: drawn on the charts; with\n"
    "                     --alarm, a station below it on a judged day is an alarm\n"
    "  -h, --help         show this help\n"
    "  -V, --version      show the version\n"
    "\n"
    "Exit status: 0 done, 1 lines that could not be used (with --strict), 2 bad usage or\n"
    "an input that cannot be read (with a message), 4 an alarm (with --alarm; before 1).\n"
    "More: man vantrok-report\n";

enum Code {
    CODE_SINCE = 256,
    CODE_UNTIL,
    CODE_STATION,
    CODE_SERIAL,
    CODE_JSON,
    CODE_STRICT,
    CODE_CHART_STATION,
    CODE_CHART_STATIONS,
    CODE_BASELINE_DAYS,
    CODE_ALARM,
    CODE_ALARM_DAYS,
    CODE_ALARM_RISES,
    CODE_TARGET,
    CODE_DB
};

int usage_error(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n%s", NAME, text::printable(message).c_str(), USAGE);
    return machine::EXIT_REPORT_FAILED;
}

int failed(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", NAME, text::printable(message).c_str());
    return machine::EXIT_REPORT_FAILED;
}

bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The page written to a temporary file beside FILE and renamed over it: a reader never sees half
// a page, and a failed write leaves the old one.
bool write_file(const std::string& path, const std::string& text, std::string& error) {
    if (path == "-") {
        if (write_all(STDOUT_FILENO, text)) return true;
        error = std::string("standard output: ") + std::strerror(errno);
        return false;
    }
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const mode_t mask = ::umask(0); // mkstemp made it 0600: the page gets a new file's mode
    ::umask(mask);
    const bool ok = write_all(fd, text) && ::fchmod(fd, 0644 & ~mask) == 0;
    const int write_errno = errno;
    if (::close(fd) != 0 || !ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(ok ? errno : write_errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// DATE as the first (since) or last (until) millisecond it names.
bool parse_date(const char* text, bool until, int64_t& out) {
    if (const std::optional<int64_t> day = parse_day(text)) {
        out = until ? *day + 86400000 - 1 : *day;
        return true;
    }
    if (const std::optional<int64_t> time = parse_time(text)) {
        out = *time;
        return true;
    }
    return false;
}

// A whole number from `low` to `high`, in digits alone.
bool parse_count(const char* text, int low, int high, int& out) {
    long value = 0;
    if (*text == '\0') return false;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9' || value > high) return false;
        value = value * 10 + (*c - '0');
    }
    if (value < low || value > high) return false;
    out = static_cast<int>(value);
    return true;
}

// A fraction from 0 to 1 in digits with at most one point: 0.95, .95, 1, 0.
bool parse_fraction(const char* text, double& out) {
    size_t digits = 0, points = 0;
    for (const char* c = text; *c; ++c) {
        if (*c == '.') ++points;
        else if (*c >= '0' && *c <= '9') ++digits;
        else return false;
    }
    if (digits == 0 || points > 1) return false;
    const double value = std::strtod(text, nullptr);
    if (!(value >= 0.0 && value <= 1.0)) return false;
    out = value;
    return true;
}

// --alarm's lines and status: an alarm (4) before lines that could not be used (1, --strict), so
// that a timer's mail never loses an alarm to a cut line; what could not be judged on standard error.
int report_alarms(const Summary& summary, const AlarmSettings& settings, bool strict) {
    const Tally& tally = *summary.tally;
    std::string lines;
    const std::vector<Alarm> found = find_alarms(summary.control, settings);
    for (const Alarm& a : found) lines += alarm_line(a);
    if (!write_all(STDOUT_FILENO, lines)) return failed(std::string("standard output: ") + std::strerror(errno));
    const Chart& fleet = summary.control.fleet;
    if (!fleet.shown) std::fprintf(stderr, "%s: the fleet's chart is not judged: %s\n", NAME, fleet.why_not.c_str());
    if (tally.unreadable) {
        std::fprintf(stderr, "%s: %llu lines could not be used\n", NAME,
                     static_cast<unsigned long long>(tally.unreadable));
    }
    if (!found.empty()) return machine::EXIT_REPORT_ALARM;
    return strict && tally.unreadable ? machine::EXIT_REPORT_UNREADABLE_LINES : machine::EXIT_REPORT_OK;
}

} // namespace

int run(int argc, char** argv) {
    static const option LONG[] = {
        {"since", required_argument, nullptr, CODE_SINCE},
        {"until", required_argument, nullptr, CODE_UNTIL},
        {"station", required_argument, nullptr, CODE_STATION},
        {"serial", required_argument, nullptr, CODE_SERIAL},
        {"output", required_argument, nullptr, 'o'},
        {"json", no_argument, nullptr, CODE_JSON},
        {"strict", no_argument, nullptr, CODE_STRICT},
        {"db", required_argument, nullptr, CODE_DB},
        {"chart-station", required_argument, nullptr, CODE_CHART_STATION},
        {"chart-stations", no_argument, nullptr, CODE_CHART_STATIONS},
        {"baseline-days", required_argument, nullptr, CODE_BASELINE_DAYS},
        {"alarm", no_argument, nullptr, CODE_ALARM},
        {"alarm-days", required_argument, nullptr, CODE_ALARM_DAYS},
        {"alarm-rises", no_argument, nullptr, CODE_ALARM_RISES},
        {"target", required_argument, nullptr, CODE_TARGET},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    Filter filter;
    std::string output, narrowed;
    std::optional<std::string> database;
    bool json = false, strict = false, alarm = false;
    ControlSettings control;
    AlarmSettings alarms;
    opterr = 0;
    optind = 1;
    for (;;) {
        const int previous = optind;
        const int c = getopt_long(argc, argv, ":o:hV", LONG, nullptr);
        if (c == -1) break;
        const auto narrowed_by = [&](const char* option) {
            narrowed += (narrowed.empty() ? "" : " ") + std::string(option) + " " + optarg;
        };
        switch (c) {
        case CODE_SINCE:
        case CODE_UNTIL: {
            const bool until = c == CODE_UNTIL;
            if (!parse_date(optarg, until, until ? filter.until : filter.since)) {
                return usage_error(std::string(until ? "--until" : "--since") + " '" + optarg +
                                   "' is neither a day (YYYY-MM-DD) nor an RFC 3339 time");
            }
            narrowed_by(until ? "--until" : "--since");
            break;
        }
        case CODE_STATION:
        case CODE_SERIAL:
            if (*optarg == '\0')
                return usage_error(c == CODE_STATION ? "--station needs a name" : "--serial needs a serial");
            (c == CODE_STATION ? filter.stations : filter.serials).push_back(optarg);
            narrowed_by(c == CODE_STATION ? "--station" : "--serial");
            break;
        case 'o':
            if (*optarg == '\0') return usage_error("-o needs a file name");
            output = optarg;
            break;
        case CODE_JSON: json = true; break;
        case CODE_STRICT: strict = true; break;
        case CODE_DB:
            if (database) return usage_error("--db given twice");
            database = optarg;
            break;
        case CODE_CHART_STATION:
            if (*optarg == '\0') return usage_error("--chart-station needs a name");
            control.stations.push_back(optarg);
            break;
        case CODE_CHART_STATIONS: control.all_stations = true; break;
        case CODE_BASELINE_DAYS:
        case CODE_ALARM_DAYS: {
            const bool baseline = c == CODE_BASELINE_DAYS;
            if (!parse_count(optarg, baseline ? MIN_BASELINE_DAYS : 1, baseline ? 3650 : 366,
                             baseline ? control.chart.baseline_days : control.chart.alarm_days)) {
                return usage_error(std::string(baseline ? "--baseline-days '" : "--alarm-days '") + optarg +
                                   "' is not a whole number of days from " + (baseline ? "5 to 3650" : "1 to 366"));
            }
            break;
        }
        case CODE_ALARM: alarm = true; break;
        case CODE_ALARM_RISES: alarms.rises = true; break;
        case CODE_TARGET: {
            double target = 0;
            if (!parse_fraction(optarg, target)) {
                return usage_error(std::string("--target '") + optarg +
                                   "' is not a fraction from 0 to 1 (such as 0.95)");
            }
            control.target = target;
            break;
        }
        case 'h':
            return write_all(STDOUT_FILENO, std::string(USAGE) + HELP) ? machine::EXIT_REPORT_OK
                                                                       : machine::EXIT_REPORT_FAILED;
        case 'V':
            return write_all(STDOUT_FILENO, std::string(NAME) + " " + VANTROK_VERSION + "\n")
                       ? machine::EXIT_REPORT_OK
                       : machine::EXIT_REPORT_FAILED;
        case ':': return usage_error(std::string("option '") + argv[previous] + "' needs a value");
        default: return usage_error(std::string("unknown option '") + argv[previous] + "'");
        }
    }
    if (filter.since > filter.until) return usage_error("--since is after --until");
    std::vector<std::string> args(argv + optind, argv + argc);
    if (database && !args.empty()) return usage_error("--db reads the database, not files: name no file with it");
    if (args.empty() && !database) return usage_error("no record file or folder named");
    size_t stdin_count = 0;
    for (const std::string& a : args) stdin_count += a == "-";
    if (stdin_count > 1) return usage_error("standard input (-) named twice");
    if (output == "-" && json) return usage_error("-o - and --json both want standard output");
    if (alarm && (json || output == "-")) {
        return usage_error(std::string(json ? "--json" : "-o -") + " and --alarm both want standard output");
    }
    if (alarms.rises && !alarm) return usage_error("--alarm-rises goes with --alarm");

    std::string error;
    const std::optional<std::vector<Input>> inputs = database ? std::vector<Input>{} : expand_inputs(args, error);
    if (!inputs) return failed(error);
    // The count and its figures are kept to the end of the process, which gives their memory back
    // at once: freeing a million units one by one would take longer than making the page.
    static Tally* kept_tally = nullptr;
    static Summary* kept_summary = nullptr;
    kept_tally = new Tally(filter);
    Tally& tally = *kept_tally;
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::string> names;
    if (database) {
        if (!read_database(*database, filter, tally, names, error)) return failed(error);
    } else if (!read_inputs(*inputs, filter, threads, tally, error)) {
        return failed(error);
    }
    for (const Input& i : *inputs) names.push_back(i.name);
    kept_summary = new Summary(summarise(tally, std::move(names)));
    if (json || alarm || !output.empty()) {
        control.until = filter.until;
        kept_summary->control = make_control(kept_summary->first_days, control);
    }
    const Summary& summary = *kept_summary;
    if (!output.empty()) {
        if (!write_file(output, render_page(summary, {VANTROK_VERSION, narrowed}), error)) return failed(error);
        if (tally.unreadable && !json && !alarm) {
            std::fprintf(stderr, "%s: %llu lines could not be used; the page lists the first\n", NAME,
                         static_cast<unsigned long long>(tally.unreadable));
        }
    }
    if (alarm) return report_alarms(summary, alarms, strict);
    if (json || output.empty()) {
        if (!write_all(STDOUT_FILENO, json ? summary_json(summary) : summary_text(summary))) {
            return failed(std::string("standard output: ") + std::strerror(errno));
        }
    }
    return strict && tally.unreadable ? machine::EXIT_REPORT_UNREADABLE_LINES : machine::EXIT_REPORT_OK;
}

} // namespace report
