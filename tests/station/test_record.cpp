// SPDX-License-Identifier: GPL-2.0-or-later
// The station's record as the program's runs on the simulated card leave it: the verdicts, the failing
// pins and their wires, how each run ended, the card not found; every line checked against the schema.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "proc_fixture.h"
#include "record.h"
#include "record_check.h"
#include "run_id.h"
#include "signals.h"
#include "sim_text.h"
#include "simcard.h"
#include "sockets.h"
#include "test_platform.h"
#include "vantrok.h"
#include "verdict_question.h"

namespace {

using testing_support::ESC;

using Json = nlohmann::json;
using machine::RunEnding;
using testing_support::Outcome;

constexpr uint64_t APART_MS = 100'000; // keys this far apart are each read by a wait

// One scripted key press, written as a brace list, so the order of the members matters: {'k',
// APART_MS} is a code and a delay, {'k', APART_MS, f} also runs f. A function key takes two
// entries, as in {0, APART_MS}, {0x3B, 0} for F1.
struct Key {
    int code;
    uint64_t after_ms = 0;
    std::function<void()> before = nullptr; // run as the key is delivered
};

// What the station adds to a run: the unit's identity, the operator's verdicts.
struct Station {
    // Left empty, it makes the record write null for serial, operator and fixture, and the
    // machine's own host name for host.
    station::UnitIdentity unit;
    bool ask_verdict = false;
    station::Record::SocketNames socket_names; // the record's sockets by name, where given
    // Handed to the record together with socket_names, so it has no effect unless those are set.
    // It gives the line of a card that was not found a socket to name.
    std::optional<machine::PciLocation> chosen;
};

// Every line of the file through the schema, with a real validator.
void expect_valid(const std::string& path) {
    EXPECT_TRUE(testing_support::record_validates(path)) << "the record " << path << " does not validate";
}

// The program on the simulated card with a record kept in a file of its own; the run ends as the
// start-up code would end it: the program's return, or a signal (or error) at the wait where the
// scripted keys ran out.
std::vector<Json> run(const std::string& settings, const std::vector<Key>& keys,
                      std::optional<RunEnding> at_wait = RunEnding{RunEnding::Way::Signal, 130, 2, ""},
                      const Station& station = {}) {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal. A fresh folder for each call keeps one run's lines out of another's file.
    char dir[] = "/tmp/vantrok-record-XXXXXX";
    // Thrown rather than asserted: the ASSERT macros return without a value and so do not compile
    // in a function that returns one.
    if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp");
    const std::string path = std::string(dir) + "/record.jsonl";

    testing_support::TestPlatform tp;
    std::string error;
    // The card runs on the platform's clock, so the platform is declared first and outlives the
    // card.
    sim::Card card(testing_support::sim_settings(settings), tp.clock());
    {
        auto file = host::OutputFile::open(path, host::OutputFile::Kind::Shared, "record file", error);
        if (!file) throw std::runtime_error(error);
        station::Record record(std::move(*file), station::ProgramIdentity::of_this_build("vantrok-sim", true, true),
                               station.unit);
        // Without names the record is left as constructed, and its lines name the socket by the
        // card's PCI location.
        if (station.socket_names) record.name_sockets(station.socket_names, station.chosen);
        station::VerdictQuestion question(record);
        // A null first entry means no question is put, and the judged tests then keep the verdict
        // "operator". The record is in the chain either way, because the lines come from it.
        machine::ListenerChain listeners{station.ask_verdict ? &question : nullptr, &record};
        tp.attach(card, &listeners);
        for (const Key& k : keys) {
            // press_then takes the callback before the delay, the reverse of the order in Key.
            if (k.before) tp.keys().press_then(k.code, k.before, k.after_ms);
            else tp.keys().press(k.code, k.after_ms);
        }
        const Outcome o = tp.run(vantrok_menu);
        // A run that came back by itself: its status is passed on, with 0 for the signal.
        // EXIT_CARD_MISSING as that status is what makes the record write a card_missing line.
        if (o.kind == Outcome::Kind::Returned) {
            record.on_run_end(RunEnding{RunEnding::Way::Returned, o.status, 0, ""});
        } else if (o.kind == Outcome::Kind::WaitingForKey && at_wait) {
            // The script ran dry at a key wait, so the caller's ending is applied there. The
            // default is a Ctrl-C: signal 2 with exit status 130, which is 128 + 2.
            record.on_run_end(*at_wait);
        } else {
            // Passing nullopt for at_wait therefore also checks the script: its keys must bring
            // the program all the way to its return, and a wait left over is a failure.
            ADD_FAILURE() << "the run ended as " << static_cast<int>(o.kind) << ": " << o.message;
        }
    }
    // Done after the inner block has closed, when the record and the file it owns are gone and
    // what is on disk is final.
    expect_valid(path);
    std::vector<Json> lines;
    {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    }
    std::filesystem::remove_all(dir);
    // Every line its run's own time-ordered id.
    std::set<std::string> ids;
    for (const Json& j : lines) {
        // With a default given, value() does not throw on a line that has no run_id, so such a
        // line is reported with its text by the check below.
        const std::optional<vocabulary::Uuid> id = vocabulary::parse_uuid(j.value("run_id", ""));
        EXPECT_TRUE(id && id->version() == 7) << j.dump();
        ids.insert(j.value("run_id", ""));
    }
    // The set drops duplicates, so the sizes are equal only if no two lines share an id.
    EXPECT_EQ(ids.size(), lines.size());
    return lines;
}

// The keys for a whole loopback with a faulty card. A failing step holds the test until a key
// comes, so holds must be the exact number of failing steps: with 100 of them the script is 103
// keys, the '1', 100 times 'x', the 'k' and the ESC.
std::vector<Key> each_hold_then_menu(size_t holds) {
    std::vector<Key> keys = {{'1'}};
    for (size_t i = 0; i < holds; ++i) keys.push_back({'x', APART_MS});
    keys.push_back({'k', APART_MS}); // the closing prompt
    keys.push_back({ESC, APART_MS}); // the menu
    return keys;
}

Json only(const std::vector<Json>& lines) {
    EXPECT_EQ(lines.size(), 1u);
    // The count above is an EXPECT and does not stop the function, so an empty result has to be
    // kept from lines[0]; a null value is returned for it.
    return lines.empty() ? Json() : lines[0];
}

TEST(Record, AGoodLoopbackAtDurationOnePassesComplete) {
    // The loopback starts at duration 64, as the ESC case further down shows, and the six '+' keys
    // bring it to 1, which fits a halving at each press: 32, 16, 8, 4, 2, 1.
    std::vector<Key> keys = {{'1'}, {'+'}, {'+'}, {'+'}, {'+'}, {'+'}, {'+'}, {'k', APART_MS}, {ESC, APART_MS}};
    const Json j = only(run("switch=5A", keys));
    EXPECT_EQ(j["event"], "test");
    EXPECT_EQ(j["test"], "loopback");
    EXPECT_EQ(j["key"], "1");
    EXPECT_EQ(j["verdict"], "pass");
    EXPECT_EQ(j["ended_by"], "complete");
    // 24 pins in each of 100 passes.
    EXPECT_EQ(j["steps"], 2400);
    EXPECT_EQ(j["duration"], 1);
    EXPECT_EQ(j["location"], "0000:01:00.0");
    EXPECT_EQ(j["base"], "E000");
    // The setting's two digits come out as four: the record writes the switch as a 16-bit
    // hexadecimal word, like the base.
    EXPECT_EQ(j["switch"], "005A");
    // A loopback without a failure has empty lists here. A test that the operator judges has no
    // failing_pins member at all.
    EXPECT_EQ(j["failing_steps"], Json::array());
    EXPECT_EQ(j["failing_steps_total"], 0);
    EXPECT_EQ(j["failing_pins"], Json::array());
    EXPECT_EQ(j["program"], "vantrok-sim");
    EXPECT_EQ(j["simulated"], true);
}

TEST(Record, AStuckLowInputFailsItsOwnPinWithBothWiresAndTheMissingOne) {
    // The dead input matters to one pin, which fails once in each of the 100 passes, hence 100
    // holds.
    const Json j = only(run("fault=stuck0:PB2.3", each_hold_then_menu(100)));
    EXPECT_EQ(j["verdict"], "fail");
    EXPECT_EQ(j["ended_by"], "complete");
    EXPECT_EQ(j["failing_steps_total"], 100);
    ASSERT_EQ(j["failing_steps"].size(), 100u);
    EXPECT_EQ(j["failing_steps"][0],
              Json({{"pass", 1}, {"pin", 12}, {"output", "001000"}, {"input", "000000"}, {"correct", "000800"}}));
    // Passes count from 1, so the last of the hundred failures lies in pass 100.
    EXPECT_EQ(j["failing_steps"][99]["pass"], 100);
    EXPECT_EQ(j["failing_pins"], Json::parse(R"([{"pin":12,"output_line":"PB1.4","input_line":"PB2.3","fails":100,
                                                 "one_missing":true,"extra_ones":[]}])"));
}

