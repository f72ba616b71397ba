// SPDX-License-Identifier: GPL-2.0-or-later
// vantrok-report's count of record lines: every kind of line the program writes (1.2.0's and this
// version's), every way a line cannot be used, the per-unit order, the filters.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record_check.h"
#include "summary.h"
#include "tally.h"
#include "text.h"
#include "utf8.h"

namespace report {
namespace {

// The report counts days in its zone: the report's tests count in UTC, whatever the machine's
// zone, but where a test sets a zone of its own.
class CountInUtc : public ::testing::Environment {
public:
    // GoogleTest runs this before the first test, and a failed assertion here keeps the tests from
    // running, so no day is counted in a zone that was not set.
    void SetUp() override {
        // use_zone fills this with the reason when it returns false, and the assertion prints it.
        std::string why;
        ASSERT_TRUE(use_zone("UTC0", "UTC", why)) << why;
    }
};
::testing::Environment* const IN_UTC = ::testing::AddGlobalTestEnvironment(new CountInUtc);

// The opening fields of a test line: a station of 1.2.0 (no unit fields) and of 1.3.0.
#define T12(started)                                                                                                   \
    R"({"event":"test","started":")" started R"(","ended":"2026-12-24T08:00:05.000Z","host":"st-01",)"                 \
    R"("program":"vantrok","version":"1.2.0","edition":"full","simulated":false,"location":"0000:03:00.0",)"           \
    R"("base":"E000","switch":"00FF",)"
// Both arguments are pasted between neighbouring literals, so they must be string literals
// themselves. The serial is raw JSON and brings its own quotes: R"("SN1")" gives a string, "null"
// gives a null and "42" a number, which is how the wrong-type case is made. The text ends in a
// comma, so another field has to follow.
#define T13(started, serial)                                                                                           \
    R"({"event":"test","started":")" started R"(","ended":"2026-12-24T08:00:05.000Z","host":"st-01",)"                 \
    R"("program":"vantrok","version":"1.3.0","edition":"full","simulated":false,"serial":)" serial                     \
    R"(,"operator":"ann","fixture":"FX-2","location":"0000:03:00.0","base":"E000","switch":"00FF",)"
// Ends in a comma like the opening fields. The text 2400 stands nowhere else in a passed line, so
// the cases on "steps" can swap it through with() by the bare number.
#define LOOP R"("test":"loopback","key":"1","steps":2400,"duration":1,)"
// No comma at the end, unlike LOOP: a line may close with a brace right here, as 1.2.0 lines do,
// or go on with a piece that starts with its own comma, such as ,"faults":[].
#define NOFAIL R"("failing_steps":[],"failing_steps_total":0,"failing_pins":[])"
// The input read lacks the one digit that "correct" has, in agreement with the one_missing flag of
// PIN12.
#define STEP R"({"pass":1,"pin":12,"output":"001000","input":"000000","correct":"000010"})"
// The wire PB1.4 to PB2.3 is also the one that most stuck_low faults below name. A line with only
// this pin and a line with such a fault therefore meet in the same wire, which the tests of
// several lines rely on.
#define PIN12 R"({"pin":12,"output_line":"PB1.4","input_line":"PB2.3","fails":100,"one_missing":true,"extra_ones":[]})"
// The total says 100 while the list holds a single step: the two need not agree for a line to be
// readable. Like NOFAIL it ends without a comma.
#define FAILED R"("failing_steps":[)" STEP R"(],"failing_steps_total":100,"failing_pins":[)" PIN12 "]"

// The figures a tally of some lines gives, as sorted key=value words; zeros left out.
std::string counted(const Tally& t) {
    // Counts of lines are read from the tally itself. Units, yields, ranked faults and suspects
    // exist only after summarise has put each unit's runs together, so both are needed for the
    // full list of figures.
    const Summary s = summarise(t, {"a.jsonl"});
    std::vector<std::string> words;
    // Leaving out zeros makes an expected string strict in both directions: a figure that it does
    // not name must be zero, or an extra word appears and the comparison fails.
    const auto put = [&](const std::string& key, uint64_t value) {
        if (value) words.push_back(key + "=" + std::to_string(value));
    };
    // Counts unreadable lines too: "hello" gives lines=1 and unreadable=1.
    put("lines", t.lines);
    put("unreadable", t.unreadable);
    put("filtered_out", t.filtered_out);
    // Loopbacks, judged tests and lost runs all count here, even a run lost before its test was
    // chosen. A card_missing line counts only in lines and card_missing.
    put("tests", t.test_lines);
    put("card_missing", t.card_missing);
    // The tally's arrays run parallel to the vocabulary's lists, so one index serves for both the
    // name and the count.
    for (size_t i = 0; i < vocabulary::ENDED_BY.size(); ++i)
        put("ended_by." + std::string(vocabulary::ENDED_BY[i]), t.ended_by[i]);
    for (size_t i = 0; i < vocabulary::VERDICTS.size(); ++i)
        put("verdict." + std::string(vocabulary::VERDICTS[i]), t.verdicts[i]);
    // Narrower than ended_by, since only loopbacks without a result count here. A judged test
    // ended by a signal adds to ended_by.signal alone, and a run lost before its test was chosen
    // adds to ended_by.lost alone.
    for (size_t i = 0; i < vocabulary::ENDED_BY.size(); ++i)
        put("incomplete_by." + std::string(vocabulary::ENDED_BY[i]), t.incomplete_by[i]);
    // Each judged test has three slots in fixed order: 0 for pass, 1 for fail, 2 for no answer.
    // The verdict "operator" lands in the third, as in output.none=1 for the 1.2.0 judged line.
    for (size_t i = 0; i < vocabulary::JUDGED_TESTS.size(); ++i) {
        put(std::string(vocabulary::JUDGED_TESTS[i]) + ".pass", t.judged[i][0]);
        put(std::string(vocabulary::JUDGED_TESTS[i]) + ".fail", t.judged[i][1]);
        put(std::string(vocabulary::JUDGED_TESTS[i]) + ".none", t.judged[i][2]);
    }
    // Runs are loopbacks with a pass or fail verdict. Incomplete loopbacks and those whose fault
    // is no_fixture are kept out, so they cannot pull a yield down; they show as incomplete and
    // fixture_faults instead.
    put("runs", s.all.yield.runs);
    put("passed", s.all.yield.passed);
    put("incomplete", s.all.yield.incomplete);
    // Taken of the runs only: an ESC before the end on a 1.2.0 line has no serial either, yet
    // gives no such word.
    put("no_serial", s.all.yield.runs_without_serial);
    // A unit needs a serial and at least one run. An incomplete loopback with a serial leaves this
    // at zero, though the unit may still show in without_pass.
    put("units", s.all.units);
    put("first_pass", s.all.units_first_pass);
    put("final_pass", s.all.units_final_pass);
    put("retested", s.all.units_retested);
    // Holds units that failed at some time, also those that passed later.
    put("failed_units", s.failed_units.size());
    // The star marks a kind with counts drawn from failing pins rather than from a named fault, so
    // kind.one_missing*=1 and kind.stuck_low=1 tell which source each count had.
    for (const Ranked& r : s.fault_kinds) put("kind." + r.name + (r.count.from_pins ? "*" : ""), r.count.count());
    // The first figure is the total from both sources and the .pins figure is the share from
    // failing pins. One named fault and one pin on the same wire give wire.PB1.4-PB2.3=2 with
    // wire.PB1.4-PB2.3.pins=1.
    for (const Ranked& r : s.fault_wires) {
        put("wire." + r.name, r.count.count());
        put("wire." + r.name + ".pins", r.count.from_pins);
    }
    put("fixture_faults", s.all.yield.fixture_faults);
    put("lost", t.lost_runs);
    // Judged tests count as well as loopbacks: a unit whose output test the operator failed is
    // listed, but one whose judged test got no answer is not.
    put("without_pass", s.units_without_pass.size());
    put("suspects", s.fixture_suspects.size());
    // The map counts a unit once on a line however often it failed there. Three failed runs of one
    // serial give map.PB1.4=1 beside a wire count of 3, while three serials give 3. A failed run
    // without a serial still adds one.
    for (int i = 0; i < vocabulary::CONNECTOR_LINES; ++i)
        put("map." + std::string(vocabulary::line_name(i).view()), s.connector[static_cast<size_t>(i)]);
    // Sorting frees the expected strings from the order of the calls above. It compares bytes, and
    // '.' comes before '=', so wire.PB1.4-PB2.3.pins=1 stands ahead of wire.PB1.4-PB2.3=1; new
    // expected strings must follow that order.
    std::sort(words.begin(), words.end());
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    // The parser's own words for bad JSON are its own (and its version's): only the kind is checked.
    if (!t.first_unreadable.empty()) {
        // Only the first reason is shown, which is enough for texts with one bad line.
        const std::string& why = t.first_unreadable.front().why;
        // A search by rfind from position 0 can match only at the very start, so this asks whether
        // the reason begins with the prefix. The bar before it also marks a case as unreadable for
        // the schema test, which looks for that separator.
        out += " | " + (why.rfind("not JSON: ", 0) == 0 ? std::string("not JSON") : why);
    }
    return out;
}

// Each call counts into a fresh tally, so the figures of one text cannot leak into the next. The
// default filter lets every line through.
std::string count_text(const std::string& text, const Filter& filter = {}) {
    Tally t(filter);
    // A last line without a newline is still counted, as the table's lines have none. A newline at
    // the end starts no further empty line: two lines that each end in one give lines=2. The 0 is
    // the file's number.
    t.add_text(text, 0);
    return counted(t);
}

// The expected text is the whole output of counted(), compared exactly. For a line that cannot be
// used it holds the counts, then a bar, then the reason.
struct Case {
    const char* what;
    std::string line;
    std::string expected;
};

// `line` with its first `from` made `to`.
std::string with(std::string line, const std::string& from, const std::string& to) {
    // Only the first match is changed, so the text to replace must be long enough to hit the right
    // field. R"("base")" with its quotes finds the key, for instance, and lets a "socket" field be
    // put in ahead of it.
    const size_t at = line.find(from);
    // Without this a piece that no longer occurs would leave the line as it was, and the case
    // would test the wrong thing.
    if (at == std::string::npos) throw std::logic_error("no " + from + " in " + line);
    return line.replace(at, from.size(), to);
}

// A complete readable line from which many of the unreadable cases are made by a single change, so
// the reason they expect can come only from that change.
#define PASSED_13(started, serial)                                                                                     \
    T13(started, serial)                                                                                               \
    LOOP R"("ended_by":"complete","verdict":"pass",)" NOFAIL R"(,"faults":[],"diagnostic_steps":0})"
// A lost run has neither "ended" nor "verdict", and a verdict makes the line unreadable. The
// second argument is a run of fields with a comma at its end, or an empty literal for a run that
// never got as far as a test.
#define LOST(serial, test)                                                                                             \
    R"({"event":"test","started":"2026-12-24T08:00:00.000Z","host":"st-01","program":"vantrok","version":"1.3.0",)"    \
    R"("edition":"full","simulated":false,"serial":)" serial R"(,"operator":"ann","fixture":"FX-2",)" test             \
    R"("ended_by":"lost","run_id":"0b6c2f1e-6a4d-4c8e-9f3a-2d7b1e5c9a40"})"

// Every kind of line the program writes, and every way a line cannot be used.
const std::vector<Case>& line_cases() {
    // Built once, at the first call, and shared by two tests. A named fault rules out counting the
    // failing pins of the same line: stuck_low on PB1.4 and PB2.3 gives one kind, one wire and one
    // on the map for each line, with no one_missing from PIN12. The lines of a fault are read in
    // pairs, so a short over PA1.0, PC2.7, PA1.1, PC2.6 counts once as a kind but as two wires,
    // PA1.0-PC2.7 and PA1.1-PC2.6.
    static const std::vector<Case> cases = {
        {"1.3.0 loopback pass",
         T13("2026-12-24T08:00:00.000Z", R"("SN1")") LOOP R"("ended_by":"complete","verdict":"pass",)" NOFAIL
                                                          R"(,"faults":[],"diagnostic_steps":0})",
         "ended_by.complete=1 final_pass=1 first_pass=1 lines=1 passed=1 runs=1 tests=1 units=1 verdict.pass=1"},
        {"1.3.0 loopback fail, stuck low",
         T13("2026-12-24T08:00:00.000Z", R"("SN1")") LOOP
         R"("ended_by":"complete","verdict":"fail",)" FAILED
         R"(,"faults":[{"kind":"stuck_low","lines":["PB1.4","PB2.3"]}],"diagnostic_steps":25})",
         "ended_by.complete=1 failed_units=1 kind.stuck_low=1 lines=1 map.PB1.4=1 map.PB2.3=1 runs=1 tests=1 units=1 "
         "verdict.fail=1 wire.PB1.4-PB2.3=1 without_pass=1"},
        {"a short names two wires in one fault",
         T13("2026-12-24T08:00:00.000Z", R"("SN1")") LOOP
         R"("ended_by":"complete","verdict":"fail",)" FAILED
         R"(,"faults":[{"kind":"short","lines":["PA1.0","PC2.7","PA1.1","PC2.6"],"wins":"low"}],"diagnostic_steps":24})",
         "ended_by.complete=1 failed_units=1 kind.short=1 lines=1 map.PA1.0=1 map.PA1.1=1 map.PC2.6=1 map.PC2.7=1 "
         "runs=1 "
         "tests=1 units=1 verdict.fail=1 wire.PA1.0-PC2.7=1 wire.PA1.1-PC2.6=1 without_pass=1"},
        {"several faults, their extra fields",
         T13("2026-12-24T08:00:00.000Z", R"("SN1")") LOOP
         R"("ended_by":"complete","verdict":"fail",)" FAILED
         R"(,"faults":[{"kind":"slow","lines":["PC1.0","PA2.7"],"settle_ms":1},)"
         R"({"kind":"intermittent","lines":["PA1.3","PC2.4"],"wrong_reads":3,"reads":200},)"
         R"({"kind":"high_or_open","lines":["PB1.2","PB2.5"]},{"kind":"unexplained","lines":["PA1.5","PC2.2"]}],)"
         R"("diagnostic_steps":26})",
         "ended_by.complete=1 failed_units=1 kind.high_or_open=1 kind.intermittent=1 kind.slow=1 kind.unexplained=1 "
         "lines=1 map.PA1.3=1 map.PA1.5=1 map.PA2.7=1 map.PB1.2=1 map.PB2.5=1 map.PC1.0=1 map.PC2.2=1 map.PC2.4=1 "
         "runs=1 tests=1 units=1 verdict.fail=1 wire.PA1.3-PC2.4=1 wire.PA1.5-PC2.2=1 wire.PB1.2-PB2.5=1 "
         "wire.PC1.0-PA2.7=1 without_pass=1"},
        {"no fixture: the station's fault, not in the runs",
         T13("2026-12-24T08:00:00.000Z", R"("SN1")") LOOP R"("ended_by":"complete","verdict":"fail",)" FAILED
                                                          R"(,"faults":[{"kind":"no_fixture","lines":[]}],)"
                                                          R"("diagnostic_steps":24})",
         "ended_by.complete=1 fixture_faults=1 lines=1 tests=1 verdict.fail=1"},
        {"1.2.0 fail: the failing pins stand for the faults",
         T12("2026-12-24T08:00:00.000Z") LOOP R"("ended_by":"complete","verdict":"fail",)" FAILED "}",
         "ended_by.complete=1 kind.one_missing*=1 lines=1 map.PB1.4=1 map.PB2.3=1 no_serial=1 runs=1 tests=1 "
         "verdict.fail=1 wire.PB1.4-PB2.3.pins=1 wire.PB1.4-PB2.3=1"},
        {"1.2.0 fail with extra ones",
         T12("2026-12-24T08:00:00.000Z") LOOP
         R"("ended_by":"complete","verdict":"fail",)"
         R"("failing_steps":[],"failing_steps_total":100,"failing_pins":[{"pin":0,"output_line":"PA1.0",)"
         R"("input_line":"PC2.7","fails":100,"one_missing":true,"extra_ones":["PC2.6"]}]})",
         "ended_by.complete=1 kind.one_missing+extra_ones*=1 lines=1 map.PA1.0=1 map.PC2.6=1 map.PC2.7=1 no_serial=1 "
         "runs=1 tests=1 verdict.fail=1 wire.PA1.0-PC2.7.pins=1 wire.PA1.0-PC2.7=1"},
        {"1.2.0 pass", T12("2026-12-24T08:00:00.000Z") LOOP R"("ended_by":"complete","verdict":"pass",)" NOFAIL "}",
         "ended_by.complete=1 lines=1 no_serial=1 passed=1 runs=1 tests=1 verdict.pass=1"},
        {"serial null is no serial",
         T13("2026-12-24T08:00:00.000Z", "null") LOOP R"("ended_by":"complete","verdict":"pass",)" NOFAIL
                                                      R"(,"faults":[],"diagnostic_steps":0})",
         "ended_by.complete=1 lines=1 no_serial=1 passed=1 runs=1 tests=1 verdict.pass=1"},
        {"a fail seen before ESC is a fail",
         T12("2026-12-24T08:00:00.000Z") LOOP R"("ended_by":"esc","verdict":"fail",)" FAILED "}",
         "ended_by.esc=1 kind.one_missing*=1 lines=1 map.PB1.4=1 map.PB2.3=1 no_serial=1 runs=1 tests=1 verdict.fail=1 "
         "wire.PB1.4-PB2.3.pins=1 wire.PB1.4-PB2.3=1"},
        {"ESC before the end",
         T12("2026-12-24T08:00:00.000Z") LOOP R"("ended_by":"esc","verdict":"incomplete",)" NOFAIL "}",
         "ended_by.esc=1 incomplete=1 incomplete_by.esc=1 lines=1 tests=1 verdict.incomplete=1"},
        {"a signal",
         T13("2026-12-24T08:00:00.000Z", R"("SN1")") LOOP
         R"("ended_by":"signal","signal":"SIGTERM","verdict":"incomplete",)" NOFAIL "}",
         "ended_by.signal=1 incomplete=1 incomplete_by.signal=1 lines=1 tests=1 verdict.incomplete=1 without_pass=1"},
        {"a hang-up",
         T13("2026-12-24T08:00:00.000Z", R"("SN1")") LOOP
         R"("ended_by":"hangup","message":"the terminal hung up","verdict":"incomplete",)" NOFAIL "}",
         "ended_by.hangup=1 incomplete=1 incomplete_by.hangup=1 lines=1 tests=1 verdict.incomplete=1 without_pass=1"},
        {"an unattended run that failed before a step",
         T13("2026-12-24T08:00:00.000Z",
             R"("SN1")") R"("test":"loopback","key":"1","steps":0,"duration":null,)"
                         R"("ended_by":"error","message":"the card's I/O range is not readable","verdict":"incomplete",)" NOFAIL
                         "}",
         "ended_by.error=1 incomplete=1 incomplete_by.error=1 lines=1 tests=1 verdict.incomplete=1 without_pass=1"},
        {"no base address",
         R"({"event":"test","started":"2026-12-24T08:00:00.000Z","ended":"2026-12-24T08:00:01.000Z",)"
         R"("host":"st-01","program":"vantrok","version":"1.2.0","edition":"full","simulated":false,"location":null,)"
         R"("base":"0000","switch":null,"test":"loopback","key":"1","steps":0,"duration":null,"ended_by":"no_base",)"
         R"("verdict":"incomplete",)" NOFAIL "}",
         "ended_by.no_base=1 incomplete=1 incomplete_by.no_base=1 lines=1 tests=1 verdict.incomplete=1"},
        {"1.2.0 judged test",
         T12("2026-12-24T08:00:00.000Z") R"("test":"output","key":"2","steps":48,"duration":64,)"
                                         R"("ended_by":"esc","verdict":"operator"})",
         "ended_by.esc=1 lines=1 output.none=1 tests=1 verdict.operator=1"},
        {"judged pass",
         T13("2026-12-24T08:00:00.000Z",
             R"("SN1")") R"("test":"input","key":"3","steps":10,"duration":null,"ended_by":"esc","verdict":"pass"})",
         "ended_by.esc=1 input.pass=1 lines=1 tests=1 verdict.pass=1"},
        {"judged fail",
         T13("2026-12-24T08:00:00.000Z",
             R"("SN1")") R"("test":"counter","key":"4","steps":3,"duration":null,"ended_by":"esc","verdict":"fail"})",
         "counter.fail=1 ended_by.esc=1 lines=1 tests=1 verdict.fail=1 without_pass=1"},
        {"judged, no verdict given",
         T13("2026-12-24T08:00:00.000Z",
             R"("SN1")") R"("test":"relay8-photo8","key":"6","steps":16,"duration":256,"ended_by":"esc","verdict":"operator"})",
         "ended_by.esc=1 lines=1 relay8-photo8.none=1 tests=1 verdict.operator=1"},
        {"judged, ended by a signal",
         T13("2026-12-24T08:00:00.000Z",
             R"("SN1")") R"("test":"relay16","key":"7","steps":5,"duration":256,"ended_by":"signal","signal":"SIGINT",)"
                         R"("verdict":"operator"})",
         "ended_by.signal=1 lines=1 relay16.none=1 tests=1 verdict.operator=1"},
        {"judged, photo inputs",
         T13("2026-12-24T08:00:00.000Z",
             R"("SN1")") R"("test":"photo16","key":"8","steps":5,"duration":null,"ended_by":"hangup","verdict":"pass"})",
         "ended_by.hangup=1 lines=1 photo16.pass=1 tests=1 verdict.pass=1"},
        {"1.2.0 card missing",
         R"({"event":"card_missing","time":"2026-12-24T08:00:00.000Z","host":"st-01",)"
         R"("program":"vantrok","version":"1.2.0","edition":"full","simulated":false,"bios_function":"B102",)"
         R"("bios_status":"86","location":null})",
         "card_missing=1 lines=1"},
        {"1.3.0 card missing",
         R"({"event":"card_missing","time":"2026-12-24T08:00:00.000Z","host":"line-3",)"
         R"("program":"vantrok","version":"1.3.0","edition":"full","simulated":false,"serial":"SN1","operator":null,)"
         R"("fixture":null,"bios_function":"B101","bios_status":"81","location":null})",
         "card_missing=1 lines=1"},
        {"a lost loopback: the journal's line of a run that never ended",
         LOST(R"("SN1")", R"("test":"loopback","key":"1",)"),
         "ended_by.lost=1 incomplete=1 incomplete_by.lost=1 lines=1 lost=1 tests=1 without_pass=1"},
        {"a run lost before its test was chosen", LOST("null", ""), "ended_by.lost=1 lines=1 lost=1 tests=1"},
        {"a multi-card station's socket",
         with(PASSED_13("2026-12-24T08:00:00.000Z", R"("SN1")"), R"("base")", R"("socket":"slot 3","base")"),
         "ended_by.complete=1 final_pass=1 first_pass=1 lines=1 passed=1 runs=1 tests=1 units=1 verdict.pass=1"},

        // Lines that cannot be used: counted, with why.
        {"not JSON", "hello", "lines=1 unreadable=1 | not JSON"},
        {"a line cut short", std::string(T12("2026-12-24T08:00:00.000Z") LOOP).substr(0, 120),
         "lines=1 unreadable=1 | not JSON"},
        {"an empty line", "  ", "lines=1 unreadable=1 | an empty line"},
        {"not an object", "[1,2]", "lines=1 unreadable=1 | not a record: not a JSON object"},
        {"no event", R"({"host":"x"})", "lines=1 unreadable=1 | not a record: no \"event\""},
        {"an event not known", R"({"event":"reboot","version":"1.3.0"})",
         "lines=1 unreadable=1 | not a record: the event \"reboot\" is not known"},
        {"a version not known", R"({"event":"test","version":"2.0.0","host":"x"})",
         "lines=1 unreadable=1 | version \"2.0.0\" is not known (this reader knows 1.x)"},
        {"a version of the wrong type", R"({"event":"test","version":1.2,"host":"x"})",
         "lines=1 unreadable=1 | \"version\" is not a string"},
        {"a serial of the wrong type",
         T13("2026-12-24T08:00:00.000Z", "42") LOOP R"("ended_by":"complete","verdict":"pass",)" NOFAIL "}",
         "lines=1 unreadable=1 | \"serial\" is neither a string nor null"},
        {"a time that is not one", T12("24.12.2026 08:00") LOOP R"("ended_by":"complete","verdict":"pass",)" NOFAIL "}",
         "lines=1 unreadable=1 | \"started\" is not an RFC 3339 time (of the years 0000 to 9999): \"24.12.2026 "
         "08:00\""},
        {"a verdict not known",
         T12("2026-12-24T08:00:00.000Z") LOOP R"("ended_by":"complete","verdict":"maybe",)" NOFAIL "}",
         "lines=1 unreadable=1 | \"verdict\" \"maybe\" is not one of a loopback"},
        {"a loopback judged by the operator",
         T12("2026-12-24T08:00:00.000Z") LOOP R"("ended_by":"complete","verdict":"operator",)" NOFAIL "}",
         "lines=1 unreadable=1 | \"verdict\" \"operator\" is not one of a loopback"},
        {"faults not an array",
         T13("2026-12-24T08:00:00.000Z", R"("SN1")") LOOP R"("ended_by":"complete","verdict":"fail",)" FAILED
                                                          R"(,"faults":"stuck"})",
         "lines=1 unreadable=1 | \"faults\" is not an array"},
        {"a fault on a line the card has not",
         T13("2026-12-24T08:00:00.000Z", R"("SN1")") LOOP R"("ended_by":"complete","verdict":"fail",)" FAILED
                                                          R"(,"faults":[{"kind":"stuck_low","lines":["PD1.0"]}]})",
         "lines=1 unreadable=1 | a fault's line \"PD1.0\" is not a line of the card"},
        {"a loopback without its pins",
         T12("2026-12-24T08:00:00.000Z") LOOP R"("ended_by":"complete","verdict":"fail"})",
         "lines=1 unreadable=1 | a loopback line with neither \"faults\" nor \"failing_pins\""},
        {"a test the program does not write",
         with(PASSED_13("2026-12-24T08:00:00.000Z", R"("SN1")"), R"("test":"loopback")", R"("test":"relay32")"),
         "lines=1 unreadable=1 | the test \"relay32\" is not known"},
        {"a test name in the wrong case",
         with(PASSED_13("2026-12-24T08:00:00.000Z", R"("SN1")"), R"("test":"loopback")", R"("test":"LOOPBACK")"),
         "lines=1 unreadable=1 | the test \"LOOPBACK\" is not known"},
        {"steps not a number", with(PASSED_13("2026-12-24T08:00:00.000Z", R"("SN1")"), "2400", R"("many")"),
         "lines=1 unreadable=1 | \"steps\" is not a whole number of 0 or more"},
        {"steps below 0", with(PASSED_13("2026-12-24T08:00:00.000Z", R"("SN1")"), "2400", "-1"),
         "lines=1 unreadable=1 | \"steps\" is not a whole number of 0 or more"},
        {"duration not a number",
         with(PASSED_13("2026-12-24T08:00:00.000Z", R"("SN1")"), R"("duration":1)", R"("duration":"x")"),
         "lines=1 unreadable=1 | \"duration\" is not a whole number of 0 or more, or null"},
        {"simulated not a boolean", with(PASSED_13("2026-12-24T08:00:00.000Z", R"("SN1")"), "false", R"("yes")"),
         "lines=1 unreadable=1 | \"simulated\" is not true or false"},
        {"failing_steps not an array",
         with(PASSED_13("2026-12-24T08:00:00.000Z", R"("SN1")"), R"("failing_steps":[])", R"("failing_steps":"x")"),
         "lines=1 unreadable=1 | \"failing_steps\" is not an array"},
        {"a failing step not an object",
         with(PASSED_13("2026-12-24T08:00:00.000Z", R"("SN1")"), R"("failing_steps":[])", R"("failing_steps":[1])"),
         "lines=1 unreadable=1 | an item of \"failing_steps\" is not an object"},
        {"program not a string", with(PASSED_13("2026-12-24T08:00:00.000Z", R"("SN1")"), R"("vantrok")", "1"),
         "lines=1 unreadable=1 | \"program\" is not a string"},
        {"base not a string", with(PASSED_13("2026-12-24T08:00:00.000Z", R"("SN1")"), R"("E000")", "5"),
         "lines=1 unreadable=1 | \"base\" is not a string"},
        {"location not a string", with(PASSED_13("2026-12-24T08:00:00.000Z", R"("SN1")"), R"("0000:03:00.0")", "7"),
         "lines=1 unreadable=1 | \"location\" is neither a string nor null"},
        {"key not a string", with(PASSED_13("2026-12-24T08:00:00.000Z", R"("SN1")"), R"("key":"1")", R"("key":1)"),
         "lines=1 unreadable=1 | \"key\" is not a string"},
        {"a key that is no menu key",
         with(PASSED_13("2026-12-24T08:00:00.000Z", R"("SN1")"), R"("key":"1")", R"("key":"9")"),
         "lines=1 unreadable=1 | \"key\" \"9\" is not a menu key"},
        {"socket not a string",
         with(PASSED_13("2026-12-24T08:00:00.000Z", R"("SN1")"), R"("base")", R"("socket":5,"base")"),
         "lines=1 unreadable=1 | \"socket\" is neither a string nor null"},
        {"run_id not a UUID", with(LOST("null", ""), "0b6c2f1e-6a4d-4c8e-9f3a-2d7b1e5c9a40", "run-7"),
         "lines=1 unreadable=1 | \"run_id\" is not a UUID: \"run-7\""},
        {"a lost run with a verdict", with(LOST("null", ""), R"("ended_by")", R"("verdict":"fail","ended_by")"),
         "lines=1 unreadable=1 | a lost run has \"verdict\": it never ended"},
        {"a key twice",
         with(PASSED_13("2026-12-24T08:00:00.000Z", R"("SN1")"), R"("verdict":"pass")",
              R"("verdict":"pass","verdict":"fail")"),
         "lines=1 unreadable=1 | the key \"verdict\" is there twice"},
        {"a key not of the schema twice",
         with(PASSED_13("2026-12-24T08:00:00.000Z", R"("SN1")"), R"("base")", R"("x":1,"x":2,"base")"),
         "lines=1 unreadable=1 | the key \"x\" is there twice"},
        {"a fault's key twice",
         T13("2026-12-24T08:00:00.000Z", R"("SN1")") LOOP
         R"("ended_by":"complete","verdict":"fail",)" FAILED
         R"(,"faults":[{"kind":"stuck_low","kind":"short","lines":["PB1.4","PB2.3"]}]})",
         "lines=1 unreadable=1 | a fault has the key \"kind\" twice"},
        {"a failing step's pin not a number",
         with(T13("2026-12-24T08:00:00.000Z", R"("SN1")") LOOP
              R"("ended_by":"complete","verdict":"fail",)" FAILED
              R"(,"faults":[{"kind":"stuck_low","lines":["PB1.4","PB2.3"]}]})",
              R"("pin":12,"output")", R"("pin":"12","output")"),
         "lines=1 unreadable=1 | a failing step's \"pin\" is not a whole number of 0 or more"},
        {"a failing pin's one_missing not a boolean",
         with(T13("2026-12-24T08:00:00.000Z", R"("SN1")") LOOP
              R"("ended_by":"complete","verdict":"fail",)" FAILED
              R"(,"faults":[{"kind":"stuck_low","lines":["PB1.4","PB2.3"]}]})",
              R"("one_missing":true)", R"("one_missing":"yes")"),
         "lines=1 unreadable=1 | a failing pin's \"one_missing\" is not true or false"},
        {"a short's wins not a string",
         T13("2026-12-24T08:00:00.000Z", R"("SN1")") LOOP
         R"("ended_by":"complete","verdict":"fail",)" FAILED
         R"(,"faults":[{"kind":"short","lines":["PA1.0","PC2.7","PA1.1","PC2.6"],"wins":0}]})",
         "lines=1 unreadable=1 | a fault's \"wins\" is not a string"},
        {"an instant before the year 0000",
         with(PASSED_13("2026-12-24T08:00:00.000Z", R"("SN1")"), "2026-12-24T08:00:00.000Z",
              "0000-01-01T00:01:00+01:00"),
         "lines=1 unreadable=1 | \"started\" is not an RFC 3339 time (of the years 0000 to 9999): "
         "\"0000-01-01T00:01:00+01:00\""},
        {"a fault kind the diagnosis does not name",
         T13("2026-12-24T08:00:00.000Z", R"("SN1")") LOOP
         R"("ended_by":"complete","verdict":"fail",)" FAILED
         R"(,"faults":[{"kind":"gremlin","lines":["PB1.4","PB2.3"]}]})",
         "lines=1 unreadable=1 | a fault's kind \"gremlin\" is not known"},
        {"a control byte made printable in why",
         R"({"event":"x)"
         "\\u001b"
         R"([2J"})",
         "lines=1 unreadable=1 | not a record: the event \"x\\x1b[2J\" is not known"},
    };
    return cases;
}

