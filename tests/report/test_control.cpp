// SPDX-License-Identifier: GPL-2.0-or-later
// vantrok-report's control charts and alarms: each Western Electric rule at its edge on either
// side, the limits from the baseline and each day's count, when a chart is not drawn, the units'
// first days from the record lines in any reading order, the JSON, the alarms; and on seeded
// fleets, a drop caught within days and the false alarms of a stable process near the rules'
// known rate.
#include <simdjson.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alarm.h"
#include "control.h"
#include "record_check.h"
#include "summary.h"
#include "tally.h"
#include "text.h"
#include "xorshift.h"

namespace report {
namespace {

// ---- the rules on hand-made scores ----------------------------------------------------------------

// The rules broken per point as one character each: '.' none, else the bits in hex (1, 2, 4, 8).
std::string flags(const std::vector<double>& z) {
    std::string out;
    for (uint8_t r : broken_rules(z)) out += r ? "0123456789abcdef"[r] : '.';
    return out;
}

struct RuleCase {
    const char* what;
    std::vector<double> z; // above the centre line; each case is run mirrored below it too
    const char* broken;
};

TEST(ReportControl, EachRuleAtItsEdgeOnEitherSide) {
    const std::vector<RuleCase> cases = {
        {"1: at 3 sigma is not beyond", {3.0}, "."},
        {"1: just beyond 3 sigma", {3.001}, "1"},
        {"2: two of three beyond 2 sigma", {2.5, 0.0, 2.5}, "..2"},
        {"2: two in a row from the first point", {2.5, 2.5}, ".2"},
        {"2: at 2 sigma is not beyond", {2.0, 2.5}, ".."},
        {"2: three apart is not two of three", {2.5, 0.0, 0.0, 2.5}, "...."},
        {"2: the other side's point between does not break it", {2.5, -2.5, 2.5}, "..2"},
        {"2: two beyond on opposite sides are not the same side", {2.5, 0.5, -2.5}, "..."},
        {"2: the point after, within 2 sigma, is not flagged", {2.5, 2.5, 0.5}, ".2."},
        {"3: four of five beyond 1 sigma", {1.5, 1.5, 0.0, 1.5, 1.5}, "....4"},
        {"3: four in a row from the first point", {1.5, 1.5, 1.5, 1.5}, "...4"},
        {"3: at 1 sigma is not beyond", {1.0, 1.5, 1.5, 1.5}, "...."},
        {"3: three of five is not four", {1.5, 0.0, 1.5, 0.0, 1.5, 1.5}, "......"},
        {"3: the point after, within 1 sigma, is not flagged", {1.5, 1.5, 1.5, 1.5, 0.5}, "...4."},
        {"4: eight in a row on one side", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, ".......8"},
        {"4: seven are not eight", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, "......."},
        {"4: a point on the centre line is on neither side", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.0}, "........"},
        {"4: a point across ends the run",
         {0.5, 0.5, 0.5, 0.5, -0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
         "............"},
        {"4: each further point of the run", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, ".......88"},
        {"1 and 2 on one point", {2.5, 2.5, 3.5}, ".23"},
        {"3 and then 4 with it", {1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5}, "...4444c"},
    };
    for (const RuleCase& c : cases) {
        EXPECT_EQ(flags(c.z), c.broken) << c.what << ", above";
        std::vector<double> below = c.z;
        for (double& v : below) v = -v;
        EXPECT_EQ(flags(below), c.broken) << c.what << ", below";
    }
}

// ---- the limits ----------------------------------------------------------------------------------------

std::vector<DayUnits> days_of(const std::vector<std::pair<uint64_t, uint64_t>>& counts, int32_t first = 100) {
    std::vector<DayUnits> days;
    for (const auto& [units, passed] : counts) days.push_back({first++, units, passed});
    return days;
}

TEST(ReportControl, TheLimitsComeFromTheBaselineAndEachDaysCount) {
    // Six days of 90 of 100, then a day of 400 units: its sigma is half theirs.
    std::vector<DayUnits> days =
        days_of({{100, 90}, {100, 92}, {100, 88}, {100, 90}, {100, 91}, {100, 89}, {400, 340}});
    const Chart c = make_chart("", true, days, 106, ChartSettings{});
    ASSERT_TRUE(c.shown) << c.why_not;
    EXPECT_DOUBLE_EQ(c.centre, 0.9);
    EXPECT_EQ(c.baseline_points, 6u);
    EXPECT_EQ(c.baseline_from, 100);
    EXPECT_EQ(c.baseline_to, 105);
    ASSERT_EQ(c.points.size(), 7u);
    const Point& day = c.points[0];
    EXPECT_NEAR(day.sigma, 0.03, 1e-12);
    EXPECT_NEAR(day.lower, 0.81, 1e-12);
    EXPECT_NEAR(day.upper, 0.99, 1e-12);
    EXPECT_TRUE(day.in_baseline && !day.in_window && day.judged);
    const Point& big = c.points[6];
    EXPECT_NEAR(big.sigma, 0.015, 1e-12);
    EXPECT_NEAR(big.lower, 0.855, 1e-12);
    EXPECT_NEAR(big.upper, 0.945, 1e-12);
    EXPECT_NEAR(big.z, -0.05 / 0.015, 1e-9);
    EXPECT_TRUE(big.in_window && !big.in_baseline && big.judged);
    EXPECT_EQ(big.rules, 1) << "0.85 is beyond the lower limit of 0.855";

    // A yield near 1, the last two days judged: the upper limit clamped to 1; a day of fewer units
    // than n(1-p) >= 5 takes is drawn but not judged, and breaks no rule however low.
    days = days_of({{1000, 990}, {1000, 990}, {1000, 990}, {1000, 990}, {1000, 990}, {499, 400}, {500, 494}});
    const Chart near_one = make_chart("", true, days, 106, ChartSettings{20, 2});
    ASSERT_TRUE(near_one.shown);
    EXPECT_DOUBLE_EQ(near_one.points[5].upper, 1.0);
    EXPECT_FALSE(near_one.points[5].judged) << "499 * 0.01 < 5";
    EXPECT_EQ(near_one.points[5].rules, 0);
    EXPECT_TRUE(near_one.points[6].judged) << "500 * 0.01 = 5, in whole numbers";
}

TEST(ReportControl, TheBaselineIsTheDaysWithUnitsBeforeTheJudgedOnes) {
    std::vector<DayUnits> days;
    for (int32_t d = 0; d < 30; ++d) days.push_back({d, d == 20 ? 0u : 100u, 95});
    const Chart c = make_chart("", true, days, 29, ChartSettings{10, 3});
    ASSERT_TRUE(c.shown);
    EXPECT_EQ(c.points.size(), 29u) << "a day without units is no point";
    EXPECT_EQ(c.baseline_points, 10u);
    EXPECT_EQ(c.baseline_from, 16) << "ten days with units before 27: 16 to 26 but 20";
    EXPECT_EQ(c.baseline_to, 26);
    size_t window = 0;
    for (const Point& p : c.points) window += p.in_window;
    EXPECT_EQ(window, 3u);

    // Days after the last day are left out; fewer days than asked: all of those before.
    const Chart early = make_chart("", true, days, 8, ChartSettings{20, 1});
    EXPECT_EQ(early.points.size(), 9u);
    EXPECT_EQ(early.baseline_points, 8u);
}

TEST(ReportControl, NoChartWithoutEnoughBaselineOrSpread) {
    struct NoChart {
        const char* what;
        std::vector<DayUnits> days;
        const char* why; // empty: the chart is drawn
    };
    const std::vector<NoChart> cases = {
        {"five days before the judged one", days_of({{100, 90}, {100, 90}, {100, 90}, {100, 90}, {100, 90}, {100, 90}}),
         ""},
        {"four days", days_of({{100, 90}, {100, 90}, {100, 90}, {100, 90}, {100, 90}}),
         "fewer than 5 days with units before the judged days (4)"},
        {"no units", {}, "no unit was tested"},
        {"every unit passed", days_of({{100, 100}, {100, 100}, {100, 100}, {100, 100}, {100, 100}, {100, 90}}),
         "every unit of the baseline passed at the first try: no spread to set limits by"},
        {"none passed", days_of({{100, 0}, {100, 0}, {100, 0}, {100, 0}, {100, 0}, {100, 90}}),
         "no unit of the baseline passed at the first try"},
    };
    for (const NoChart& c : cases) {
        const Chart chart = make_chart("", true, c.days, c.days.empty() ? 0 : c.days.back().day, ChartSettings{});
        EXPECT_EQ(chart.shown, *c.why == '\0') << c.what;
        EXPECT_EQ(chart.why_not, c.why) << c.what;
        for (const Point& p : chart.points) EXPECT_TRUE(chart.shown || (!p.judged && !p.rules)) << c.what;
    }
}

// ---- from record lines -------------------------------------------------------------------------------

constexpr int64_t DAY_MS = 86400000;
const int64_t FIRST_DAY = *parse_day("2026-11-01");

// A loopback line as the station writes it.
std::string loopback_line(const std::string& station, int64_t started, const std::string& serial, bool pass) {
    const std::string failing =
        pass ? R"("failing_steps":[],"failing_steps_total":0,"failing_pins":[],"faults":[],"diagnostic_steps":0)"
             : R"("failing_steps":[],"failing_steps_total":100,"failing_pins":[{"pin":12,"output_line":"PB1.4",)"
               R"("input_line":"PB2.3","fails":100,"one_missing":true,"extra_ones":[]}],)"
               R"("faults":[{"kind":"stuck_low","lines":["PB1.4","PB2.3"]}],"diagnostic_steps":25)";
    return R"({"event":"test","started":")" + time_text(started) + R"(","ended":")" + time_text(started + 2500) +
           R"(","host":")" + station +
           R"(","program":"vantrok","version":"1.3.0","edition":"full","simulated":false,)" + R"("serial":")" + serial +
           R"(","operator":null,"fixture":null,"location":"0000:03:00.0","base":"E000",)" +
           R"("switch":"00FF","test":"loopback","key":"1","steps":2400,"duration":1,"ended_by":"complete","verdict":")" +
           (pass ? "pass" : "fail") + R"(",)" + failing + "}\n";
}