TEST(Record, AStuckHighInputFailsEveryOtherPinNamingTheExtraLineAndListsTheFirstHundredSteps) {
    const Json j = only(run("fault=stuck1:PB2.3", each_hold_then_menu(2300)));
    EXPECT_EQ(j["verdict"], "fail");
    EXPECT_EQ(j["failing_steps_total"], 2300);
    // The list is cut off at its limit while the total and the counts per pin go on, so
    // failing_steps must not be used to count failures.
    EXPECT_EQ(j["failing_steps"].size(), station::Record::LISTED_FAILING_STEPS);
    // Stops the test on a wrong size, because the checks below index up to 22.
    ASSERT_EQ(j["failing_pins"].size(), 23u);
    for (const Json& pin : j["failing_pins"]) {
        EXPECT_NE(pin["pin"], 12);
        EXPECT_EQ(pin["one_missing"], false);
        EXPECT_EQ(pin["extra_ones"], Json::array({"PB2.3"}));
        EXPECT_EQ(pin["fails"], 100);
    }
    // Each pin with the wires of the loopback pairing: output line n, input line 23 - n.
    EXPECT_EQ(j["failing_pins"][0]["output_line"], "PA1.0");
    EXPECT_EQ(j["failing_pins"][0]["input_line"], "PC2.7");
    EXPECT_EQ(j["failing_pins"][22]["output_line"], "PC1.7");
    EXPECT_EQ(j["failing_pins"][22]["input_line"], "PA2.0");
}