// The expectation does not stop the loop, so one run reports every case that differs, each with
// its name and its line.
TEST(ReportTally, EveryKindOfLineIsCountedWhereItBelongs) {
    for (const Case& c : line_cases()) EXPECT_EQ(count_text(c.line), c.expected) << c.what << "\n  " << c.line;
}

// The table's readable lines are lines the program may write: the record's schema takes them.
TEST(ReportTally, TheTablesReadableLinesAreValidRecordLines) {
    std::ifstream schema_file(testing_support::record_schema_path());
    // The extra parentheses round the first iterator are needed: without them C++ reads this as
    // the declaration of a function.
    const std::string schema((std::istreambuf_iterator<char>(schema_file)), std::istreambuf_iterator<char>());
    // A schema file that could not be opened also ends up as an empty string, so this one check
    // covers both a missing and an empty file.
    ASSERT_FALSE(schema.empty()) << testing_support::record_schema_path();
    // A line with fields the schema does not name yet (the unit's, the diagnosis') waits for them.
    const auto knows = [&](const char* field) {
        // A search of the schema's text for the quoted name, not a parse: a name found anywhere in
        // it counts as known.
        return schema.find(std::string("\"") + field + "\"") != std::string::npos;
    };
    // Decides whether a line can be put to the schema at all. The colon in the search makes sure
    // that the word is found as a key and not as a value.
    const auto takes = [&](const std::string& line) {
        for (const char* field : {"serial", "faults", "diagnostic_steps"}) {
            if (line.find(std::string("\"") + field + "\":") != std::string::npos && !knows(field)) return false;
        }
        return true;
    };
    // mkstemp writes the name it chose over the six X's, so this has to be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/vantrok-report-lines-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string text;
    // Serves only the failure message, to say how many lines were put to the schema.
    size_t lines = 0;
    for (const Case& c : line_cases()) {
        // The separator is written by counted() only when there is an unreadable line, so it sorts
        // out those cases without a flag in the table.
        if (c.expected.find(" | ") != std::string::npos) continue; // not readable
        if (!takes(c.line)) continue;
        text += c.line + "\n";
        ++lines;
    }
    // The whole text goes out in one unbuffered write, and a short write would leave a cut line
    // for the validator, so the length is compared in full.
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    // An expectation and not an assertion, so that the temporary file is removed after a failure
    // as well.
    EXPECT_TRUE(testing_support::record_validates(path)) << lines << " lines of the table do not validate: " << path;
    unlink(path);
}