std::string day_units(const std::vector<DayUnits>& days) {
    std::string out;
    for (const DayUnits& d : days) {
        out += (out.empty() ? "" : " ") + day_text(d.day).substr(5) + ":" + std::to_string(d.passed) + "/" +
               std::to_string(d.units);
    }
    return out;
}

// A unit counts on the day of its first run, at each station on the day of its first run there;
// runs without a serial and runs without a verdict are no units. Read in either order, the same.
TEST(ReportControl, UnitsCountOnTheirFirstRunsDayInAnyReadingOrder) {
    const int64_t d10 = FIRST_DAY + 9 * DAY_MS + 8 * 3600000;
    const std::string first = loopback_line("st-01", d10, "A1", false) +              // A1 fails on the 10th
                              loopback_line("st-01", d10 + DAY_MS, "B2", true) +      // B2 passes on the 11th
                              loopback_line("st-01", d10 + 2 * DAY_MS, "B2", false);  // and fails later
    const std::string second = loopback_line("st-02", d10 + DAY_MS, "A1", true) +     // A1 passes at st-02
                               loopback_line("st-02", d10 + DAY_MS + 1, "C3", true) + // C3, once
                               std::string(R"({"event":"test","started":"2026-11-12T08:00:00.000Z",)") +
                               R"("ended":"2026-11-12T08:00:01.000Z","host":"st-02","program":"vantrok",)"
                               R"("version":"1.2.0","edition":"full","simulated":false,"location":null,"base":"E000",)"
                               R"("switch":"00FF","test":"loopback","key":"1","steps":2400,"duration":1,)"
                               R"("ended_by":"complete","verdict":"pass","failing_steps":[],"failing_steps_total":0,)"
                               R"("failing_pins":[]})"
                               "\n";
    const Filter all;
    ControlSettings settings;
    settings.all_stations = true;
    std::string json_before;
    for (int order = 0; order < 2; ++order) {
        Tally a(all), b(all);
        a.add_text(order ? second : first, 0);
        b.add_text(order ? first : second, 1);
        a.merge(std::move(b));
        ASSERT_EQ(a.unreadable, 0u);
        const Control c = make_control(summarise(a, {"a", "b"}).first_days, settings);
        ASSERT_TRUE(c.any);
        EXPECT_EQ(day_text(c.last_day), "2026-11-11");
        std::vector<DayUnits> fleet;
        for (const Point& p : c.fleet.points) fleet.push_back(p.counts);
        EXPECT_EQ(day_units(fleet), "11-10:0/1 11-11:2/2");
        ASSERT_EQ(c.station_days.size(), 2u);
        EXPECT_EQ(day_units(c.station_days.at("st-01")), "11-10:0/1 11-11:1/1");
        EXPECT_EQ(day_units(c.station_days.at("st-02")), "11-11:2/2");
        ASSERT_EQ(c.stations.size(), 2u);
        EXPECT_EQ(c.stations[0].station, "st-01");
        const std::string json = control_json(c);
        if (order) {
            EXPECT_EQ(json, json_before);
        }
        json_before = json;
    }
    // The lines the test makes are lines the station writes.
    char path[] = "/tmp/vantrok-control-lines-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    close(fd);
    EXPECT_TRUE(testing_support::record_validates(path));
    unlink(path);
}