TEST(Record, EachWayATestEndsIsNamed) {
    // One scripted run and the checks on its line. Where at_wait is nullopt the keys have to take
    // the program to its return; otherwise they stop short at a wait, and at_wait is the way the
    // run ends there.
    struct Case {
        const char* what;
        const char* settings;
        std::vector<Key> keys;
        std::optional<RunEnding> at_wait;
        std::function<void(const Json&)> check;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"ESC before the end: incomplete", "", {{'1'}, {ESC, 200}, {'k', APART_MS}, {ESC, APART_MS}}, std::nullopt,
         [](const Json& j) {
             EXPECT_EQ(j["ended_by"], "esc");
             EXPECT_EQ(j["verdict"], "incomplete");
             // The step in which the ESC arrives is counted. With steps of 64 ms, three end at 192
             // ms and the fourth at 256 ms, so an ESC at 200 ms falls in the fourth.
             EXPECT_EQ(j["steps"], 4);
             EXPECT_EQ(j["duration"], 64);
         }},
        {"Ctrl-C at an Error hold keeps the failing step", "fault=stuck0:PB2.3", {{'1'}},
         RunEnding{RunEnding::Way::Signal, 130, 2, ""},
         [](const Json& j) {
             EXPECT_EQ(j["ended_by"], "signal");
             EXPECT_EQ(j["signal"], "SIGINT");
             // A failure already seen outweighs the early end: this is "fail", where the ESC case
             // without a failing step is "incomplete".
             EXPECT_EQ(j["verdict"], "fail");
             // Pins are numbered from 0, so the first failing pin, 12, is step 13 of the first
             // pass. The test holds there and no key is left.
             EXPECT_EQ(j["steps"], 13);
         }},
        {"a platform error gives its message", "", {{'2'}, {' '}}, RunEnding{RunEnding::Way::Error, 2, 0, "the card went away"},
         [](const Json& j) {
             EXPECT_EQ(j["ended_by"], "error");
             EXPECT_EQ(j["message"], "the card went away");
             // The output test is one for the operator to judge, and an ending by error does not
             // change that to "incomplete".
             EXPECT_EQ(j["verdict"], "operator");
         }},
        {"a hang-up", "", {{'4'}, {' '}}, RunEnding{RunEnding::Way::HangUp, 2, 0, ""},
         [](const Json& j) {
             EXPECT_EQ(j["ended_by"], "hangup");
             // The member is absent, not null or empty, when the ending carries no text.
             EXPECT_FALSE(j.contains("message"));
         }},
        {"base 0: the test returns at once", "bar2=0", {{'1'}, {ESC, 10}}, std::nullopt,
         [](const Json& j) {
             // There is no closing prompt on this path, so the script has no 'k': the ESC is
             // already the menu's.
             EXPECT_EQ(j["ended_by"], "no_base");
             EXPECT_EQ(j["base"], "0000");
             // With no base there is no port to read the switch from and no step to give a
             // duration. Both are null, which keeps them apart from a switch that reads 0000.
             EXPECT_EQ(j["switch"], nullptr);
             EXPECT_EQ(j["steps"], 0);
             EXPECT_EQ(j["duration"], nullptr);
         }},
        {"keys 5 and 6 start one test; the line says which", "", {{'6'}, {ESC, 10}, {ESC, APART_MS}}, std::nullopt,
         [](const Json& j) {
             EXPECT_EQ(j["test"], "relay8-photo8");
             EXPECT_EQ(j["key"], "6");
             EXPECT_EQ(j["verdict"], "operator");
             // Pins are compared in the loopback alone, so a judged test must not carry an empty
             // list that would read as "no pin failed".
             EXPECT_FALSE(j.contains("failing_pins"));
         }},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.check(only(run(c.settings, c.keys, c.at_wait)));
    }
}