// A unit's runs in the order of `started`, whatever the order of the files and lines: first
// failed, then passed at the second station; another passed at once.
TEST(ReportTally, UnitFiguresFollowTheStartedOrderWhateverTheReadingOrder) {
    // Unit A7 fails at st-01 at 08:00. Its pass at 09:30 and the pass of B9 at 08:10 make three
    // runs of two units.
    const std::string fail_early =
        T13("2026-12-24T08:00:00.000Z", R"("A7")") LOOP R"("ended_by":"complete","verdict":"fail",)" FAILED
                                                        R"(,"faults":[{"kind":"stuck_low","lines":["PB1.4","PB2.3"]}]})"
                                                        "\n";
    std::string pass_late = T13("2026-12-24T09:30:00.000Z", R"("A7")") LOOP
        R"("ended_by":"complete","verdict":"pass",)" NOFAIL R"(,"faults":[]})"
        "\n";
    // The first "st-01" is the host field. Only this line moves to the second station, which is
    // what sets the figures per station apart from those of the fleet.
    pass_late.replace(pass_late.find("st-01"), 5, "st-02");
    const std::string other = T13("2026-12-24T08:10:00.000Z", R"("B9")") LOOP
        R"("ended_by":"complete","verdict":"pass",)" NOFAIL R"(,"faults":[]})"
        "\n";
    const Filter all;
    // The second round swaps the contents of the two tallies, so the later run of A7 is then read
    // first and merged into. Only the start times can put the runs right.
    for (int order = 0; order < 2; ++order) {
        Tally first(all), second(all);
        first.add_text(order ? pass_late : fail_early + other, 0);
        second.add_text(order ? fail_early + other : pass_late, 1);
        // The second tally is given up here and must not be used after it; each round makes a new
        // pair.
        first.merge(std::move(second));
        const Summary s = summarise(first, {"a", "b"});
        // A7 failed first and passed last, B9 passed at once. First-pass yield is 1 of 2, final
        // yield 2 of 2 and the retest rate 1 of 2, while the yield of the report counts runs and
        // not units: 2 passes of 3.
        EXPECT_EQ(s.all.units, 2u);
        EXPECT_EQ(s.all.first_pass_yield(), 0.5);
        EXPECT_EQ(s.all.final_yield(), 1.0);
        EXPECT_EQ(s.all.retest_rate(), 0.5);
        EXPECT_EQ(s.all.report_yield(), 2.0 / 3.0);
        // An assertion, because the next lines index the first element. A7 belongs here although
        // its last run passed.
        ASSERT_EQ(s.failed_units.size(), 1u);
        EXPECT_EQ(s.failed_units[0].serial, "A7");
        EXPECT_EQ(s.failed_units[0].unit->runs.attempts, 2u);
        EXPECT_TRUE(s.failed_units[0].unit->runs.last_pass);
        // Per station, each station's own runs of the unit: at st-01 it failed once, at st-02 passed once.
        EXPECT_EQ(s.stations.at("st-01").first_pass_yield(), 0.5);
        // The second run of A7 was at st-02, so for st-01 no unit was run again. First-pass yield
        // there is still 1 of 2, from A7 and B9.
        EXPECT_EQ(s.stations.at("st-01").retest_rate(), 0.0);
        EXPECT_EQ(s.stations.at("st-02").final_yield(), 1.0);
        // The whole JSON is compared with that of one tally which read the same lines in order of
        // time without a merge. This also covers the figures that have no line of their own above.
        EXPECT_EQ(summary_json(s),
                  [&] {
                      Tally again(all);
                      again.add_text(fail_early + other + pass_late, 0);
                      return summary_json(summarise(again, {"a", "b"}));
                  }())
            << "order " << order;
    }
}