// The keys of --json's "control", of a chart and of a point; a chart not drawn has nulls for its limits.
TEST(ReportControl, TheJsonNamesEveryFigure) {
    Control c;
    c.any = true;
    c.last_day = 106;
    c.fleet =
        make_chart("", true, days_of({{100, 90}, {100, 92}, {100, 88}, {100, 90}, {100, 91}, {100, 89}, {400, 340}}),
                   106, c.settings);
    c.stations.push_back(make_chart("line \"3\"", false, days_of({{10, 9}}), 106, c.settings));
    const std::string json = control_json(c);
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    ASSERT_EQ(parser.parse(json).get(doc), simdjson::SUCCESS) << json;
    const auto keys = [](simdjson::dom::object o) {
        std::string out;
        for (auto field : o) out += (out.empty() ? "" : " ") + std::string(field.key);
        return out;
    };
    EXPECT_EQ(keys(doc.get_object().value()), "baseline_days alarm_days last_day charts");
    simdjson::dom::array charts = doc["charts"].get_array().value();
    ASSERT_EQ(charts.size(), 2u);
    simdjson::dom::element fleet = charts.at(0).value();
    EXPECT_EQ(keys(fleet.get_object().value()), "station shown why_not centre baseline points");
    EXPECT_EQ(keys(fleet["baseline"].get_object().value()), "from to days units passed");
    simdjson::dom::element last = fleet["points"].get_array().value().at(6).value();
    EXPECT_EQ(keys(last.get_object().value()),
              "day n passed p centre sigma lower upper judged baseline window side rules");
    EXPECT_EQ(std::string(last["day"].get_string().value()), "1970-04-17");
    EXPECT_EQ(last["n"].get_uint64().value(), 400u);
    EXPECT_NEAR(last["lower"].get_double().value(), 0.855, 1e-9);
    EXPECT_EQ(std::string(last["side"].get_string().value()), "low");
    EXPECT_EQ(std::string(last["rules"].get_array().value().at(0).get_string().value()), "beyond_3_sigma");
    simdjson::dom::element station = charts.at(1).value();
    EXPECT_EQ(std::string(station["station"].get_string().value()), "line \"3\"");
    EXPECT_FALSE(station["shown"].get_bool().value());
    EXPECT_TRUE(station["centre"].is_null() && station["baseline"].is_null());
    simdjson::dom::element point = station["points"].get_array().value().at(0).value();
    EXPECT_TRUE(point["lower"].is_null() && point["side"].is_null());
    EXPECT_DOUBLE_EQ(point["p"].get_double().value(), 0.9);
}