// Every signal that ends a run is named in its line, by a name the schema takes: one line per signal
// in one file, validated at once. SIGHUP ends a run as a hang-up.
TEST(Record, EveryEndingSignalIsNamedByANameTheSchemaTakes) {
    char dir[] = "/tmp/vantrok-record-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/record.jsonl";
    std::vector<std::string> names;
    {
        std::string error;
        auto file = host::OutputFile::open(path, host::OutputFile::Kind::Shared, "record file", error);
        ASSERT_TRUE(file) << error;
        station::Record record(std::move(*file), station::ProgramIdentity::of_this_build("vantrok-sim", true, true));
        // Each round is a full run as the record sees it: a test begins, makes a step and is
        // ended. One record takes them in turn, so this also shows that an ending leaves it ready
        // for the next run.
        for (const int s : host::signals::ending_signals()) {
            if (s == SIGHUP) continue;
            // Kept in the order the lines are written, so that line n of the file can be compared
            // with names[n].
            names.push_back(host::signals::signal_name(s));
            record.on_test_begin('1', 0xE000, 0x5A);
            record.on_test_step(1);
            // 128 + s is the exit status a shell reports for a process ended by signal s.
            record.on_run_end(RunEnding{RunEnding::Way::Signal, 128 + s, s, ""});
        }
    }
    expect_valid(path);
    std::ifstream in(path);
    size_t n = 0;
    for (std::string line; std::getline(in, line); ++n) {
        // Guards names[n] against a file with too many lines; the comparison after the loop
        // catches one with too few.
        ASSERT_LT(n, names.size());
        const Json j = Json::parse(line);
        EXPECT_EQ(j["ended_by"], "signal");
        EXPECT_EQ(j["signal"], names[n]);
    }
    EXPECT_EQ(n, names.size());
    EXPECT_GE(n, 40u) << "the real-time signals among them";
    // Names that are easy to get wrong: on Linux SIGIO shares its number with SIGPOLL, and the
    // real-time signals have no names of their own, so they are given from the nearer end of their
    // range.
    for (const auto& [number, name] : std::vector<std::pair<int, std::string>>{{SIGUSR1, "SIGUSR1"},
                                                                               {SIGXCPU, "SIGXCPU"},
                                                                               {SIGIO, "SIGIO"},
                                                                               {SIGRTMIN + 1, "SIGRTMIN+1"},
                                                                               {SIGRTMAX - 1, "SIGRTMAX-1"}}) {
        EXPECT_EQ(host::signals::signal_name(number), name);
    }
    std::filesystem::remove_all(dir);
}

// An unattended run that ends before its test begins still leaves its line: no step, the base the
// lookup found, the switch not read. The card not found is a card_missing line as ever.
TEST(Record, AnUnattendedRunThatEndsBeforeItsTestLeavesItsLine) {
    char dir[] = "/tmp/vantrok-record-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/record.jsonl";
    // Plays to the record the three PCI BIOS calls of a successful card lookup: B101 asks whether
    // the BIOS is there, B102 finds the device, B10A reads a configuration register. The record
    // learns the location and the base by listening to these calls.
    const auto lookup = [](station::Record& record, uint32_t bar2) {
        // Zeroed, so that AH in out is 00, the BIOS status for success.
        REGS in{}, out{};
        in.x.ax = 0xB101;
        record.on_int86(in, out);
        in.x.ax = 0xB102;
        // Bus in the high byte, device and function in the low one: 0x0100 is bus 1, device 0,
        // function 0, recorded as 0000:01:00.0.
        out.x.bx = 0x0100;
        record.on_int86(in, out);
        in.x.ax = 0xB10A;
        // Offset 0x18 in the configuration space is BAR2, the register the base is taken from.
        in.x.di = 0x18;
        out.x.cx = static_cast<uint16_t>(bar2); // the low half, as the register block carries it
        record.on_int86(in, out);
    };
    {
        std::string error;
        auto file = host::OutputFile::open(path, host::OutputFile::Kind::Shared, "record file", error);
        ASSERT_TRUE(file) << error;
        station::Record record(std::move(*file), station::ProgramIdentity::of_this_build("vantrok-sim", true, true));
        // Tells the record which test is coming. From here an ending has a line to write even
        // though on_test_begin is not called.
        record.expect_test('1');
        lookup(record, 0xFEB01000);
        record.on_run_end(RunEnding{RunEnding::Way::Error, 2, 0, "read of port 0x100C refused"});
        // The second run makes no lookup. Its line must show base 0000 and no location, so what
        // the first run found may not carry over.
        record.expect_test('1');
        record.on_run_end(RunEnding{RunEnding::Way::Signal, 143, SIGTERM, ""}); // during the lookup
        record.expect_test('1');
        record.on_run_end(RunEnding{RunEnding::Way::Returned, machine::EXIT_CARD_MISSING, 0, ""});
    }
    expect_valid(path);
    std::ifstream in(path);
    std::vector<Json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    ASSERT_EQ(lines.size(), 3u);
    // The base is the low half of 0xFEB01000, hence 1000. The switch is null because it is handed
    // over at on_test_begin, which did not come, and without a step the loopback is "incomplete".
    EXPECT_EQ(
        Json({lines[0]["test"], lines[0]["ended_by"], lines[0]["message"], lines[0]["steps"], lines[0]["base"],
              lines[0]["switch"], lines[0]["location"], lines[0]["verdict"]}),
        Json({"loopback", "error", "read of port 0x100C refused", 0, "1000", nullptr, "0000:01:00.0", "incomplete"}));
    EXPECT_EQ(Json({lines[1]["ended_by"], lines[1]["signal"], lines[1]["base"], lines[1]["location"]}),
              Json({"signal", "SIGTERM", "0000", nullptr}));
    EXPECT_EQ(lines[2]["event"], "card_missing");
    std::filesystem::remove_all(dir);
}

