// SPDX-License-Identifier: GPL-2.0-or-later
// The station's record: the account of each test run kept as it goes, written as one JSON line at its end.
#include "record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <nlohmann/json.hpp>

#include "messages.h"
#include "pcibios.h"
#include "run_ids.h"
#include "signals.h"

namespace station {
namespace {

using Json = nlohmann::ordered_json; // the fields in the order a reader expects them

constexpr uint16_t FIRST_BASE_REGISTER = 0x18; // base address register 2, where the program starts
constexpr uint16_t LAST_BASE_REGISTER = 0x24;  // 5

// RFC 3339 in UTC with milliseconds: 2026-12-24T06:37:10.123Z.
std::string now_utc() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[96]; // room for any int, though a year has four digits
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// The PCI location as Linux writes it, from the bus/device/function word of the BIOS.
std::string location_of(uint16_t pciaddr) {
    return machine::pcibios::location_text(machine::pcibios::Location::from_pciaddr(pciaddr));
}

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

Json input_lines(uint32_t mask) {
    Json names = Json::array();
    for (int line = 0; line < LOOPBACK_PINS; ++line) {
        if (mask >> line & 1) names.push_back(machine::line_name(machine::Line{1, static_cast<uint8_t>(line)}));
    }
    return names;
}

Json fault_json(const Fault& f) {
    Json j;
    j["kind"] = vocabulary::fault_kind_name(f.kind);
    Json lines = Json::array();
    for (const machine::Line& line : f.lines()) lines.push_back(machine::line_name(line));
    j["lines"] = std::move(lines);
    switch (f.kind) {
    case Fault::Kind::Short: j["wins"] = f.low_wins ? "low" : "high"; break;
    case Fault::Kind::Slow: j["settle_ms"] = f.settle_ms; break;
    case Fault::Kind::Intermittent:
        j["wrong_reads"] = f.wrong_reads;
        j["reads"] = f.reads;
        break;
    default: break;
    }
    return j;
}

} // namespace

Record::Record(host::OutputFile file, ProgramIdentity program, UnitIdentity unit)
    : file_(std::move(file)), program_(std::move(program)), host_(unit.station ? *unit.station : host_name()),
      unit_(std::move(unit)) {}

std::optional<std::string> Record::open_journal(const std::string& proc_root) {
    struct stat st {};
    if (::stat(file_.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string error;
    journal_ = journal::Journal::open(file_.path(), host_, true, error, proc_root);
    if (!journal_) return error;
    return std::nullopt;
}

journal::Recovery Record::recover_lost_runs() {
    journal::Recovery done;
    if (journal_) journal_->recover([this](const std::string& line) { file_.write(line); }, done);
    return done;
}

void Record::name_sockets(SocketNames names, std::optional<machine::PciLocation> chosen) {
    socket_names_ = std::move(names);
    chosen_ = chosen;
}

std::optional<std::string> Record::socket_of(std::optional<uint16_t> pciaddr) const {
    const std::optional<machine::PciLocation> at =
        pciaddr ? std::optional(machine::PciLocation::from_pciaddr(*pciaddr)) : chosen_;
    if (!at) return std::nullopt;
    return socket_names_ ? socket_names_(*at) : machine::pcibios::location_text(*at);
}

void Record::set_operator_verdict(OperatorVerdict verdict) {
    if (current_) current_->operator_verdict = verdict;
}

void Record::on_int86(const REGS& in, const REGS& out) {
    // Each menu cycle asks for the BIOS, then searches for the card: a new lookup begins with B101.
    const machine::pcibios::Call call = machine::pcibios::read_call(in, out);
    if (call.function == machine::pcibios::INSTALLATION_CHECK) {
        lookup_ = Lookup{};
        lookup_.present_status = call.status;
    } else if (call.function == machine::pcibios::FIND_DEVICE) {
        lookup_.find_status = call.status;
        lookup_.find_pciaddr = call.bx;
        if (call.found_device()) pciaddr_ = call.bx;
    } else if (call.function == machine::pcibios::READ_CONFIG_DWORD && call.status == PCI_SUCCESSFUL &&
               lookup_.base == 0 && in.x.di >= FIRST_BASE_REGISTER && in.x.di <= LAST_BASE_REGISTER) {
        lookup_.base = out.x.cx & 0xFFFE;
    }
}

void Record::expect_test(int key, std::optional<vocabulary::Uuid> run_id) {
    lookup_ = Lookup{}; // a run of its own from here: nothing found yet
    pciaddr_.reset();
    expected_ = TestRun{};
    expected_->run_id = run_id ? *run_id : journal::new_run_id();
    expected_->started = now_utc();
    expected_->key = key;
    keep_entry(*expected_);
}

void Record::on_test_begin(int key, uint16_t base, uint16_t switch_byte) {
    // The run expected (--loopback) goes on under its id and entry; a test from the menu is a run of its own.
    const std::optional<vocabulary::Uuid> expected_id =
        expected_ ? std::optional<vocabulary::Uuid>(expected_->run_id) : std::nullopt;
    expected_.reset();
    current_ = TestRun{};
    current_->run_id = expected_id ? *expected_id : journal::new_run_id();
    current_->started = now_utc();
    current_->key = key;
    current_->base = base;
    current_->switch_byte = switch_byte;
    current_->switch_read = true;
    current_->pciaddr = pciaddr_;
    if (!expected_id) keep_entry(*current_);
}

void Record::on_test_step(uint16_t duration_ms) {
    if (!current_) return;
    ++current_->steps;
    current_->duration_ms = duration_ms;
}

void Record::on_loop_step(const machine::LoopStep& step) {
    if (!current_) return;
    TestRun& run = *current_;
    run.verdict.step(step);
    if (step.input != step.correct && run.failing_listed.size() < LISTED_FAILING_STEPS) {
        run.failing_listed.push_back(step);
    }
}

void Record::on_test_end() {
    if (!current_) return;
    TestRun run = std::move(*current_);
    current_.reset();
    const EndedBy ended_by = run.base == 0            ? EndedBy::NoBase
                             : run.verdict.complete() ? EndedBy::Complete
                                                      : EndedBy::Esc;
    write_test(std::move(run), ended_by, nullptr);
}

Record::EndedBy Record::ended_by_of(const machine::RunEnding& ending) {
    switch (ending.way) {
    case machine::RunEnding::Way::Signal: return EndedBy::Signal;
    case machine::RunEnding::Way::HangUp: return EndedBy::HangUp;
    case machine::RunEnding::Way::Error: return EndedBy::Error;
    case machine::RunEnding::Way::Returned: return EndedBy::Esc;
    }
    return EndedBy::Error;
}

void Record::on_run_end(const machine::RunEnding& ending) {
    if (unkept_) {
        host::print_message(*unkept_ +
                            (unkept_count_ > 1 ? " (and " + std::to_string(unkept_count_ - 1) + " more)" : "") +
                            "; had the run never ended, it would have left no line");
        unkept_.reset();
        unkept_count_ = 0;
    }
    if (current_) {
        TestRun run = std::move(*current_);
        current_.reset();
        // A loopback whose last step was done ended complete, whatever then ended the closing prompt.
        write_test(run, run.verdict.complete() ? EndedBy::Complete : ended_by_of(ending), &ending);
    } else if (ending.way == machine::RunEnding::Way::Returned && ending.status == machine::EXIT_CARD_MISSING) {
        write_card_missing();
    } else if (expected_ && ending.way != machine::RunEnding::Way::Returned) {
        // Ended before its test began: at the card's base, as the lookup found it, its switch not read.
        TestRun run = std::move(*expected_);
        run.base = lookup_.base;
        run.pciaddr = pciaddr_;
        write_test(run, ended_by_of(ending), &ending);
    }
    expected_.reset();
}

namespace {

Json or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

void identify(Json& j, const ProgramIdentity& program, const std::string& host, const UnitIdentity& unit) {
    j["host"] = host;
    j["program"] = program.name;
    j["version"] = program.version;
    j["edition"] = program.edition();
    j["simulated"] = program.simulated;
    // Always written, null where not given: a reader tells "no serial" from a line of 1.2.0.
    j["serial"] = or_null(unit.serial);
    j["operator"] = or_null(unit.operator_name);
    j["fixture"] = or_null(unit.fixture);
}

std::string line_of(const Json& j) {
    // Bytes that are not UTF-8 (a host or file name) become U+FFFD rather than ending the run.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

} // namespace

// The parts of a test's line, in the order a reader expects them.
struct RecordLine {
    static void test(Json& j, const Record& record, const Record::TestRun& run) {
        j["location"] = run.pciaddr ? Json(location_of(*run.pciaddr)) : Json(nullptr);
        j["socket"] = or_null(record.socket_of(run.pciaddr));
        j["base"] = hex(run.base, 4);
        // Not read at base 0000, nor where the run ended before the menu read it.
        j["switch"] = run.switch_read && run.base != 0 ? Json(hex(run.switch_byte, 4)) : Json(nullptr);
        const vocabulary::Test* test = vocabulary::test_of_key(run.key);
        j["test"] = test ? test->name : "unknown";
        j["key"] = std::string(1, static_cast<char>(run.key));
        j["steps"] = run.steps;
        j["duration"] = run.steps > 0 && run.duration_ms > 0 ? Json(run.duration_ms) : Json(nullptr);
    }

    static void ending(Json& j, Record::EndedBy ended_by, const machine::RunEnding* ending) {
        using E = Record::EndedBy;
        j["ended_by"] = vocabulary::ended_by_name(ended_by);
        if (!ending) return;
        if (ended_by == E::Signal) j["signal"] = host::signals::signal_name(ending->signal);
        if ((ended_by == E::Error || ended_by == E::HangUp) && !ending->message.empty()) j["message"] = ending->message;
    }

    static Json failing_steps(const Record::TestRun& run) {
        Json steps = Json::array();
        for (const machine::LoopStep& s : run.failing_listed) {
            steps.push_back({{"pass", s.pass},
                             {"pin", s.pin},
                             {"output", hex(s.output, 6)},
                             {"input", hex(s.input, 6)},
                             {"correct", hex(s.correct, 6)}});
        }
        return steps;
    }

    static Json failing_pins(const Record::TestRun& run) {
        Json pins = Json::array();
        for (int p = 0; p < LOOPBACK_PINS; ++p) {
            const LoopbackVerdict::Pin& a = run.verdict.pin(p);
            if (a.fails == 0) continue;
            pins.push_back({{"pin", p},
                            {"output_line", machine::line_name(output_line(p))},
                            {"input_line", machine::line_name(input_line(p))},
                            {"fails", a.fails},
                            {"one_missing", a.one_missing},
                            {"extra_ones", input_lines(a.extra_ones)}});
        }
        return pins;
    }

    // The loopback's own verdict from its steps; the other tests' verdict is the operator's, as
    // given with --ask-verdict, or "operator".
    static void verdict(Json& j, const Record::TestRun& run) {
        using V = vocabulary::Verdict;
        if (run.key != vocabulary::LOOPBACK_KEY) {
            const V v = !run.operator_verdict                                    ? V::Operator
                        : *run.operator_verdict == Record::OperatorVerdict::Pass ? V::Pass
                                                                                 : V::Fail;
            j["verdict"] = vocabulary::verdict_name(v);
            return;
        }
        const LoopbackVerdict& verdict = run.verdict;
        j["verdict"] = vocabulary::verdict_name(verdict.failed() > 0 ? V::Fail
                                                : verdict.complete() ? V::Pass
                                                                     : V::Incomplete);
        j["failing_steps"] = failing_steps(run);
        j["failing_steps_total"] = verdict.failed();
        j["failing_pins"] = failing_pins(run);
    }

    // The unattended loopback's faults, named only where the loopback ended complete and its
    // diagnosis ran to its end, and the steps of its pass.
    static void diagnosis(Json& j, const LoopbackDiagnosis& diagnosis) {
        if (const auto& faults = diagnosis.faults()) {
            Json list = Json::array();
            for (const Fault& f : *faults) list.push_back(fault_json(f));
            j["faults"] = std::move(list);
        }
        j["diagnostic_steps"] = diagnosis.steps();
    }
};

void Record::keep_entry(const TestRun& run) {
    if (!journal_) return;
    // The line this run leaves should it never write its own: what is known before the card is
    // touched, and how it ended, "lost"; nothing of its steps, its end or its verdict.
    Json j;
    j["event"] = "test";
    j["run_id"] = vocabulary::format_uuid(run.run_id);
    j["started"] = run.started;
    identify(j, program_, host_, unit_);
    const vocabulary::Test* test = vocabulary::test_of_key(run.key);
    j["test"] = test ? test->name : "unknown";
    j["key"] = std::string(1, static_cast<char>(run.key));
    // The socket where it is known before the card is touched (the card chosen by its location).
    if (std::optional<std::string> socket = socket_of(std::nullopt)) j["socket"] = *socket;
    j["ended_by"] = vocabulary::ended_by_name(EndedBy::Lost);
    std::string line = line_of(j);
    line.pop_back();
    if (std::optional<std::string> error = journal_->begin(run.run_id, line)) {
        if (!unkept_) unkept_ = std::move(error);
        ++unkept_count_;
    }
}

void Record::drop_entry(const vocabulary::Uuid& run_id) {
    if (journal_) journal_->end(run_id);
}

void Record::drop_entry_of(const vocabulary::Uuid& run_id) {
    std::string error;
    if (!journal_) journal_ = journal::Journal::open(file_.path(), host_, false, error);
    // No journal there (a record without one, /dev/null): no entry to take away.
    drop_entry(run_id);
}

void Record::write_test(const TestRun& run, EndedBy ended_by, const machine::RunEnding* ending) {
    Json j;
    j["event"] = "test";
    j["run_id"] = vocabulary::format_uuid(run.run_id);
    j["started"] = run.started;
    j["ended"] = now_utc();
    identify(j, program_, host_, unit_);
    RecordLine::test(j, *this, run);
    RecordLine::ending(j, ended_by, ending);
    RecordLine::verdict(j, run);
    if (run.key == vocabulary::LOOPBACK_KEY && diagnosis_) RecordLine::diagnosis(j, *diagnosis_);
    file_.write(line_of(j));
    drop_entry(run.run_id);
}

void Record::write_card_missing() {
    // The expected run's line (--loopback), under its id; else a line of its own.
    const vocabulary::Uuid run_id = expected_ ? expected_->run_id : journal::new_run_id();
    Json j;
    j["event"] = "card_missing";
    j["run_id"] = vocabulary::format_uuid(run_id);
    j["time"] = now_utc();
    identify(j, program_, host_, unit_);
    // The call that made the lookup fail: the BIOS check, or else the device search (which may
    // have "found" the card at 0000:00:00.0, a location the program takes for not found).
    if (lookup_.present_status && *lookup_.present_status != PCI_SUCCESSFUL) {
        j["bios_function"] = hex(machine::pcibios::INSTALLATION_CHECK, 4);
        j["bios_status"] = hex(*lookup_.present_status, 2);
        j["location"] = nullptr;
    } else if (lookup_.find_status) {
        j["bios_function"] = hex(machine::pcibios::FIND_DEVICE, 4);
        j["bios_status"] = hex(*lookup_.find_status, 2);
        j["location"] =
            *lookup_.find_status == PCI_SUCCESSFUL ? Json(location_of(lookup_.find_pciaddr)) : Json(nullptr);
    } else {
        j["bios_function"] = nullptr;
        j["bios_status"] = nullptr;
        j["location"] = nullptr;
    }
    j["socket"] = or_null(socket_of(std::nullopt));
    file_.write(line_of(j));
    if (expected_) drop_entry(run_id);
}

} // namespace station