// The unit's small fields sit in the room its last line leaves at its end: a later last line
// copied over it, in a count or a merge, leaves them as they were; the rare parts move with it.
TEST(ReportTally, AUnitsLastLineCopiedOverLeavesItsOtherFieldsAlone) {
    // Two incomplete runs are added with the later one first. The count must reach 2, while the
    // time and reason kept are those of the later one, 100 and 2, not those of the last call.
    Unit unit;
    unit.add_incomplete(100, 2);
    unit.add_incomplete(50, 1);
    unit.fails = 7;
    unit.add_answer(10, 1, true);
    unit.last = LastLine{200, "st-01", 0, 1};
    Unit later;
    later.last = LastLine{300, "st-02", 2, 0};
    later.fails = 1;
    // The faults hang on an owning pointer, so the unit that takes them over must move them; unit
    // has none of its own before the call.
    later.rare_part().faults = std::make_unique<UnitFaults>();
    later.rare_part().faults->add("stuck_low PB1.4-PB2.3");
    // The start of 300 is later than 200, so the last line is replaced as a whole, while the
    // counts are added up: 7 and 1 fails give 8. The incomplete figures of the receiving unit have
    // to survive, since the other unit has none.
    unit.add(std::move(later));
    EXPECT_EQ(unit.last.started, 300);
    EXPECT_EQ(unit.last.station, "st-02");
    EXPECT_EQ(unit.last.test, 2);
    EXPECT_EQ(unit.incomplete, 2u);
    EXPECT_EQ(unit.incomplete_at, 100);
    EXPECT_EQ(unit.incomplete_by, 2);
    EXPECT_EQ(unit.fails, 8u);
    // The pointer may be null for a unit without such a part, hence the assertion before it is
    // followed. The value 2 comes after a single answer for test 1, so it is not a count of
    // answers.
    ASSERT_NE(unit.judged(), nullptr);
    EXPECT_EQ(unit.judged()->failed, 2u);
    ASSERT_NE(unit.faults(), nullptr);
    EXPECT_EQ(unit.faults()->names, std::vector<std::string>{"stuck_low PB1.4-PB2.3"});
    // The same check for a plain assignment outside add(). One that wrote the full size of
    // LastLine, unused bytes at its end included, would wipe the fields placed there.
    unit.last = LastLine{400, "st-03", 1, 1};
    EXPECT_EQ(unit.incomplete_by, 2);
    EXPECT_EQ(unit.fails, 8u);
}