TEST(Record, TheCardNotFoundLeavesALineWithTheBiosStatusThatFailed) {
    struct Case {
        const char* settings;
        // 86 is the BIOS status for a device not found. B1 is the same byte as the high half of
        // the call's B101. In the last case the BIOS reports success, 00, but location 00:00.0
        // still counts as no card, and the line keeps that location.
        Json bios; // function, status, location
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"card=absent", {"B102", "86", nullptr}},
        {"bios=absent", {"B101", "B1", nullptr}},
        {"location=00:00.0", {"B102", "00", "0000:00:00.0"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        // No keys are needed: the program gives up on the card before it shows a menu.
        const Json j = only(run(c.settings, {}));
        EXPECT_EQ(j["event"], "card_missing");
        EXPECT_EQ(Json({j["bios_function"], j["bios_status"], j["location"]}), c.bios);
    }
}

} // namespace

// A line names the card's socket: its slot where one is known, else its location; a card not found
// names the socket the run was started for, or none.
TEST(Record, EveryLineNamesTheCardsSocket) {
    // The callback maps a location to a slot, here by bus alone. The simulated card sits on bus 1
    // unless a setting moves it, so it is in slot 3; bus 5 has no slot and falls back to the
    // location.
    const auto slots = station::socket_names([](machine::PciLocation l) -> std::optional<std::string> {
        if (l.bus == 1) return "3";
        if (l.bus == 2) return "4";
        return std::nullopt;
    });
    const std::vector<Key> menu = {{ESC}};
    // The first ESC ends the output test, the second leaves the menu.
    const std::vector<Key> output_test = {{'2'}, {ESC, APART_MS}, {ESC, APART_MS}};
    const struct {
        const char* settings;
        Station station;
        // With the card absent, the chosen location on bus 2 gives "slot 4"; with nothing chosen
        // either, the socket is null.
        Json socket;
    } cases[] = {
        {"", Station{}, "0000:01:00.0"},
        {"", Station{{}, false, slots, std::nullopt}, "slot 3"},
        {"location=05:00.0", Station{{}, false, slots, std::nullopt}, "0000:05:00.0"},
        {"card=absent", Station{{}, false, slots, machine::PciLocation{2, 0, 0}}, "slot 4"},
        {"card=absent", Station{{}, false, slots, std::nullopt}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        const bool missing = std::string(c.settings) == "card=absent";
        const std::vector<Json> lines = run(c.settings, missing ? menu : output_test, std::nullopt, c.station);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["event"], missing ? "card_missing" : "test");
        EXPECT_EQ(lines[0]["socket"], c.socket);
    }
}

TEST(Record, EveryLineCarriesTheUnitTheOperatorTheFixtureAndTheStationOrNullWhereNotGiven) {
    Station station;
    // The letter outside ASCII checks that a serial comes through the file and the parser
    // unchanged.
    station.unit.serial = "SN-0042 ä";
    station.unit.operator_name = "ann";
    station.unit.fixture = "LB-3";
    station.unit.station = "qc-7";
    // A judged test, a loopback ended by a signal at its first Error, and a card not found.
    for (const Json& j : run("", {{'4'}, {ESC, APART_MS}, {ESC, APART_MS}}, std::nullopt, station)) {
        EXPECT_EQ(Json({j["serial"], j["operator"], j["fixture"], j["host"]}),
                  Json({"SN-0042 ä", "ann", "LB-3", "qc-7"}));
    }
    for (const Json& j :
         {only(run("fault=stuck0:PB2.3", {{'1'}}, RunEnding{RunEnding::Way::Signal, 130, 2, ""}, station)),
          only(run("card=absent", {}, std::nullopt, station))}) {
        EXPECT_EQ(j["serial"], "SN-0042 ä");
        EXPECT_EQ(j["host"], "qc-7");
    }
    // Not given: the keys are there, null, and the host is the host's name.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    for (const Json& j : {only(run("", {{'2'}, {ESC, APART_MS}, {ESC, APART_MS}})), only(run("card=absent", {}))}) {
        // The keys must be present before they are read: operator[] on a const object requires the
        // key to exist, and a null value alone would not tell an absent key from a null one.
        ASSERT_TRUE(j.contains("serial") && j.contains("operator") && j.contains("fixture")) << j.dump();
        EXPECT_EQ(Json({j["serial"], j["operator"], j["fixture"]}), Json({nullptr, nullptr, nullptr}));
        EXPECT_EQ(j["host"], host);
    }
}

