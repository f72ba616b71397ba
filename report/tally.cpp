// SPDX-License-Identifier: GPL-2.0-or-later
// A record line checked and counted: what each field means is in vantrok-report(1), FIGURES.
#include "tally.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "text.h"
#include "utf8.h"

namespace report {

static_assert(Tally::PADDING >= simdjson::SIMDJSON_PADDING);

void Yield::add(const Yield& other) {
    runs += other.runs;
    passed += other.passed;
    incomplete += other.incomplete;
    runs_without_serial += other.runs_without_serial;
}

void UnitRuns::add(int64_t started, int64_t ended, bool pass) {
    ++attempts;
    // Ties in `started` are broken by `ended` and then by the verdict, so that the figures do not
    // depend on the order in which the files were read.
    if (std::tie(started, ended, pass) < std::tie(first, first_end, first_pass)) {
        first = started, first_end = ended, first_pass = pass;
    }
    if (std::tie(started, ended, pass) > std::tie(last, last_end, last_pass)) {
        last = started, last_end = ended, last_pass = pass;
    }
}

void UnitRuns::add(const UnitRuns& other) {
    if (other.attempts == 0) return;
    const uint64_t attempts_before = attempts;
    add(other.first, other.first_end, other.first_pass);
    add(other.last, other.last_end, other.last_pass);
    attempts = attempts_before + other.attempts;
}

void Unit::add_fault(const std::string& label) {
    if (std::find(faults.begin(), faults.end(), label) != faults.end()) return;
    if (faults.size() < MAX_UNIT_FAULTS) faults.push_back(label);
    else more_faults = true;
}

void Tally::station_unit_key(std::string& key, std::string_view station, std::string_view serial) {
    const uint32_t length = static_cast<uint32_t>(station.size());
    key.assign(reinterpret_cast<const char*>(&length), sizeof length);
    key.append(station);
    key.append(serial);
}

std::string_view Tally::station_of_key(const std::string& key) {
    uint32_t length = 0;
    std::memcpy(&length, key.data(), sizeof length);
    return std::string_view(key).substr(sizeof length, length);
}

size_t StationDayHash::operator()(const std::pair<std::string, int32_t>& p) const noexcept {
    return std::hash<std::string>{}(p.first) * 31 ^ std::hash<int32_t>{}(p.second);
}

struct Tally::Parser {
    simdjson::dom::parser json;
    std::string padded; // add_text's copy
};

Tally::Tally(const Filter& filter) : filter_(&filter), parser_(std::make_unique<Parser>()) {}
Tally::Tally(Tally&&) noexcept = default;
Tally& Tally::operator=(Tally&&) noexcept = default;
Tally::~Tally() = default;

namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// A field's value shown in a reason: made printable and short.
std::string shown(std::string_view value) {
    constexpr size_t MAX = 40;
    std::string text = text::printable(value.substr(0, MAX));
    if (value.size() > MAX) text += "...";
    return "\"" + text + "\"";
}

// Why a line cannot be used; thrown nowhere: each check returns it.
struct Bad {
    std::string why;
};

// The fields of a line, checked as they are read.
class Fields {
public:
    explicit Fields(object o) : o_(o) {}