// ---- alarms --------------------------------------------------------------------------------------------

TEST(ReportControl, AlarmsOfTheJudgedDaysInTheirOrder) {
    // Six steady days, then a drop on day 106 and a rise on day 107 at st-01; the fleet drops on 107.
    const std::vector<std::pair<uint64_t, uint64_t>> steady = {{100, 90}, {100, 92}, {100, 88},
                                                               {100, 90}, {100, 91}, {100, 89}};
    std::vector<std::pair<uint64_t, uint64_t>> station = steady, fleet = steady;
    station.insert(station.end(), {{100, 75}, {100, 100}});
    fleet.insert(fleet.end(), {{100, 90}, {100, 70}});
    Control c;
    c.settings.alarm_days = 2;
    c.any = true;
    c.last_day = 107;
    c.fleet = make_chart("", true, days_of(fleet), 107, c.settings);
    c.stations.push_back(make_chart("st-01", false, days_of(station), 107, c.settings));
    c.station_days["st-01"] = days_of(station);
    c.station_days["st-02"] =
        days_of({{100, 95}, {100, 94}, {100, 96}, {100, 97}, {100, 95}, {100, 95}, {20, 19}, {3, 2}});
    c.target = 0.95;
    std::string lines;
    for (const Alarm& a : find_alarms(c, AlarmSettings{})) lines += alarm_line(a);
    EXPECT_EQ(lines,
              "1970-04-18 fleet: rule 1 (beyond_3_sigma), low: first-pass yield 0.7000, 70 of 100 units; centre "
              "0.9000, limits 0.8100 to 0.9900\n"
              "1970-04-17 station st-01: rule 1 (beyond_3_sigma), low: first-pass yield 0.7500, 75 of 100 units; "
              "centre 0.9000, limits 0.8100 to 0.9900\n"
              "1970-04-17 station st-01: below the target 0.9500: first-pass yield 0.7500, 75 of 100 units\n"
              "1970-04-18 station st-02: below the target 0.9500: first-pass yield 0.6667, 2 of 3 units\n")
        << "st-02's 19 of 20 is the target, not below it; the rise at st-01 no alarm";
    AlarmSettings rises;
    rises.rises = true;
    c.target.reset();
    lines.clear();
    for (const Alarm& a : find_alarms(c, rises)) lines += alarm_line(a);
    EXPECT_NE(lines.find("1970-04-18 station st-01: rule 1 (beyond_3_sigma), high: first-pass yield 1.0000"),
              std::string::npos)
        << lines;
    EXPECT_EQ(lines.find("target"), std::string::npos) << lines;
}