TEST(Record, TheOperatorsVerdictAfterAJudgedTestIsRecordedAndTheMenuComesBackAsBefore) {
    std::vector<std::string> question_rows;
    std::string menu_before, menu_after;
    const auto screen_text = [] {
        std::string text;
        for (int row = 1; row <= machine::Screen::ROWS; ++row) text += machine::screen().row_text(row) + "\n";
        return text;
    };
    // Runs as a key is delivered, so it sees the screen the operator would be answering. It notes
    // the row with the text, as "22:...", and adds nothing when the question is not on the screen.
    const auto question_shown = [&] {
        const machine::Screen& s = machine::screen();
        for (int row = 1; row <= machine::Screen::ROWS; ++row) {
            if (s.row_trimmed(row).find("Was it right?") != std::string::npos) {
                question_rows.push_back(std::to_string(row) + ":" + s.row_trimmed(row));
            }
        }
    };
    Station station;
    // The script follows the tests 2, 4, 5 and 1. At the first question 'x' and F1 are passed over
    // and 'p' answers; at the second a capital 'F' answers; at the third ESC declines. The
    // loopback gets a 'k' for its closing prompt and no answer.
    station.ask_verdict = true;
    // clang-format off
    const std::vector<Key> keys = {
        {'2', 0, [&] { menu_before = screen_text(); }},
        {ESC, APART_MS},
        {'x', APART_MS, question_shown}, {0, APART_MS}, {0x3B, 0}, {'p', APART_MS}, // F1 and x answer nothing
        {'4', APART_MS, [&] { menu_after = screen_text(); }}, {ESC, APART_MS}, {'F', APART_MS, question_shown},
        {'5', APART_MS}, {ESC, APART_MS}, {ESC, APART_MS, question_shown},          // no verdict
        {'1', APART_MS}, {ESC, APART_MS}, {'k', APART_MS},                           // the loopback: not asked
        {ESC, APART_MS},
    };
    // clang-format on
    const std::vector<Json> lines = run("", keys, std::nullopt, station);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(Json({lines[0]["test"], lines[0]["verdict"], lines[0]["ended_by"]}), Json({"output", "pass", "esc"}));
    EXPECT_EQ(Json({lines[1]["test"], lines[1]["verdict"]}), Json({"counter", "fail"}));
    // Declining leaves the verdict as it would be had nobody been asked.
    EXPECT_EQ(Json({lines[2]["test"], lines[2]["verdict"]}), Json({"relay8-photo8", "operator"}));
    EXPECT_EQ(Json({lines[3]["test"], lines[3]["verdict"]}), Json({"loopback", "incomplete"}));
    // On one line of its own, under the test's rows (the output walk's status row 20, the counter's
    // probe row 22, the board test's keys in row 23).
    const std::string q = station::VerdictQuestion::QUESTION;
    // Three entries, one for each key that carries question_shown, in the order the tests ran.
    EXPECT_EQ(question_rows, (std::vector<std::string>{"22:" + q, "23:" + q, "22:" + q}));
    // Whole rows are compared, blanks included, so any trace of the question left on the menu
    // would show.
    EXPECT_EQ(menu_after, menu_before);
}

// A key typed with the ESC that ends the test, before the question is there, is no answer.
TEST(Record, AKeyTypedBeforeTheQuestionAppearsAnswersNothing) {
    Station station;
    station.ask_verdict = true;
    // In the counter test's step of 4 ms the ESC ends the test at the step's end; of the two keys
    // typed after it in the same step, the program's closing takes one, and the other is there when
    // the question comes.
    const std::vector<Key> keys = {{'4'}, {ESC, APART_MS}, {'x', 1}, {'p', 0}, {'f', APART_MS}, {ESC, APART_MS}};
    const std::vector<Json> lines = run("", keys, std::nullopt, station);
    ASSERT_EQ(lines.size(), 1u);
    // The early 'p' would have made this "pass". "fail" comes from the 'f' typed once the question
    // is up, so the keys waiting at that moment were dropped.
    EXPECT_EQ(lines[0]["verdict"], "fail");
}