    std::optional<element> get(const char* key) const {
        element e;
        if (o_[key].get(e) != simdjson::SUCCESS) return std::nullopt;
        return e;
    }
    // A string field that must be there.
    bool string(const char* key, std::string_view& out, std::string& why) const {
        const std::optional<element> e = get(key);
        if (!e) return why = std::string("no \"") + key + "\"", false;
        if (e->get_string().get(out) != simdjson::SUCCESS)
            return why = std::string("\"") + key + "\" is not a string", false;
        return true;
    }
    // A string field that may be absent or null: `present` says which.
    bool optional_string(const char* key, std::string_view& out, bool& present, std::string& why) const {
        present = false;
        const std::optional<element> e = get(key);
        if (!e || e->is_null()) return true;
        if (e->get_string().get(out) != simdjson::SUCCESS) {
            return why = std::string("\"") + key + "\" is neither a string nor null", false;
        }
        present = true;
        return true;
    }
    bool time(const char* key, int64_t& out, std::string& why) const {
        std::string_view text;
        if (!string(key, text, why)) return false;
        const std::optional<int64_t> ms = parse_time(text);
        if (!ms) return why = std::string("\"") + key + "\" is not an RFC 3339 time: " + shown(text), false;
        out = *ms;
        return true;
    }

private:
    object o_;
};

// Versions this reader knows: 1.x.y (lines of 1.2.0 and of later 1.x alike).
bool known_version(std::string_view v, std::string& why) {
    size_t dots = 0;
    bool digit_before = false;
    for (char c : v) {
        if (c == '.') {
            if (!digit_before) dots = 99;
            ++dots;
            digit_before = false;
        } else if (c >= '0' && c <= '9') {
            digit_before = true;
        } else {
            dots = 99;
        }
    }
    if (dots != 2 || !digit_before) return why = "\"version\" is not a version: " + shown(v), false;
    if (v.substr(0, 2) != "1.") return why = "version " + shown(v) + " is not known (this reader knows 1.x)", false;
    return true;
}

// A failing run's faults as the record names them, or as its failing pins show them.
struct RunFault {
    std::string kind;
    std::vector<std::string> wires; // "PB1.4-PB2.3"
    uint64_t lines = 0;             // connector lines involved
    bool from_pins = false;
};

bool read_faults(const array& faults, std::vector<RunFault>& out, std::string& why) {
    for (element f : faults) {
        object o;
        if (f.get_object().get(o) != simdjson::SUCCESS) return why = "a fault is not an object", false;
        Fields fields(o);
        RunFault fault;
        std::string_view kind;
        if (!fields.string("kind", kind, why)) return why = "a fault has " + why, false;
        if (kind.empty()) return why = "a fault's \"kind\" is empty", false;
        fault.kind = std::string(kind);
        const std::optional<element> lines = fields.get("lines");
        array names;
        if (!lines || lines->get_array().get(names) != simdjson::SUCCESS) {
            return why = "a fault's \"lines\" is not an array", false;
        }
        std::vector<std::string_view> wire_lines;
        for (element n : names) {
            std::string_view name;
            if (n.get_string().get(name) != simdjson::SUCCESS) return why = "a fault's line is not a string", false;
            const int index = vocabulary::line_index(name);
            if (index < 0) return why = "a fault's line " + shown(name) + " is not a line of the card", false;
            fault.lines |= uint64_t{1} << index;
            wire_lines.push_back(name);
        }
        for (size_t i = 0; i < wire_lines.size(); i += 2) {
            std::string wire(wire_lines[i]);
            if (i + 1 < wire_lines.size()) wire += "-" + std::string(wire_lines[i + 1]);
            fault.wires.push_back(std::move(wire));
        }
        out.push_back(std::move(fault));
    }
    return true;
}

bool read_failing_pins(const array& pins, std::vector<RunFault>& out, std::string& why) {
    for (element p : pins) {
        object o;
        if (p.get_object().get(o) != simdjson::SUCCESS) return why = "a failing pin is not an object", false;
        Fields fields(o);
        std::string_view output_line, input_line;
        if (!fields.string("output_line", output_line, why) || !fields.string("input_line", input_line, why)) {
            return why = "a failing pin has " + why, false;
        }
        const int out_index = vocabulary::line_index(output_line);
        const int in_index = vocabulary::line_index(input_line);
        if (out_index < 0 || in_index < 0) return why = "a failing pin names a line that is not of the card", false;
        bool one_missing = false;
        const std::optional<element> missing = fields.get("one_missing");
        if (missing && missing->get_bool().get(one_missing) != simdjson::SUCCESS) {
            return why = "a failing pin's \"one_missing\" is not a boolean", false;
        }
        RunFault fault;
        fault.from_pins = true;
        fault.lines = uint64_t{1} << out_index | uint64_t{1} << in_index;
        bool extra = false;
        const std::optional<element> extras = fields.get("extra_ones");
        if (extras) {
            array names;
            if (extras->get_array().get(names) != simdjson::SUCCESS) {
                return why = "a failing pin's \"extra_ones\" is not an array", false;
            }
            for (element n : names) {
                std::string_view name;
                if (n.get_string().get(name) != simdjson::SUCCESS || vocabulary::line_index(name) < 0) {
                    return why = "a failing pin's \"extra_ones\" holds what is not a line of the card", false;
                }
                fault.lines |= uint64_t{1} << vocabulary::line_index(name);
                extra = true;
            }
        }
        fault.kind = one_missing && extra ? "one_missing+extra_ones" : extra ? "extra_ones" : "one_missing";
        fault.wires.push_back(std::string(output_line) + "-" + std::string(input_line));
        out.push_back(std::move(fault));
    }
    return true;
}

std::string label_of(const RunFault& fault) {
    std::string label = fault.kind;
    for (size_t i = 0; i < fault.wires.size(); ++i) label += (i == 0 ? " " : "+") + fault.wires[i];
    return label;
}

bool listed(const std::vector<std::string>& names, std::string_view name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

std::string why_unusable(std::string_view line) {
    // One count that is cleared now and then rather than a new one per line: a Tally is costly to make.
    if (line.empty()) return "an empty line";
    static const Filter everything;
    thread_local Tally tally(everything);
    thread_local unsigned counted = 0;
    if (++counted == 4096) tally.clear(), counted = 0;
    const uint64_t before = tally.unreadable;
    tally.add_text(line, 0);
    if (tally.unreadable == before) return {};
    std::string why = std::move(tally.first_unreadable.back().why);
    tally.clear(), counted = 0;
    return why;
}

void Tally::add_text(std::string_view text, uint32_t file) {
    std::string& padded = parser_->padded;
    padded.assign(text);
    padded.append(PADDING, '\0');
    add_lines(std::string_view(padded.data(), text.size()), padded.size(), file, 1);
}

uint64_t Tally::add_lines(std::string_view text, size_t capacity, uint32_t file, uint64_t first_line) {
    const char* p = text.data();
    const char* end = p + text.size();
    uint64_t number = first_line;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* line_end = nl ? nl : end;
        add_line(std::string_view(p, static_cast<size_t>(line_end - p)),
                 capacity - static_cast<size_t>(p - text.data()), file, number++);
        p = nl ? nl + 1 : end;
    }
    return number;
}

void Tally::add_unreadable(uint32_t file, uint64_t line, std::string why) {
    ++lines;
    ++unreadable;
    keep_unreadable(Unreadable{file, line, std::move(why)});
}

void Tally::keep_unreadable(Unreadable u) {
    const auto before = [](const Unreadable& a, const Unreadable& b) {
        return std::tie(a.file, a.line) < std::tie(b.file, b.line);
    };
    if (first_unreadable.size() == KEPT_UNREADABLE && !before(u, first_unreadable.back())) return;
    first_unreadable.insert(std::upper_bound(first_unreadable.begin(), first_unreadable.end(), u, before),
                            std::move(u));
    if (first_unreadable.size() > KEPT_UNREADABLE) first_unreadable.pop_back();
}

void Tally::add_line(std::string_view line, size_t capacity, uint32_t file, uint64_t number) {
    ++lines;
    std::string why;
    const auto bad = [&](std::string reason) {
        ++unreadable;
        keep_unreadable(Unreadable{file, number, std::move(reason)});
    };
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return bad("an empty line");

    element doc;
    if (const auto error = parser_->json.parse(line.data(), line.size(), capacity < line.size() + PADDING).get(doc);
        error) {
        return bad(std::string("not JSON: ") + simdjson::error_message(error));
    }
    object o;
    if (doc.get_object().get(o) != simdjson::SUCCESS) return bad("not a record: not a JSON object");
    const Fields fields(o);
    std::string_view event;
    if (!fields.string("event", event, why)) return bad("not a record: " + why);
    const bool is_test = event == "test";
    if (!is_test && event != "card_missing") return bad("not a record: the event " + shown(event) + " is not known");
    std::string_view version, host, serial;
    bool has_serial = false;
    if (!fields.string("version", version, why) || !known_version(version, why)) return bad(why);
    if (!fields.string("host", host, why)) return bad(why);
    if (!fields.optional_string("serial", serial, has_serial, why)) return bad(why);
    for (const char* key : {"operator", "fixture"}) {
        std::string_view ignored;
        bool present = false;
        if (!fields.optional_string(key, ignored, present, why)) return bad(why);
    }

    int64_t started = 0, ended = 0;
    int test = -1, ended_index = -1, verdict = -1;
    std::vector<RunFault> faults;
    if (is_test) {
        std::string_view test_name, ended_name, verdict_name;
        if (!fields.time("started", started, why) || !fields.time("ended", ended, why) ||
            !fields.string("test", test_name, why) || !fields.string("ended_by", ended_name, why) ||
            !fields.string("verdict", verdict_name, why)) {
            return bad(why);
        }
        test = test_name == "loopback" ? 0 : vocabulary::index_of(vocabulary::JUDGED_TESTS, test_name) + 1;
        if (test < 0) return bad("the test " + shown(test_name) + " is not known");
        ended_index = vocabulary::index_of(vocabulary::ENDED_BY, ended_name);
        if (ended_index < 0) return bad("\"ended_by\" " + shown(ended_name) + " is not known");
        verdict = vocabulary::index_of(vocabulary::VERDICTS, verdict_name);
        const bool loopback = test == 0;
        if (verdict < 0 || (loopback && verdict_name == "operator") || (!loopback && verdict_name == "incomplete")) {
            return bad("\"verdict\" " + shown(verdict_name) + " is not one of a" +
                       (loopback ? " loopback" : " judged test"));
        }
        if (loopback) {
            // The named faults where the line has them, else what its failing pins show.
            const std::optional<element> named = fields.get("faults");
            const std::optional<element> pins = fields.get("failing_pins");
            array list;
            if (named && !named->is_null()) {
                if (named->get_array().get(list) != simdjson::SUCCESS) return bad("\"faults\" is not an array");
                if (!read_faults(list, faults, why)) return bad(why);
            } else if (pins) {
                if (pins->get_array().get(list) != simdjson::SUCCESS) return bad("\"failing_pins\" is not an array");
                if (!read_failing_pins(list, faults, why)) return bad(why);
            } else {
                return bad("a loopback line with neither \"faults\" nor \"failing_pins\"");
            }
        }
    } else if (!fields.time("time", started, why)) {
        return bad(why);
    }

    // Readable: now whether it is counted.
    if (started < filter_->since || started > filter_->until || !listed(filter_->stations, host) ||
        (!filter_->serials.empty() && (!has_serial || !listed(filter_->serials, serial)))) {
        ++filtered_out;
        return;
    }
    first_time = std::min(first_time, started);
    last_time = std::max(last_time, is_test ? std::max(started, ended) : started);
    const int32_t started_day = day_of(started);
    if (!last_station_day_ || last_day_ != started_day || last_station_ != host) {
        last_station_.assign(host);
        last_day_ = started_day;
        last_station_day_ = &station_days[{last_station_, started_day}];
    }
    StationDay& day = *last_station_day_;
    if (!is_test) {
        ++card_missing;
        ++day.card_missing;
        return;
    }
    ++test_lines;
    ++day.test_lines;
    ++ended_by[static_cast<size_t>(ended_index)];
    ++verdicts[static_cast<size_t>(verdict)];
    if (test > 0) {
        const size_t answer = vocabulary::VERDICTS[static_cast<size_t>(verdict)] == "pass"   ? 0
                              : vocabulary::VERDICTS[static_cast<size_t>(verdict)] == "fail" ? 1
                                                                                             : 2;
        ++judged[static_cast<size_t>(test - 1)][answer];
        return;
    }
    const std::string_view verdict_name = vocabulary::VERDICTS[static_cast<size_t>(verdict)];
    if (verdict_name == "incomplete") {
        ++day.yield.incomplete;
        ++incomplete_by[static_cast<size_t>(ended_index)];
        return;
    }
    const bool pass = verdict_name == "pass";
    ++day.yield.runs;
    if (pass) ++day.yield.passed;
    if (!has_serial) ++day.yield.runs_without_serial;

    Unit* unit = nullptr;
    if (has_serial) {
        Shard& shard = shards[shard_of(serial)];
        auto found = shard.units.find(serial);
        if (found == shard.units.end()) found = shard.units.emplace(std::string(serial), Unit{}).first;
        unit = &found->second;
        unit->runs.add(started, ended, pass);
        station_unit_key(key_, host, serial);
        auto at = shard.station_units.find(std::string_view(key_));
        if (at == shard.station_units.end()) at = shard.station_units.emplace(key_, UnitRuns{}).first;
        at->second.add(started, ended, pass);
    }
    if (pass) return;
    uint64_t run_lines = 0;
    for (const RunFault& fault : faults) {
        FaultCount& kind = fault_kinds[fault.kind];
        ++kind.count;
        kind.from_pins = fault.from_pins;
        for (const std::string& wire : fault.wires) {
            FaultCount& w = fault_wires[wire];
            ++w.count;
            w.from_pins = w.from_pins || fault.from_pins;
        }
        run_lines |= fault.lines;
        if (unit) unit->add_fault(label_of(fault));
    }
    if (unit) {
        ++unit->fails;
        unit->lines |= run_lines;
    } else {
        ++failed_runs_without_serial;
        for (int i = 0; i < vocabulary::CONNECTOR_LINES; ++i)
            unnamed_line_fails[static_cast<size_t>(i)] += run_lines >> i & 1;
    }
}

void Tally::merge(Tally&& other) {
    merge_counts(other);
    for (size_t k = 0; k < SHARDS; ++k) merge_shard(other, k);
}

void Tally::clear() {
    Tally empty(*filter_);
    std::swap(empty.parser_, parser_);
    *this = std::move(empty);
}

void Tally::merge_shard(Tally& other, size_t k) {
    Shard& mine = shards[k];
    Shard& theirs = other.shards[k];
    if (mine.units.empty()) {
        std::swap(mine, theirs);
        return;
    }
    // The units this one has not seen move over as they are (their nodes spliced, nothing
    // copied); those it has are added up.
    mine.units.merge(theirs.units);
    for (auto& [serial, unit] : theirs.units) {
        Unit& m = mine.units.find(serial)->second;
        m.runs.add(unit.runs);
        m.fails += unit.fails;
        m.lines |= unit.lines;
        for (const std::string& f : unit.faults) m.add_fault(f);
        m.more_faults = m.more_faults || unit.more_faults;
    }
    mine.station_units.merge(theirs.station_units);
    for (auto& [key, runs] : theirs.station_units) mine.station_units.find(key)->second.add(runs);
    theirs = Shard{};
}

void Tally::merge_counts(Tally& other) {
    lines += other.lines;
    filtered_out += other.filtered_out;
    unreadable += other.unreadable;
    for (Unreadable& u : other.first_unreadable) keep_unreadable(std::move(u));
    test_lines += other.test_lines;
    card_missing += other.card_missing;
    for (size_t i = 0; i < ended_by.size(); ++i) ended_by[i] += other.ended_by[i];
    for (size_t i = 0; i < verdicts.size(); ++i) verdicts[i] += other.verdicts[i];
    for (size_t i = 0; i < incomplete_by.size(); ++i) incomplete_by[i] += other.incomplete_by[i];
    for (size_t t = 0; t < judged.size(); ++t) {
        for (size_t a = 0; a < 3; ++a) judged[t][a] += other.judged[t][a];
    }
    first_time = std::min(first_time, other.first_time);
    last_time = std::max(last_time, other.last_time);
    failed_runs_without_serial += other.failed_runs_without_serial;
    for (size_t i = 0; i < unnamed_line_fails.size(); ++i) unnamed_line_fails[i] += other.unnamed_line_fails[i];
    for (auto& [key, day] : other.station_days) {
        StationDay& mine = station_days[key];
        mine.yield.add(day.yield);
        mine.test_lines += day.test_lines;
        mine.card_missing += day.card_missing;
    }
    for (auto& [kind, count] : other.fault_kinds) {
        FaultCount& mine = fault_kinds[kind];
        mine.count += count.count;
        mine.from_pins = mine.from_pins || count.from_pins;
    }
    for (auto& [wire, count] : other.fault_wires) {
        FaultCount& mine = fault_wires[wire];
        mine.count += count.count;
        mine.from_pins = mine.from_pins || count.from_pins;
    }
}

} // namespace report
