// SPDX-License-Identifier: GPL-2.0-or-later
// vantrok-report's reading of record files on several threads: a large file split into byte
// ranges at line ends and read on every thread gives the same figures, lists and line numbers as
// one thread reading it whole, whatever the threads and the ranges.
#include <unistd.h>
#include <zlib.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "page.h"
#include "reader.h"
#include "summary.h"
#include "text.h"
#include "xorshift.h"

namespace report {
namespace {

using Rng = testing_support::Xorshift;

// Days are counted in UTC, as in every test of this binary (test_tally.cpp's environment).

std::string time_at(int day, int64_t ms) {
    return time_text(int64_t{*parse_day("2026-12-01")} * 86400000 + day * int64_t{86400000} + ms);
}

// A test line of the writer's form; `tail` from "ended_by" on.
std::string test_line(const std::string& started, const std::string& ended, const std::string& host,
                      const std::string& serial, const std::string& test, const std::string& tail) {
    return R"({"event":"test","started":")" + started + R"(","ended":")" + ended + R"(","host":")" + host +
           R"(","program":"vantrok","version":"1.3.0","edition":"full","simulated":false,"serial":)" + serial +
           R"(,"operator":"op","fixture":"FX-1","location":"0000:03:00.0","base":"E000","switch":"00FF","test":")" +
           test + R"(","key":")" + (test == "loopback" ? "1" : "2") + R"(","steps":2400,"duration":1,)" + tail + "}";
}

constexpr const char* KINDS[] = {"stuck_low", "unexplained", "high_or_open", "short", "intermittent", "slow"};

// A loopback's end: a pass, or a fail with a fault on pin `pin` (no_fixture for pin -1).
std::string loopback_end(bool pass, int pin, const char* kind) {
    if (pass)
        return R"("ended_by":"complete","verdict":"pass","failing_steps":[],"failing_steps_total":0,"failing_pins":[],"faults":[])";
    const std::string lines =
        pin < 0 ? std::string() : "\"PA1." + std::to_string(pin % 8) + "\",\"PB2." + std::to_string(pin % 8) + "\"";
    return R"("ended_by":"complete","verdict":"fail","failing_steps":[],"failing_steps_total":3,"failing_pins":[],"faults":[{"kind":")" +
           std::string(pin < 0 ? "no_fixture" : kind) + R"(","lines":[)" + lines + "]}]";
}

// The fleet: the lines of several stations over some days, with units failing and tested again
// (some at another station, many lines later), judged tests, lost and incomplete runs, a card not
// found, and lines that cannot be used here and there (`junk` gets their line numbers).
std::string fleet_text(uint64_t seed, int lines_wanted, std::vector<uint64_t>& junk) {
    Rng rng{seed};
    std::vector<std::string> lines;
    std::vector<std::string> retests; // lines held back to come later
    int serial = 0;
    while (static_cast<int>(lines.size()) < lines_wanted) {
        const int day = static_cast<int>(lines.size()) * 20 / lines_wanted;
        const int64_t ms = 6 * 3600000 + static_cast<int64_t>(lines.size() % 97) * 60000 + rng.below(59000);
        const std::string host = "st-0" + std::to_string(1 + rng.below(4));
        const std::string sn = "\"SN" + std::to_string(++serial) + "\"";
        const double k = rng.unit();
        if (k < 0.03) {
            junk.push_back(lines.size() + 1);
            const char* bad[] = {"not json at all", "{}", R"({"event":"test","version":"1.3.0","host":"x","host":"y"})",
                                 "", R"([1,2,3])"};
            lines.push_back(bad[rng.below(5)]);
        } else if (k < 0.05) {
            lines.push_back(
                R"({"event":"card_missing","time":")" + time_at(day, ms) + R"(","host":")" + host +
                R"(","program":"vantrok","version":"1.3.0","edition":"full","simulated":false,"serial":null,"operator":null,"fixture":null,"bios_function":"B102","bios_status":"86","location":null})");
        } else if (k < 0.09) {
            lines.push_back(test_line(time_at(day, ms), time_at(day, ms + 9000), host, sn, "output",
                                      std::string(R"("ended_by":"esc","verdict":")") +
                                          (rng.unit() < 0.5 ? "pass" : "fail") + "\""));
        } else if (k < 0.10) {
            lines.push_back(R"({"event":"test","started":")" + time_at(day, ms) + R"(","host":")" + host +
                            R"(","program":"vantrok","version":"1.3.0","edition":"full","simulated":false,"serial":)" +
                            sn + R"(,"operator":"op","fixture":"FX-1","test":"loopback","key":"1","ended_by":"lost"})");
        } else if (k < 0.12) {
            lines.push_back(test_line(
                time_at(day, ms), time_at(day, ms + 800), host, sn, "loopback",
                R"("ended_by":"esc","verdict":"incomplete","failing_steps":[],"failing_steps_total":0,"failing_pins":[])"));
        } else {
            // A unit: its first loopback, and when it fails a retest later (one in three at
            // another station), each fail with a fault of its own.
            const bool fails = rng.unit() < 0.25;
            const int pin = rng.below(9) - 1;
            lines.push_back(test_line(time_at(day, ms), time_at(day, ms + 2500), host, sn, "loopback",
                                      loopback_end(!fails, pin, KINDS[rng.below(6)])));
            for (int again = 0; fails && again < 1 + rng.below(8); ++again) {
                const std::string at = rng.unit() < 0.33 ? "st-0" + std::to_string(1 + rng.below(4)) : host;
                retests.push_back(test_line(time_at(day, ms + 600000 * (again + 1)),
                                            time_at(day, ms + 600000 * (again + 1) + 2500), at, sn, "loopback",
                                            loopback_end(rng.unit() < 0.4, rng.below(24), KINDS[rng.below(6)])));
            }
        }
        if (!retests.empty() && rng.unit() < 0.3) {
            lines.push_back(retests.front());
            retests.erase(retests.begin());
        }
    }
    std::string text;
    for (const std::string& l : lines) text += l + (rng.unit() < 0.02 ? "\r\n" : "\n");
    for (const std::string& l : retests) text += l + "\n";
    return text;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// The fleet's files in a folder of their own: a large plain file (its last line without its