TEST(Record, WithoutTheQuestionNothingIsAskedAndTheJudgedTestsStayTheOperators) {
    // Filled as the '4' is delivered, after the first test has ended. Nothing is scripted between
    // that test's ESC and the '4', so a question put there would take the '4' as its key.
    std::string after_test;
    const auto keys = std::vector<Key>{{'2'},
                                       {ESC, APART_MS},
                                       {'4', APART_MS,
                                        [&] {
                                            for (int row = 1; row <= machine::Screen::ROWS; ++row)
                                                after_test += machine::screen().row_trimmed(row);
                                        }},
                                       {ESC, APART_MS},
                                       {ESC, APART_MS}};
    const std::vector<Json> lines = run("", keys, std::nullopt);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["verdict"], "operator");
    EXPECT_EQ(lines[1]["verdict"], "operator");
    EXPECT_EQ(after_test.find("Was it right?"), std::string::npos);
}

namespace {

// What the journal beside `record` holds: each entry's lost line.
std::vector<Json> entries_of(const std::string& record) {
    std::vector<Json> lines;
    for (const auto& e : std::filesystem::directory_iterator(journal::folder_of(record))) {
        std::ifstream in(e.path());
        // An entry is one JSON document, and its "line" member is the line to be recorded if the
        // run is lost.
        lines.push_back(Json::parse(in)["line"]);
    }
    return lines;
}

// Reads the record without checking it against the schema, so it can be used while a record is
// still open on the file.
std::vector<Json> lines_of(const std::string& record) {
    std::vector<Json> lines;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
}

// Opens the file for a test that drives the record by itself. The record takes over the file, and
// closing the scope without on_run_end is how a killed run is played.
station::Record record_on(const std::string& path, const station::UnitIdentity& unit = {}) {
    std::string error;
    auto file = host::OutputFile::open(path, host::OutputFile::Kind::Shared, "record file", error);
    if (!file) throw std::runtime_error(error);
    return station::Record(std::move(*file), station::ProgramIdentity::of_this_build("vantrok-sim", true, true), unit);
}

} // namespace

TEST(RecordJournal, EachTestFromTheMenuKeepsItsEntryWhileItRunsAndItsLineTakesTheEntrysId) {
    char dir[] = "/tmp/vantrok-record-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/record.jsonl";
    testing_support::TestPlatform tp;
    sim::Card card(testing_support::sim_settings(""), tp.clock());
    std::vector<Json> during; // the journal's one entry, seen inside each test
    // The number of entries left while the menu waits between the two tests.
    std::vector<size_t> at_menu;
    {
        station::Record record = record_on(path, {"SN9", "ann", "LB-1", "qc-9"});
        ASSERT_EQ(record.open_journal(), std::nullopt);
        // The record listens directly, without a question in front of it.
        tp.attach(card, &record);
        // Called by the ESC that ends a test, 10 ms after its start, when the entry must still be
        // there.
        const auto inside = [&] {
            const std::vector<Json> e = entries_of(path);
            EXPECT_EQ(e.size(), 1u);
            if (!e.empty()) during.push_back(e[0]);
        };
        tp.keys().press('3');
        tp.keys().press_then(ESC, inside, 10);
        tp.keys().press_then(
            '2', [&] { at_menu.push_back(entries_of(path).size()); }, APART_MS);
        tp.keys().press_then(ESC, inside, 10);
        tp.keys().press(ESC, APART_MS);
        const Outcome o = tp.run(vantrok_menu);
        ASSERT_EQ(o.kind, Outcome::Kind::Returned);
        // The platform does not report the return to the record; the test has to, as the start-up
        // code would.
        record.on_run_end(RunEnding{RunEnding::Way::Returned, o.status, 0, ""});
    }
    const std::vector<Json> lines = lines_of(path);
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_EQ(during.size(), 2u);
    EXPECT_EQ(at_menu, std::vector<size_t>{0}); // the first test's entry went with its line
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(during[i]["run_id"], lines[i]["run_id"]);
        EXPECT_EQ(during[i]["started"], lines[i]["started"]);
        // The entry says "lost" from the start, while the test is still running. If the process
        // dies, nothing has to be changed in it before it becomes the line.
        EXPECT_EQ(Json({during[i]["test"], during[i]["key"], during[i]["ended_by"]}),
                  Json({lines[i]["test"], lines[i]["key"], "lost"}));
        EXPECT_EQ(Json({during[i]["serial"], during[i]["operator"], during[i]["fixture"], during[i]["host"]}),
                  Json({"SN9", "ann", "LB-1", "qc-9"}));
    }
    EXPECT_TRUE(entries_of(path).empty());
    std::filesystem::remove_all(dir);
}