TEST(ReportTally, FiltersNarrowWhatIsCounted) {
    // The first two lines start one millisecond apart on either side of midnight, so a bound that
    // is off by one changes a count. The third has no serial and lies a day later.
    const std::string text =
        T13("2026-12-23T23:59:59.999Z", R"("A1")") LOOP R"("ended_by":"complete","verdict":"pass",)" NOFAIL "}\n" //
        T13("2026-12-24T00:00:00.000Z", R"("A2")") LOOP R"("ended_by":"complete","verdict":"pass",)" NOFAIL "}\n" //
        T12("2026-12-25T12:00:00.000Z") LOOP R"("ended_by":"complete","verdict":"pass",)" NOFAIL "}\n";
    struct FilterCase {
        const char* what;
        Filter filter;
        uint64_t runs;
    };
    // A day number times 86400000 is the day's first millisecond in UTC, the zone that these tests
    // count in. The widening comes before the product: 20811 days give 1798070400000, too much for
    // 32 bits.
    const int64_t day24 = int64_t{*parse_day("2026-12-24")} * 86400000;
    // The fields are the first instant, the last instant, the stations and the serials. Both
    // instants are included and an empty list lets everything through. 00:59:59.999 at +01:00 is
    // 23:59:59.999 UTC, exactly the start of the first line, so all 3 remain.
    const std::vector<FilterCase> cases = {
        {"none", {}, 3},
        {"since a day", {day24, INT64_MAX, {}, {}}, 2},
        {"until a day's end", {INT64_MIN, day24 + 86400000 - 1, {}, {}}, 2},
        {"one day", {day24, day24 + 86400000 - 1, {}, {}}, 1},
        {"a time with an offset", {*parse_time("2026-12-24T00:59:59.999+01:00"), INT64_MAX, {}, {}}, 3},
        {"a station", {INT64_MIN, INT64_MAX, {"st-01"}, {}}, 3},
        {"another station", {INT64_MIN, INT64_MAX, {"st-09"}, {}}, 0},
        {"a serial (lines without one are left out)", {INT64_MIN, INT64_MAX, {}, {"A2"}}, 1},
        {"two serials", {INT64_MIN, INT64_MAX, {}, {"A2", "A1"}}, 2},
    };
    for (const FilterCase& c : cases) {
        Tally t(c.filter);
        t.add_text(text, 0);
        const Summary s = summarise(t, {"a"});
        EXPECT_EQ(s.all.yield.runs, c.runs) << c.what;
        // A line left out must be counted as filtered and not vanish: the two figures add up to
        // the 3 lines in each case.
        EXPECT_EQ(t.filtered_out, 3 - c.runs) << c.what;
    }
}