// ---- seeded fleets ---------------------------------------------------------------------------------------

using Rng = testing_support::Xorshift;

// Three stations testing 280 to 320 new units a day at a first-pass yield of 98 %; from day
// `drop` on, st-02's falls to 94 %. A failing unit is tested again half an hour later and passes.
std::string drop_fleet(uint64_t seed, int days, int drop) {
    Rng rng{seed};
    std::string text;
    uint64_t serial = 0;
    for (int d = 0; d < days; ++d) {
        for (const char* station : {"st-01", "st-02", "st-03"}) {
            const double p = std::string(station) == "st-02" && d >= drop ? 0.94 : 0.98;
            const uint64_t units = rng.between(280, 320);
            for (uint64_t u = 0; u < units; ++u) {
                const int64_t started = FIRST_DAY + d * DAY_MS + 6 * 3600000 + static_cast<int64_t>(u) * 150000;
                const std::string sn = "U" + std::to_string(++serial);
                const bool pass = rng.unit() < p;
                text += loopback_line(station, started, sn, pass);
                if (!pass) text += loopback_line(station, started + 1800000, sn, true);
            }
        }
    }
    return text;
}

// Judged each day as a timer would (the records up to that day), st-02's drop raises an alarm of
// its chart within five days, whatever the seed.
TEST(ReportControl, ADropOfOneStationIsCaughtWithinFiveDays) {
    constexpr int DAYS = 30, DROP = 24;
    const Filter all;
    for (uint64_t seed : {11u, 12u, 13u, 14u}) {
        Tally tally(all);
        tally.add_text(drop_fleet(seed, DAYS, DROP), 0);
        ASSERT_EQ(tally.unreadable, 0u);
        const Summary summary = summarise(tally, {"fleet.jsonl"});
        int caught = -1;
        for (int d = DROP; d < DAYS && caught < 0; ++d) {
            ControlSettings settings;
            settings.stations = {"st-02"};
            settings.until = FIRST_DAY + (d + 1) * DAY_MS - 1;
            const Control c = make_control(summary.first_days, settings);
            ASSERT_EQ(c.last_day, day_of(settings.until));
            for (const Alarm& a : find_alarms(c, AlarmSettings{})) {
                if (!a.fleet && a.station == "st-02" && !a.high) caught = d;
            }
        }
        EXPECT_GE(caught, DROP) << "seed " << seed;
        EXPECT_LT(caught, DROP + 5) << "seed " << seed << ": not caught within five days";
    }
}