TEST(RecordJournal, AnUnattendedRunsEntryIsKeptBeforeTheCardIsLookedForAndItsLineTakesItsId) {
    char dir[] = "/tmp/vantrok-record-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/record.jsonl";
    const vocabulary::Uuid given = *vocabulary::parse_uuid("01a2d866-b345-72d0-8b0d-f069057b4b33");
    {
        station::Record record = record_on(path);
        ASSERT_EQ(record.open_journal(), std::nullopt);
        // This call alone makes the entry: no card is attached in this test and no lookup has been
        // played.
        record.expect_test('1');
        const std::vector<Json> before = entries_of(path);
        ASSERT_EQ(before.size(), 1u);
        record.on_run_end(RunEnding{RunEnding::Way::Returned, machine::EXIT_CARD_MISSING, 0, ""});
        const std::vector<Json> lines = lines_of(path);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["event"], "card_missing");
        // The event turned out to be another one than the entry foresaw, but the id is the same,
        // so both can be matched as one run.
        EXPECT_EQ(lines[0]["run_id"], before[0]["run_id"]);
        EXPECT_TRUE(entries_of(path).empty());
        // An id made by another process (the parent of several sockets' runs) is the run's.
        record.expect_test('1', given);
        EXPECT_EQ(entries_of(path).at(0)["run_id"], vocabulary::format_uuid(given));
        record.on_run_end(RunEnding{RunEnding::Way::Signal, 143, SIGTERM, ""});
        EXPECT_EQ(lines_of(path).at(1)["run_id"], vocabulary::format_uuid(given));
        EXPECT_TRUE(entries_of(path).empty());
    }
    expect_valid(path);
    std::filesystem::remove_all(dir);
}

TEST(RecordJournal, ARunThatNeverEndsIsItsLostLineAtTheNextStartOfItsStationOnly) {
    char dir[] = "/tmp/vantrok-record-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/record.jsonl";
    // A process table of the test's own, so that it can decide which processes are alive when the
    // journal looks.
    testing_support::ProcFixture proc(std::string(dir) + "/proc");
    // Two runs killed: an unattended one before its test, one from the menu inside its test.
    proc.be(300, 1000);
    {
        station::Record record = record_on(path, {"SN1", std::nullopt, std::nullopt, "qc-1"});
        ASSERT_EQ(record.open_journal(proc.path()), std::nullopt);
        // The scope ends without on_run_end, so no line is written and the entry stays behind.
        record.expect_test('1');
    }
    proc.be(301, 2000);
    {
        station::Record record = record_on(path, {"SN2", "ann", std::nullopt, "qc-1"});
        ASSERT_EQ(record.open_journal(proc.path()), std::nullopt);
        record.on_test_begin('2', 0xE000, 0);
        record.on_test_step(64);
    }
    // Entries count as lost once the processes that wrote them are gone.
    proc.gone(300), proc.gone(301);
    ASSERT_EQ(entries_of(path).size(), 2u);
    proc.be(302, 3000);
    {
        station::Record other = record_on(path, {std::nullopt, std::nullopt, std::nullopt, "qc-2"});
        ASSERT_EQ(other.open_journal(proc.path()), std::nullopt);
        // A station recovers its own runs: both entries are from qc-1, so qc-2 must leave them in
        // place for the station opened next.
        EXPECT_EQ(other.recover_lost_runs().lost_lines, 0);
        station::Record record = record_on(path, {std::nullopt, std::nullopt, std::nullopt, "qc-1"});
        ASSERT_EQ(record.open_journal(proc.path()), std::nullopt);
        const journal::Recovery done = record.recover_lost_runs();
        EXPECT_EQ(done.lost_lines, 2);
    }
    expect_valid(path);
    // In the order of their ids, which is by the millisecond the runs began: two runs begun within
    // one millisecond, as here, may come in either order.
    std::vector<Json> lines = lines_of(path);
    ASSERT_EQ(lines.size(), 2u);
    // Sorted by serial to give the checks below a fixed order.
    std::sort(lines.begin(), lines.end(), [](const Json& a, const Json& b) { return a["serial"] < b["serial"]; });
    // The line carries the identity of the run that was lost. The record that recovered it was
    // given no serial, yet SN1 is there.
    EXPECT_EQ(Json({lines[0]["serial"], lines[0]["test"], lines[0]["key"], lines[0]["ended_by"], lines[0]["host"]}),
              Json({"SN1", "loopback", "1", "lost", "qc-1"}));
    EXPECT_EQ(Json({lines[1]["serial"], lines[1]["operator"], lines[1]["test"], lines[1]["key"]}),
              Json({"SN2", "ann", "output", "2"}));
    for (const Json& j : lines) {
        for (const char* none : {"ended", "verdict", "steps", "location", "base", "switch"}) {
            // What the entry could not know when it was written is absent, not null: the second
            // run did have a base and a step, and its line still claims neither.
            EXPECT_FALSE(j.contains(none)) << none << " in " << j.dump();
        }
    }
    // Recovered entries are removed, so a later start does not record the same runs twice.
    EXPECT_TRUE(entries_of(path).empty());
    std::filesystem::remove_all(dir);
}