// Lines that together showed a fault of the count: each set of lines and what it must give.
TEST(ReportTally, LinesTogetherAreCountedAsTheirUnitsAndFixturesWere) {
    // Carries serial SN1 and fixture FX-2, and has no newline, so it can be changed by with()
    // before it is joined to others.
    const std::string stuck_named = T13("2026-12-24T08:00:00.000Z", R"("SN1")") LOOP
        R"("ended_by":"complete","verdict":"fail",)" FAILED
        R"(,"faults":[{"kind":"stuck_low","lines":["PB1.4","PB2.3"]}]})";
    // An older line without serial or fixture, an hour later, whose only sign of a fault is the
    // same pin 12.
    const std::string stuck_pins =
        T12("2026-12-24T09:00:00.000Z") LOOP R"("ended_by":"complete","verdict":"fail",)" FAILED "}";
    struct Together {
        const char* what;
        std::string text;
        std::string expected;
    };
    // Changes only the serial. Wire, fixture and start time stay equal, so whether a fixture is
    // suspect depends on the serials alone.
    const auto suspect = [&](const char* serial) {
        return with(stuck_named, R"("SN1")", std::string("\"") + serial + "\"") + "\n";
    };
    const std::string judged_fail =
        T13("2026-12-24T08:00:00.000Z",
            R"("SN5")") R"("test":"output","key":"2","steps":48,"duration":64,"ended_by":"esc","verdict":"fail"})";
    // Two changes to the same line: the verdict becomes pass and the start moves an hour on. The
    // later start is what lets this answer stand over the fail.
    const std::string judged_pass_later = with(with(judged_fail, R"("verdict":"fail")", R"("verdict":"pass")"),
                                               "2026-12-24T08:00:00.000Z", "2026-12-24T09:00:00.000Z");
    // A fixture is suspect by the number of different serials, not of runs. S1, S2 and S3 with one
    // wire give suspects=1. S1 three times gives the same wire count of 3 but no suspect, with
    // units=1, retested=1 and one on the map for each line.
    const std::vector<Together> cases = {
        {"one wire named by a fault and told by pins: each count where it came from",
         stuck_named + "\n" + stuck_pins + "\n",
         "ended_by.complete=2 failed_units=1 kind.one_missing*=1 kind.stuck_low=1 lines=2 map.PB1.4=2 map.PB2.3=2 "
         "no_serial=1 runs=2 tests=2 units=1 verdict.fail=2 wire.PB1.4-PB2.3.pins=1 wire.PB1.4-PB2.3=2 without_pass=1"},
        {"a unit whose runs are all incomplete or lost left without a PASS",
         std::string(
             T13("2026-12-24T08:00:00.000Z", R"("SN3")") LOOP
             R"("ended_by":"esc","verdict":"incomplete","failing_steps":[],"failing_steps_total":0,"failing_pins":[]})") +
             "\n" + with(LOST(R"("SN3")", R"("test":"loopback","key":"1",)"), "08:00:00", "09:00:00") + "\n",
         "ended_by.esc=1 ended_by.lost=1 incomplete=2 incomplete_by.esc=1 incomplete_by.lost=1 lines=2 lost=1 tests=2 "
         "verdict.incomplete=1 without_pass=1"},
        {"the operator failed a judged test", judged_fail + "\n",
         "ended_by.esc=1 lines=1 output.fail=1 tests=1 verdict.fail=1 without_pass=1"},
        {"the operator failed it, then passed it", judged_fail + "\n" + judged_pass_later + "\n",
         "ended_by.esc=2 lines=2 output.fail=1 output.pass=1 tests=2 verdict.fail=1 verdict.pass=1"},
        {"the same wire failing on three serials at one fixture: a suspect fixture",
         suspect("S1") + suspect("S2") + suspect("S3"),
         "ended_by.complete=3 failed_units=3 kind.stuck_low=3 lines=3 map.PB1.4=3 map.PB2.3=3 runs=3 suspects=1 "
         "tests=3 "
         "units=3 verdict.fail=3 wire.PB1.4-PB2.3=3 without_pass=3"},
        {"the same wire on one serial three times: no suspect", suspect("S1") + suspect("S1") + suspect("S1"),
         "ended_by.complete=3 failed_units=1 kind.stuck_low=3 lines=3 map.PB1.4=1 map.PB2.3=1 retested=1 runs=3 "
         "tests=3 units=1 "
         "verdict.fail=3 wire.PB1.4-PB2.3=3 without_pass=1"},
    };
    for (const Together& c : cases) EXPECT_EQ(count_text(c.text), c.expected) << c.what << "\n" << c.text;
}