// newline), a gzip file, a small plain file.
class Fleet {
public:
    Fleet() {
        char dir[] = "/tmp/vantrok-reader-XXXXXX";
        if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp");
        dir_ = dir;
        std::string big = fleet_text(7, 900, junk);
        big.pop_back(); // the last line without its newline
        write_file(dir_ + "/a-large.jsonl", big);
        std::vector<uint64_t> other;
        const std::string packed = fleet_text(8, 120, other);
        gzFile gz = ::gzopen((dir_ + "/b-rotated.jsonl.1.gz").c_str(), "wb");
        if (!gz ||
            ::gzwrite(gz, packed.data(), static_cast<unsigned>(packed.size())) != static_cast<int>(packed.size()) ||
            ::gzclose(gz) != Z_OK)
            throw std::runtime_error("cannot write the gzip file");
        write_file(dir_ + "/c-small.jsonl", fleet_text(9, 40, other));
        std::string error;
        inputs = *expand_inputs({dir_}, error);
        for (const Input& i : inputs) names.push_back(i.name);
    }
    ~Fleet() { std::filesystem::remove_all(dir_); }
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;

    std::vector<Input> inputs;
    std::vector<std::string> names;
    std::vector<uint64_t> junk; // the large file's unreadable lines

private:
    std::string dir_;
};

// The figures as the binary writes them: the JSON, the text and the page.
std::string outputs(const Fleet& fleet, const Filter& filter, ReadOptions options) {
    Tally tally(filter);
    std::string error;
    if (!read_inputs(fleet.inputs, filter, options, tally, error)) throw std::runtime_error(error);
    Summary s = summarise(tally, fleet.names);
    ControlSettings charts;
    charts.all_stations = true;
    s.control = make_control(s.first_days, charts);
    return summary_json(s) + summary_text(s) + render_page(s, {"test", ""});
}

TEST(ReportReader, TheFiguresDoNotDependOnTheThreadsOrTheRanges) {
    const Fleet fleet;
    Filter all, units;
    units.serials = {"SN5", "SN17", "SN40", "SN41", "SN300"}; // with their history, lines and all
    for (const Filter* filter : {&all, &units}) {
        // One thread, every file whole (ranges larger than any file): the count as it always was.
        const std::string whole = outputs(fleet, *filter, {1, uint64_t{1} << 30});
        for (const unsigned threads : {1u, 2u, 3u, 7u, 16u}) {
            for (const uint64_t range : {uint64_t{7}, uint64_t{61}, uint64_t{509}, uint64_t{4093}, uint64_t{0}}) {
                EXPECT_EQ(outputs(fleet, *filter, {threads, range}), whole)
                    << threads << " threads, ranges of " << range << " bytes"
                    << (filter->serials.empty() ? "" : ", a few serials");
            }
        }
    }
}

// The large file's lines that cannot be used, by their numbers in the file, with ranges far
// smaller than a line: the ranges' lines numbered once all are read.
TEST(ReportReader, UnreadableLinesKeepTheirNumbersInTheFile) {
    const Fleet fleet;
    ASSERT_GE(fleet.junk.size(), Tally::KEPT_UNREADABLE);
    const Filter all;
    for (const uint64_t range : {uint64_t{13}, uint64_t{1000}}) {
        Tally tally(all);
        std::string error;
        ASSERT_TRUE(read_inputs(fleet.inputs, all, {5, range}, tally, error)) << error;
        ASSERT_EQ(tally.first_unreadable.size(), Tally::KEPT_UNREADABLE);
        for (size_t i = 0; i < Tally::KEPT_UNREADABLE; ++i) {
            EXPECT_EQ(tally.first_unreadable[i].file, 0u);
            EXPECT_EQ(tally.first_unreadable[i].line, fleet.junk[i]) << "ranges of " << range;
        }
    }
}

// A line longer than 16 MiB across many ranges is one unreadable line, the lines after it
// numbered on; a file whose only line has no newline is one line.
TEST(ReportReader, ALongLineAcrossRangesIsOneLine) {
    char dir[] = "/tmp/vantrok-reader-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/long.jsonl";
    const std::string ok = test_line(time_at(0, 1000), time_at(0, 3500), "st-01", "\"SN1\"", "loopback",
                                     loopback_end(true, 0, "stuck_low"));
    write_file(path, ok + "\n" + std::string((size_t{16} << 20) + 100, 'x') + "\nnot json\n" + ok);
    std::string error;
    const std::vector<Input> inputs = *expand_inputs({path}, error);
    const Filter all;
    for (const uint64_t range : {uint64_t{1} << 20, uint64_t{3} << 20, uint64_t{64} << 20}) {
        Tally tally(all);
        ASSERT_TRUE(read_inputs(inputs, all, {4, range}, tally, error)) << error;
        EXPECT_EQ(tally.lines, 4u);
        EXPECT_EQ(tally.test_lines, 2u);
        ASSERT_EQ(tally.first_unreadable.size(), 2u);
        EXPECT_EQ(tally.first_unreadable[0].line, 2u);
        EXPECT_EQ(tally.first_unreadable[0].why, "a line longer than 16 MiB");
        EXPECT_EQ(tally.first_unreadable[1].line, 3u);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace report