// The alarm judged day by day over 60 days of a process that does not change: the share of days
// that raise an alarm stays within a factor of 3 of the four rules' known false-alarm rate of one
// point in about 92 (the drops alone: about half of that).
TEST(ReportControl, AStableProcessRaisesFalseAlarmsNearTheRulesRate) {
    constexpr int RUNS = 200, DAYS = 60;
    uint64_t judged = 0, alarms = 0, alarms_both_sides = 0;
    for (int run = 0; run < RUNS; ++run) {
        Rng rng{0x5EED0000u + static_cast<uint64_t>(run)};
        std::vector<DayUnits> days;
        for (int32_t d = 0; d < DAYS; ++d) {
            DayUnits day{d, rng.between(280, 320), 0};
            for (uint64_t u = 0; u < day.units; ++u) day.passed += rng.unit() < 0.98;
            days.push_back(day);
        }
        for (int32_t d = 0; d < DAYS; ++d) {
            Control c;
            c.any = true;
            c.last_day = d;
            c.fleet = make_chart("", true, std::vector<DayUnits>(days.begin(), days.begin() + d + 1), d, c.settings);
            if (!c.fleet.shown || !c.fleet.points.back().judged) continue;
            ++judged;
            alarms += !find_alarms(c, AlarmSettings{}).empty();
            alarms_both_sides += !find_alarms(c, AlarmSettings{true}).empty();
        }
    }
    ASSERT_GT(judged, RUNS * (DAYS - 10u)) << "most days judged";
    const double rate = 1.0 / 92.0;
    const double share = static_cast<double>(alarms) / static_cast<double>(judged);
    const double share_both = static_cast<double>(alarms_both_sides) / static_cast<double>(judged);
    EXPECT_GE(share, rate / 3) << alarms << " of " << judged;
    EXPECT_LE(share, rate * 3) << alarms << " of " << judged;
    EXPECT_GE(share_both, rate / 3) << alarms_both_sides << " of " << judged;
    EXPECT_LE(share_both, rate * 3) << alarms_both_sides << " of " << judged;
}

} // namespace
} // namespace report