// The period ends at the last started (a run begun before midnight is that day's), and the
// summary lists every kind of fault that occurred.
TEST(ReportTally, ThePeriodAndTheSummaryAreOfTheLinesCounted) {
    // Starts one second before midnight and ends four seconds after it. Were the end used, the
    // period would run to 2026-12-25.
    const std::string late = with(PASSED_13("2026-12-24T23:59:59.000Z", R"("A1")"),
                                  R"("ended":"2026-12-24T08:00:05.000Z")", R"("ended":"2026-12-25T00:00:04.000Z")");
    std::string text = late + "\n";
    // The kinds and the extra fields below go by the same index, so an entry added to one list
    // needs its partner in the other.
    const char* kinds[] = {"stuck_low", "high_or_open", "slow", "intermittent", "unexplained", "short"};
    const char* extras[] = {"", "", R"(,"settle_ms":1)", R"(,"wrong_reads":3,"reads":200)", "", R"(,"wins":"low")"};
    // The sixth entry is the short, which joins two wires, so index 5 gets two more lines. The
    // order of the list therefore matters here.
    for (size_t i = 0; i < std::size(kinds); ++i) {
        text += T13("2026-12-24T08:00:00.000Z", R"("B1")") LOOP R"("ended_by":"complete","verdict":"fail",)" FAILED
                                                                R"(,"faults":[{"kind":")" +
                std::string(kinds[i]) + R"(","lines":["PB1.4","PB2.3")" + (i == 5 ? R"(,"PB1.5","PB2.2")" : "") + "]" +
                extras[i] + "}]}\n";
    }
    // Adds a kind that no fault names and that comes only from a failing pin. The summary must
    // list it like the others.
    text += T12("2026-12-24T08:00:00.000Z") LOOP R"("ended_by":"complete","verdict":"fail",)" FAILED "}\n";
    const Filter all;
    Tally t(all);
    t.add_text(text, 0);
    const std::string summary = summary_text(summarise(t, {"a.jsonl"}));
    // The start of the period is the day of the other lines, so both ends are the 24th.
    EXPECT_NE(summary.find("period: 2026-12-24 .. 2026-12-24\n"), std::string::npos) << summary;
    // The newline in the search closes the number, so a count of 10 or more cannot pass for 1.
    for (const char* kind : kinds)
        EXPECT_NE(summary.find(std::string("fault ") + kind + ": 1\n"), std::string::npos) << kind;
    EXPECT_NE(summary.find("fault one_missing: 1\n"), std::string::npos) << summary;
}

