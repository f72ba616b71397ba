// SPDX-License-Identifier: GPL-2.0-or-later
// The command line (getopt_long) and the run in its steps: the options read, the zone and the
// dates, the inputs found and the outputs checked before anything is read, the lines counted,
// the outputs written whole.
#include "cli.h"

#include <getopt.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "alarm.h"
#include "database.h"
#include "exit_status.h"
#include "export.h"
#include "output.h"
#include "page.h"
#include "reader.h"
#include "summary.h"
#include "text.h"
#include "toolkit.h"
#include "utf8.h"

#ifndef VANTROK_VERSION
#error "VANTROK_VERSION must carry the project's version"
#endif

namespace report {
namespace {

constexpr const char* NAME = "vantrok-report";
constexpr const char* USAGE =
    "usage: vantrok-report [--since DATE] [--until DATE] [--station NAME] [--serial SN]\n"
    "                      [--tz ZONE | --utc] [--target P] [-o FILE.html] [--json]\n"
    "                      [--csv FILE] [--junit FILE] [--strict]\n"
    "                      [--chart-station NAME | --chart-stations] [--baseline-days N]\n"
    "                      [--alarm-days N] [--alarm [--alarm-rises]] FILE|DIR|- ... | --db URL\n"
    "       vantrok-report --help | --version\n";
constexpr const char* HELP =
    "\nThe loopback yield of a fleet of vantrok stations, from their record files: JSON Lines\n"
    "as vantrok --record writes them, gzip-compressed or not; a folder's *.jsonl and\n"
    "*.jsonl.gz files and their rotated names; - for standard input. Each file is read once.\n"
    "Without -o, a summary on standard output, one `key: value' a line.\n"
    "\n"
    "      --since DATE   count lines from DATE (YYYY-MM-DD, a local day; or an RFC 3339 time)\n"
    "      --until DATE   count lines up to DATE (a day: to its end)\n"
    "      --station NAME count only this station's lines (the record's host); again for more\n"
    "      --serial SN    count only this unit's lines, and show its history; again for more\n"
    "      --tz ZONE      count days in ZONE (Asia/Shanghai, or a POSIX TZ string)\n"
    "      --utc          count days in UTC (default: the machine's zone, or TZ)\n"
    "      --target P     the yield a station should reach, 0 to 1: the page colours the\n"
    "                     stations below it (default 0.95); drawn on the control charts;\n"
    "                     with --alarm, a station below it on a judged day is an alarm\n"
    "  -o, --output FILE  write the report as one HTML page to FILE\n"
    "      --json         write the figures as one JSON object on standard output\n"
    "      --csv FILE     write one CSV row per test line counted to FILE\n"
    "      --junit FILE   write one JUnit test case per test line counted to FILE\n"
    "      --strict       exit 1 if any line could not be used\n"
    "      --db URL       read the lines vantrok-ship stored in PostgreSQL (a libpq URL\n"
    "                     or key=value string; '' for libpq's environment), not files\n"
    "      --chart-station NAME  a control chart of this station's first-pass yield beside\n"
    "                     the fleet's; again for more\n"
    "      --chart-stations  a control chart of every station\n"
    "      --baseline-days N  the charts' centre line and limits from the N days with units\n"
    "                     before the judged days (default 20; 5 to 3650)\n"
    "      --alarm-days N the judged days: the last N (default 1; 1 to 366)\n"
    "      --alarm        in place of the summary, a line for each alarm of the judged days\n"
    "                     (a drop out of control, a station below --target); exit 4 if any\n"
    "      --alarm-rises  a rise out of control is an alarm too\n"
    "  -h, --help         show this help\n"
    "  -V, --version      show the version\n"
    "\n"
    "Exit status: 0 done, 1 lines that could not be used (with --strict), 2 bad usage, an\n"
    "input that cannot be read, or an output refused or not written (with a message),\n"
    "4 an alarm (with --alarm; before 1).\n"
    "More: man vantrok-report\n";

enum Code {
    CODE_SINCE = 256,
    CODE_UNTIL,
    CODE_STATION,
    CODE_SERIAL,
    CODE_JSON,
    CODE_STRICT,
    CODE_TZ,
    CODE_UTC,
    CODE_TARGET,
    CODE_CSV,
    CODE_JUNIT,
    CODE_DB,
    CODE_CHART_STATION,
    CODE_CHART_STATIONS,
    CODE_BASELINE_DAYS,
    CODE_ALARM,
    CODE_ALARM_DAYS,
    CODE_ALARM_RISES
};

// The yield the page colours the stations against when --target does not give one.
constexpr double DEFAULT_TARGET = 0.95;

struct Options {
    Filter filter;
    std::optional<std::string> since, until, zone;
    std::optional<std::string> database; // --db: read it, not files
    bool utc = false, json = false, strict = false, alarm = false;
    // The charts and the alarms; its `target` is --target's one value, which the page also
    // colours the stations against (DEFAULT_TARGET without it).
    ControlSettings control;
    AlarmSettings alarms;
    std::string page, csv, junit; // empty: not asked for
    std::string narrowed;         // the options that narrowed the count, as given
    std::vector<std::string> args;
    double page_target() const { return control.target.value_or(DEFAULT_TARGET); }
};

int usage_error(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n%s", NAME, text::printable(message).c_str(), USAGE);
    return machine::EXIT_REPORT_FAILED;
}

int failed(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", NAME, text::printable(message).c_str());
    return machine::EXIT_REPORT_FAILED;
}

// Standard output, or the message of why it could not be written.
int written(const std::string& text) {
    if (write_all(STDOUT_FILENO, text)) return machine::EXIT_REPORT_OK;
    return failed(std::string("standard output: ") + std::strerror(errno));
}

// P as a fraction from 0 to 1: digits only, no sign, exponent or blank.
std::optional<double> parse_target(const char* text) {
    static const std::regex FRACTION(R"(^(0(\.[0-9]{1,9})?|\.[0-9]{1,9}|1(\.0{1,9})?)$)");
    if (!std::regex_match(text, FRACTION)) return std::nullopt;
    return std::strtod(text, nullptr);
}

// DATE as the first (since) or last (until) millisecond it names: a day in the zone, or a time.
std::optional<int64_t> parse_date(const std::string& text, bool until) {
    if (const std::optional<int32_t> day = parse_day(text)) {
        return until ? local_day_start(*day + 1) - 1 : local_day_start(*day);
    }
    return parse_time(text);
}

// The options into `o`; a status to end with when they end the run (help, version, an error).
std::optional<int> parse_options(int argc, char** argv, Options& o) {
    static const option LONG[] = {
        {"since", required_argument, nullptr, CODE_SINCE},
        {"until", required_argument, nullptr, CODE_UNTIL},
        {"station", required_argument, nullptr, CODE_STATION},
        {"serial", required_argument, nullptr, CODE_SERIAL},
        {"tz", required_argument, nullptr, CODE_TZ},
        {"utc", no_argument, nullptr, CODE_UTC},
        {"target", required_argument, nullptr, CODE_TARGET},
        {"output", required_argument, nullptr, 'o'},
        {"json", no_argument, nullptr, CODE_JSON},
        {"csv", required_argument, nullptr, CODE_CSV},
        {"junit", required_argument, nullptr, CODE_JUNIT},
        {"strict", no_argument, nullptr, CODE_STRICT},
        {"db", required_argument, nullptr, CODE_DB},
        {"chart-station", required_argument, nullptr, CODE_CHART_STATION},
        {"chart-stations", no_argument, nullptr, CODE_CHART_STATIONS},
        {"baseline-days", required_argument, nullptr, CODE_BASELINE_DAYS},
        {"alarm", no_argument, nullptr, CODE_ALARM},
        {"alarm-days", required_argument, nullptr, CODE_ALARM_DAYS},
        {"alarm-rises", no_argument, nullptr, CODE_ALARM_RISES},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    optind = 1;
    for (;;) {
        const int c = getopt_long(argc, argv, ":o:hV", LONG, nullptr);
        if (c == -1) break;
        const auto narrowed_by = [&](const char* option) {
            o.narrowed += (o.narrowed.empty() ? "" : " ") + std::string(option) + " " + optarg;
        };
        const auto file = [&](std::string& into, const char* option) -> std::optional<int> {
            if (*optarg == '\0') return usage_error(std::string(option) + " needs a file name");
            into = optarg;
            return std::nullopt;
        };
        std::optional<int> end;
        switch (c) {
        case CODE_SINCE: o.since = optarg, narrowed_by("--since"); break;
        case CODE_UNTIL: o.until = optarg, narrowed_by("--until"); break;
        case CODE_STATION:
        case CODE_SERIAL:
            if (*optarg == '\0')
                return usage_error(c == CODE_STATION ? "--station needs a name" : "--serial needs a serial");
            (c == CODE_STATION ? o.filter.stations : o.filter.serials).push_back(optarg);
            narrowed_by(c == CODE_STATION ? "--station" : "--serial");
            break;
        case CODE_TZ:
            if (*optarg == '\0') return usage_error("--tz needs a zone");
            o.zone = optarg;
            break;
        case CODE_UTC: o.utc = true; break;
        case CODE_TARGET:
            if (const std::optional<double> p = parse_target(optarg)) o.control.target = *p;
            else
                return usage_error(std::string("--target '") + optarg +
                                   "' is not a fraction from 0 to 1 (such as 0.95)");
            break;
        case 'o': end = file(o.page, "-o"); break;
        case CODE_CSV: end = file(o.csv, "--csv"); break;
        case CODE_JUNIT: end = file(o.junit, "--junit"); break;
        case CODE_JSON: o.json = true; break;
        case CODE_STRICT: o.strict = true; break;
        case CODE_DB:
            if (o.database) return usage_error("--db given twice");
            o.database = optarg;
            break;
        case CODE_CHART_STATION:
            if (*optarg == '\0') return usage_error("--chart-station needs a name");
            o.control.stations.push_back(optarg);
            break;
        case CODE_CHART_STATIONS: o.control.all_stations = true; break;
        case CODE_BASELINE_DAYS:
        case CODE_ALARM_DAYS: {
            const bool baseline = c == CODE_BASELINE_DAYS;
            unsigned long days = 0;
            if (!toolkit::parse_count(optarg, baseline ? MIN_BASELINE_DAYS : 1, baseline ? 3650 : 366, days)) {
                return usage_error(std::string(baseline ? "--baseline-days '" : "--alarm-days '") + optarg +
                                   "' is not a whole number of days from " + (baseline ? "5 to 3650" : "1 to 366"));
            }
            (baseline ? o.control.chart.baseline_days : o.control.chart.alarm_days) = static_cast<int>(days);
            break;
        }
        case CODE_ALARM: o.alarm = true; break;
        case CODE_ALARM_RISES: o.alarms.rises = true; break;
        case 'h': return written(std::string(USAGE) + HELP);
        case 'V': return written(std::string(NAME) + " " + VANTROK_VERSION + "\n");
        default: return usage_error(toolkit::getopt_error(c, LONG, argv));
        }
        if (end) return end;
    }
    o.args.assign(argv + optind, argv + argc);
    return std::nullopt;
}

// What goes together, the zone and the dates in it; a status to end with, or nothing.
std::optional<int> check_options(Options& o) {
    if (o.utc && o.zone) return usage_error("--tz and --utc both choose the zone");
    if (o.database && !o.args.empty()) return usage_error("--db reads the database, not files: name no file with it");
    if (o.args.empty() && !o.database) return usage_error("no record file or folder named");
    if (std::count(o.args.begin(), o.args.end(), "-") > 1) return usage_error("standard input (-) named twice");
    if (o.page == "-" && o.json) return usage_error("-o - and --json both want standard output");
    if (o.alarm && (o.json || o.page == "-")) {
        return usage_error(std::string(o.json ? "--json" : "-o -") + " and --alarm both want standard output");
    }
    if (o.alarms.rises && !o.alarm) return usage_error("--alarm-rises goes with --alarm");
    for (const std::string* f : {&o.csv, &o.junit}) {
        if (*f == "-") return usage_error("--csv and --junit write to a file, not to standard output");
    }
    std::string why;
    if (!use_zone(o.utc ? "UTC0" : o.zone ? o.zone->c_str() : nullptr, o.utc ? "UTC" : "", why))
        return usage_error(why);
    for (const bool until : {false, true}) {
        const std::optional<std::string>& text = until ? o.until : o.since;
        if (!text) continue;
        const std::optional<int64_t> at = parse_date(*text, until);
        if (!at) {
            return usage_error(std::string(until ? "--until" : "--since") + " '" + *text +
                               "' is neither a day (YYYY-MM-DD) nor an RFC 3339 time of the years 0000 to 9999");
        }
        (until ? o.filter.until : o.filter.since) = *at;
    }
    if (o.filter.since > o.filter.until) return usage_error("--since is after --until");
    o.control.until = o.filter.until;
    return std::nullopt;
}

std::vector<Output> outputs_of(const Options& o) {
    std::vector<Output> outputs;
    if (!o.page.empty()) outputs.push_back({"-o", o.page});
    if (!o.csv.empty()) outputs.push_back({"--csv", o.csv});
    if (!o.junit.empty()) outputs.push_back({"--junit", o.junit});
    return outputs;
}

// --alarm's lines and status: an alarm (4) before lines that could not be used (1, --strict), so
// that a timer's mail never loses an alarm to a cut line; what could not be judged on standard error.
int report_alarms(const Summary& summary, const AlarmSettings& settings, bool strict) {
    const Tally& tally = *summary.tally;
    std::string lines;
    const std::vector<Alarm> found = find_alarms(summary.control, settings);
    for (const Alarm& a : found) lines += alarm_line(a);
    if (const int status = written(lines)) return status;
    const Chart& fleet = summary.control.fleet;
    if (!fleet.shown) std::fprintf(stderr, "%s: the fleet's chart is not judged: %s\n", NAME, fleet.why_not.c_str());
    if (tally.unreadable) {
        std::fprintf(stderr, "%s: %llu lines could not be used\n", NAME,
                     static_cast<unsigned long long>(tally.unreadable));
    }
    if (!found.empty()) return machine::EXIT_REPORT_ALARM;
    return strict && tally.unreadable ? machine::EXIT_REPORT_UNREADABLE_LINES : machine::EXIT_REPORT_OK;
}

// The outputs, each whole: the page, the exports, the summary, the JSON or the alarms.
int write_outputs(const Options& o, const std::vector<Output>& outputs, const Summary& summary, Exports& exports) {
    std::string error;
    for (const Output& out : outputs) {
        const bool ok =
            out.option == "-o"
                ? write_output(
                      out.path,
                      [&](int fd) {
                          return write_all(fd, render_page(summary, {VANTROK_VERSION, o.narrowed, o.page_target()}));
                      },
                      error)
            : out.option == "--csv" ? write_output(
                                          out.path, [&](int fd) { return exports.write_csv(fd); }, error)
                                    : write_output(
                                          out.path, [&](int fd) { return exports.write_junit(fd); }, error);
        if (!ok) return failed(error);
    }
    const Tally& tally = *summary.tally;
    if (!o.page.empty() && tally.unreadable && !o.json && !o.alarm) {
        std::fprintf(stderr, "%s: %llu lines could not be used; the page lists the first\n", NAME,
                     static_cast<unsigned long long>(tally.unreadable));
    }
    if (o.alarm) return report_alarms(summary, o.alarms, o.strict);
    if (o.json || o.page.empty()) {
        if (const int status = written(o.json ? summary_json(summary, o.page_target()) : summary_text(summary)))
            return status;
    }
    return o.strict && tally.unreadable ? machine::EXIT_REPORT_UNREADABLE_LINES : machine::EXIT_REPORT_OK;
}

} // namespace

int run(int argc, char** argv) {
    // A reader that goes away (| head) is a write that fails, said as such, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    // The reading threads' heaps grow 64 MiB at a time: grown a few pages at a time, every thread
    // would wait on the address space's lock, which each growth takes.
    mallopt(M_TOP_PAD, 64 << 20);
    Options o;
    if (const std::optional<int> end = parse_options(argc, argv, o)) return *end;
    if (const std::optional<int> end = check_options(o)) return *end;

    std::string error;
    const std::optional<std::vector<Input>> inputs = o.database ? std::vector<Input>{} : expand_inputs(o.args, error);
    if (!inputs) return failed(error);
    std::vector<Output> outputs = outputs_of(o);
    if (!check_outputs(outputs, o.args, *inputs, error)) return failed(error);

    std::vector<std::string> names;
    for (const Input& i : *inputs) names.push_back(i.name);
    // The count and its figures are kept to the end of the process, which gives their memory back
    // at once: freeing a million units one by one would take longer than making the page.
    static Tally* kept_tally = nullptr;
    static Summary* kept_summary = nullptr;
    static Exports* kept_exports = nullptr;
    kept_tally = new Tally(o.filter);
    kept_exports = new Exports(!o.csv.empty(), !o.junit.empty(), names);
    const bool exporting = !o.csv.empty() || !o.junit.empty();
    if (o.database) {
        // The database's lines come in file and line order, on this thread: the exports' one sink.
        if (exporting) kept_exports->set_threads(1), kept_tally->set_sink(&kept_exports->sink(0));
        if (!read_database(*o.database, o.filter, *kept_tally, names, error)) return failed(error);
    } else {
        if (!read_inputs(*inputs, o.filter, {usable_processors(), 0}, *kept_tally, error,
                         exporting ? kept_exports : nullptr))
            return failed(error);
    }
    const size_t files = o.database
                             ? names.size()
                             : static_cast<size_t>(std::count_if(inputs->begin(), inputs->end(),
                                                                 [](const Input& i) { return i.skipped.empty(); }));
    kept_summary = new Summary(summarise(*kept_tally, std::move(names), files));
    if (o.json || o.alarm || !o.page.empty()) kept_summary->control = make_control(kept_summary->first_days, o.control);
    const int status = write_outputs(o, outputs, *kept_summary, *kept_exports);
    // The units' pages given back on every thread: the process's end would give them back on one.
    kept_tally->give_back_units(usable_processors());
    return status;
}

} // namespace report