// Days follow the zone: a run at 07:30 in UTC+8 is that day's, by a zone file and by a POSIX TZ
// string; in UTC it is the day before's. So are the units' first days that the control charts
// count, and the last day an --until time gives them.
TEST(ReportTally, DaysAreTheZones) {
    // Half an hour before midnight in UTC, so zones to the east and to the west fall on different
    // days.
    const std::string text = PASSED_13("2026-12-23T23:30:00.000Z", R"("A1")") "\n";
    struct ZoneCase {
        const char* zone;
        const char* day;
    };
    // In a POSIX zone string the sign is turned round: -8 means eight hours ahead of UTC, the same
    // as Shanghai in winter. New York is five hours behind, so the run is at 18:30 on the 23rd
    // there.
    for (const ZoneCase& c : {ZoneCase{"Asia/Shanghai", "2026-12-24"}, ZoneCase{"<+08>-8", "2026-12-24"},
                              ZoneCase{"UTC0", "2026-12-23"}, ZoneCase{"America/New_York", "2026-12-23"}}) {
        std::string why;
        // The zone is shared by the whole process and decides the day as lines are counted, so it
        // is set before the tally is filled.
        ASSERT_TRUE(use_zone(c.zone, "", why)) << c.zone << ": " << why;
        const Filter all;
        Tally t(all);
        t.add_text(text, 0);
        const Summary s = summarise(t, {"a.jsonl"});
        // Must hold before the first element is read below.
        ASSERT_EQ(s.days.size(), 1u) << c.zone;
        EXPECT_EQ(day_text(s.days.begin()->first), c.day) << c.zone;
        // The units' first days, the day table's and the control charts' alike, fleet and station.
        ASSERT_EQ(s.first_days.fleet.size(), 1u) << c.zone;
        EXPECT_EQ(day_text(s.first_days.fleet.front().day), c.day) << c.zone;
        ASSERT_EQ(s.first_days.stations.size(), 1u) << c.zone;
        EXPECT_EQ(day_text(s.first_days.stations.begin()->second.front().day), c.day) << c.zone;
        ControlSettings to_the_end;
        // This instant is 07:59:59.999 on the 24th at UTC+8 and still the 23rd in UTC and New
        // York. The last day of the charts has to come from the zone, not from the UTC date.
        to_the_end.until = *parse_time("2026-12-23T23:59:59.999Z");
        EXPECT_EQ(day_text(make_control(s.first_days, to_the_end).last_day), c.day) << c.zone << ": --until's day";
        // The local day must have begun by the time of the run. In Shanghai the 24th starts at
        // 16:00 UTC on the 23rd, before 23:30.
        EXPECT_EQ(local_day_start(*parse_day(c.day)) <= *parse_time("2026-12-23T23:30:00.000Z"), true) << c.zone;
    }
    std::string why;
    // A name that cannot be found must be refused with a reason, not quietly taken as UTC.
    EXPECT_FALSE(use_zone("Nowhere/Atlantis", "", why));
    EXPECT_NE(why.find("names no time zone"), std::string::npos) << why;
    // Puts back the zone that the rest of the tests count in.
    ASSERT_TRUE(use_zone("UTC0", "UTC", why));
}

// The first unreadable lines are the first by file and line, whichever thread read them.
TEST(ReportTally, TheFirstUnreadableLinesAreKeptInOrder) {
    const Filter all;
    Tally late(all), early(all);
    std::string junk;
    for (int i = 0; i < 30; ++i) junk += "junk\n";
    // The later file goes into the tally that is merged into, so lines already kept there have to
    // give way to those of file 1.
    late.add_text(junk, 3);
    // An empty object is valid JSON without an event, so its reason differs from that of the junk
    // and marks the very first line of this file.
    early.add_text("{}\n" + junk, 1);
    late.merge(std::move(early));
    // The count goes on past the number of lines kept: 30 from file 3 and 31 from file 1.
    EXPECT_EQ(late.unreadable, 61u);
    ASSERT_EQ(late.first_unreadable.size(), Tally::KEPT_UNREADABLE);
    EXPECT_EQ(late.first_unreadable[0].file, 1u);
    EXPECT_EQ(late.first_unreadable[0].why, "not a record: no \"event\"");
    // Lines are numbered from 1. The last one kept has the number of the limit, so the whole list
    // came from file 1 and none of file 3 is left in it.
    EXPECT_EQ(late.first_unreadable.back().line, Tally::KEPT_UNREADABLE);
}

TEST(ReportText, TimesAndEscapes) {
    // Milliseconds since 1970 in UTC: 20811 days of 86400000 make 1798070400000, and 06:37:10.123
    // adds 23830123.
    EXPECT_EQ(parse_time("2026-12-24T06:37:10.123Z"), int64_t{1798094230123});
    EXPECT_EQ(parse_time("2026-12-24T07:37:10.123+01:00"), parse_time("2026-12-24T06:37:10.123Z"));
    // The right form is not enough, the day must exist in its month. The next line is refused
    // because it names no offset, and so no definite instant.
    EXPECT_EQ(parse_time("2026-02-30T06:37:10Z"), std::nullopt);
    EXPECT_EQ(parse_time("2026-12-24T06:37:10"), std::nullopt);
    EXPECT_EQ(time_text(1798094230123), "2026-12-24T06:37:10.123Z");
    // One millisecond before 1970 is -1. Division that cuts towards zero would give day 0, which
    // is 1970-01-01; the day has to be rounded down.
    EXPECT_EQ(day_text(day_of(*parse_time("1969-12-31T23:59:59.999Z"))), "1969-12-31");
    EXPECT_EQ(json_string("a\"\\\x01\xff"), "\"a\\\"\\\\\\u0001\xEF\xBF\xBD\"");
    // The ampersands of the escapes themselves must not be escaped again, or < would come out as
    // &amp;lt;.
    EXPECT_EQ(html_escape("<b>&'\""), "&lt;b&gt;&amp;&#39;&quot;");
    // The last two bytes are the UTF-8 form of U+009B, a control character outside ASCII. It is
    // written out byte by byte like the others, so a terminal that shows the text does not act on
    // it.
    EXPECT_EQ(text::printable("st\x1b]0;x\x07\xc2\x9b"), "st\\x1b]0;x\\x07\\xc2\\x9b");
}

} // namespace
} // namespace report
