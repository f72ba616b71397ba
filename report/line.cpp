// SPDX-License-Identifier: GPL-2.0-or-later
// A record line checked as it is read: the keys once each, each known field of its schema type,
// then what the line's kind needs. What each field means is in vantrok-report(1) and the schema.
#include "line.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include "text.h"
#include "utf8.h"

namespace report {

// Turns one line of JSON text into a Line, or into a reason why it is none. LineReader::read()
// parses the text, find_fields() files the known values by Field, read_common() checks their types
// and takes what both kinds of line share, and read_run() or time_of() takes the rest. The order
// matters: the later steps read values without looking at their types again. A step that fails
// writes `why` and returns false, which leaves the Line partly filled. The Line's texts are views
// into the parser's memory and last until the same reader's next read.
static_assert(LineReader::PADDING >= simdjson::SIMDJSON_PADDING);

namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// The fields the schema names, and the type each must have where it is present.
enum class Type : uint8_t {
    String,
    StringOrNull,
    // The type check asks only for a string here; time_of() parses the text, and does so just for
    // the times that the line's kind uses.
    Time,
    Boolean,
    Count,       // an integer, 0 or more
    CountOrNull, // the same, or null
    Objects,     // an array of objects
    Array,       // an array, its items checked where it is read
};

// A Field is at once the row in RULES, the index into Found::value and the bit in Found::present:
// STARTED is 1, so it is row 1 and bit 1. FIELDS, the count, also stands for a key that is not
// known.
enum Field : uint8_t {
    EVENT,
    STARTED,
    ENDED,
    TIME,
    HOST,
    PROGRAM,
    VERSION,
    EDITION,
    SIMULATED,
    SERIAL,
    OPERATOR,
    FIXTURE,
    SOCKET,
    RUN_ID,
    LOCATION,
    BASE,
    SWITCH,
    TEST,
    KEY,
    STEPS,
    DURATION,
    ENDED_BY,
    SIGNAL,
    MESSAGE,
    VERDICT,
    FAILING_STEPS,
    FAILING_STEPS_TOTAL,
    FAILING_PINS,
    FAULTS,
    DIAGNOSTIC_STEPS,
    BIOS_FUNCTION,
    BIOS_STATUS,
    FIELDS
};

struct FieldRule {
    std::string_view name;
    Type type;
};

// The rows must stand in the order of Field. A row left out at the end would have an empty name,
// which field_of() answers with FIELDS, so fields_found() would stop the build.
constexpr std::array<FieldRule, FIELDS> RULES = {{
    {"event", Type::String},
    {"started", Type::Time},
    {"ended", Type::Time},
    {"time", Type::Time},
    {"host", Type::String},
    {"program", Type::String},
    {"version", Type::String},
    {"edition", Type::String},
    {"simulated", Type::Boolean},
    {"serial", Type::StringOrNull},
    {"operator", Type::StringOrNull},
    {"fixture", Type::StringOrNull},
    {"socket", Type::StringOrNull},
    {"run_id", Type::String},
    {"location", Type::StringOrNull},
    {"base", Type::String},
    {"switch", Type::StringOrNull},
    {"test", Type::String},
    {"key", Type::String},
    {"steps", Type::Count},
    {"duration", Type::CountOrNull},
    {"ended_by", Type::String},
    {"signal", Type::String},
    {"message", Type::String},
    {"verdict", Type::String},
    {"failing_steps", Type::Objects},
    {"failing_steps_total", Type::Count},
    {"failing_pins", Type::Objects},
    {"faults", Type::Array},
    {"diagnostic_steps", Type::Count},
    {"bios_function", Type::StringOrNull},
    {"bios_status", Type::StringOrNull},
}};
static_assert(FIELDS <= 64, "the fields seen are kept as bits of a word");

// The fields of the items of the arrays of objects, each of its type where it is there.
constexpr FieldRule STEP_RULES[] = {{"pass", Type::Count},
                                    {"pin", Type::Count},
                                    {"output", Type::String},
                                    {"input", Type::String},
                                    {"correct", Type::String}};
// The order of the rules counts: as_written() passes an item whose keys come in this order from
// the first on. An item in another order gets the same answer from the longer check in
// check_items().
constexpr FieldRule PIN_RULES[] = {{"pin", Type::Count},   {"output_line", Type::String},  {"input_line", Type::String},
                                   {"fails", Type::Count}, {"one_missing", Type::Boolean}, {"extra_ones", Type::Array}};
constexpr FieldRule FAULT_RULES[] = {{"kind", Type::String},       {"lines", Type::Array}, {"wins", Type::String},
                                     {"wrong_reads", Type::Count}, {"reads", Type::Count}, {"settle_ms", Type::Count}};

// The field of a key, by its length and a letter or two and then one compare of a known
// length, since every key of every line is looked up; FIELDS for a key not of the schema.
// `is` is called on a key of the name's length.
template <size_t N>
constexpr bool is(std::string_view key, const char (&name)[N]) {
    // N counts the literal's closing zero, so "key" has N = 4 and 3 characters are compared.
    // char_traits is used because the compare must also work at compile time, for fields_found().
    return std::char_traits<char>::compare(key.data(), name, N - 1) == 0;
}

// The letters looked at only pick one candidate; the full compare decides. "time" is picked by its
// "i" and matches, while "tame" is held against "test", fails and gives FIELDS. A new name needs a
// branch that tells it from those of the same length.
constexpr int field_of(std::string_view k) {
    const auto either = [&](bool yes, Field f) { return yes ? static_cast<int>(f) : static_cast<int>(FIELDS); };
    switch (k.size()) {
    case 3: return either(is(k, "key"), KEY);
    case 4:
        if (k[0] == 't') return k[1] == 'i' ? either(is(k, "time"), TIME) : either(is(k, "test"), TEST);
        return k[0] == 'h' ? either(is(k, "host"), HOST) : either(is(k, "base"), BASE);
    case 5:
        if (k[0] == 's') return either(is(k, "steps"), STEPS);
        return k[1] == 'v' ? either(is(k, "event"), EVENT) : either(is(k, "ended"), ENDED);
    case 6:
        // Four of the six names of this length begin with "s", so the second letter tells them
        // apart.
        switch (k[1]) {
        case 'e': return either(is(k, "serial"), SERIAL);
        case 'o': return either(is(k, "socket"), SOCKET);
        case 'w': return either(is(k, "switch"), SWITCH);
        case 'i': return either(is(k, "signal"), SIGNAL);
        case 'u': return either(is(k, "run_id"), RUN_ID);
        case 'a': return either(is(k, "faults"), FAULTS);
        default: return FIELDS;
        }
    case 7:
        switch (k[0]) {
        case 's': return either(is(k, "started"), STARTED);
        case 'p': return either(is(k, "program"), PROGRAM);
        // Both names begin with "ver"; the fourth letter is the first that differs.
        case 'v': return k[3] == 's' ? either(is(k, "version"), VERSION) : either(is(k, "verdict"), VERDICT);
        case 'e': return either(is(k, "edition"), EDITION);
        case 'f': return either(is(k, "fixture"), FIXTURE);
        case 'm': return either(is(k, "message"), MESSAGE);
        default: return FIELDS;
        }
    case 8:
        switch (k[0]) {
        case 'o': return either(is(k, "operator"), OPERATOR);
        case 'l': return either(is(k, "location"), LOCATION);
        case 'd': return either(is(k, "duration"), DURATION);
        case 'e': return either(is(k, "ended_by"), ENDED_BY);
        default: return FIELDS;
        }
    case 9: return either(is(k, "simulated"), SIMULATED);
    case 11: return either(is(k, "bios_status"), BIOS_STATUS);
    case 12: return either(is(k, "failing_pins"), FAILING_PINS);
    case 13:
        return k[0] == 'f' ? either(is(k, "failing_steps"), FAILING_STEPS)
                           : either(is(k, "bios_function"), BIOS_FUNCTION);
    case 16: return either(is(k, "diagnostic_steps"), DIAGNOSTIC_STEPS);
    case 19: return either(is(k, "failing_steps_total"), FAILING_STEPS_TOTAL);
    default: return FIELDS;
    }
}

// Every field of the table is found by its name, and nothing else by a name a letter off.
constexpr bool fields_found() {
    for (size_t f = 0; f < RULES.size(); ++f) {
        if (field_of(RULES[f].name) != static_cast<int>(f)) return false;
        char near[32] = {};
        for (size_t i = 0; i < RULES[f].name.size(); ++i) near[i] = RULES[f].name[i];
        // Flipping the lowest bit of the last letter makes a near miss: "time" becomes "timd",
        // which must not be found. `near` has to be longer than the longest name, now the 19
        // letters of "failing_steps_total".
        near[RULES[f].name.size() - 1] ^= 1;
        if (field_of(std::string_view(near, RULES[f].name.size())) != FIELDS) return false;
    }
    return true;
}
static_assert(fields_found(), "field_of() and RULES name the same fields");

// A field's value shown in a reason: made printable and short.
std::string shown(std::string_view value) {
    // The limit is in bytes of the value itself: of 45 bytes the first 40 are shown, then "...".
    constexpr size_t MAX = 40;
    std::string text = text::printable(value.substr(0, MAX));
    if (value.size() > MAX) text += "...";
    return "\"" + text + "\"";
}

std::string quoted(std::string_view key) { return "\"" + text::printable(key) + "\""; }

// Returns false so that a caller can set the reason and give up in one statement.
bool fail(std::string& why, std::string reason) {
    why = std::move(reason);
    return false;
}

// Only a JSON integer that fits int64_t is taken: 3.0, -1 and 9223372036854775808 all fail.
bool count_value(element e, int64_t& out) { return e.get_int64().get(out) == simdjson::SUCCESS && out >= 0; }

// Whether a value is of a rule's type; typed() says why not.
inline bool of_type(Type type, element e) {
    int64_t n = 0;
    switch (type) {
    case Type::String:
    case Type::Time: return e.is_string();
    case Type::StringOrNull: return e.is_string() || e.is_null();
    case Type::Boolean: return e.is_bool();
    case Type::Count: return count_value(e, n);
    case Type::CountOrNull: return e.is_null() || count_value(e, n);
    case Type::Objects: {
        array list;
        if (e.get_array().get(list) != simdjson::SUCCESS) return false;
        for (element item : list) {
            if (!item.is_object()) return false;
        }
        return true;
    }
    case Type::Array: return e.is_array();
    }
    return true;
}

// One field's value against its rule: false with why when it is not of its type.
bool typed(const FieldRule& rule, element e, std::string& why) {
    const auto wrong = [&](const char* what) { return fail(why, quoted(rule.name) + " is not " + what); };
    int64_t n = 0;
    switch (rule.type) {
    case Type::String:
    case Type::Time:
        if (!e.is_string()) return wrong("a string");
        return true;
    case Type::StringOrNull:
        if (!e.is_string() && !e.is_null()) return fail(why, quoted(rule.name) + " is neither a string nor null");
        return true;
    case Type::Boolean:
        if (!e.is_bool()) return wrong("true or false");
        return true;
    case Type::Count:
        if (!count_value(e, n)) return wrong("a whole number of 0 or more");
        return true;
    case Type::CountOrNull:
        if (!e.is_null() && !count_value(e, n)) return wrong("a whole number of 0 or more, or null");
        return true;
    case Type::Objects: {
        array list;
        if (e.get_array().get(list) != simdjson::SUCCESS) return wrong("an array");
        for (element item : list) {
            if (!item.is_object()) return fail(why, "an item of " + quoted(rule.name) + " is not an object");
        }
        return true;
    }
    case Type::Array:
        if (!e.is_array()) return wrong("an array");
        return true;
    }
    return true;
}

// Versions this reader knows: 1.x.y (lines of 1.2.0 and of later 1.x alike).
bool known_version(std::string_view v, std::string& why) {
    // 99 marks a text that can no longer be a version, since `dots` never comes back down to 2.
    // "1.2.0" ends with 2 dots and a digit before the end; "1.2" has 1 dot, "1..2" has a dot
    // without a digit before it, and "1.2.0-a" has other characters.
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
    if (dots != 2 || !digit_before) return fail(why, "\"version\" is not a version: " + shown(v));
    // The dot belongs to the compare: "10.0.0" is well formed but begins with "10" and is refused
    // here, as is "2.0.0".
    if (v.substr(0, 2) != "1.") return fail(why, "version " + shown(v) + " is not known (this reader knows 1.x)");
    return true;
}

// A run's identity as the journal gives it: a UUID, 8-4-4-4-12 hexadecimal digits.
bool uuid(std::string_view id) {
    // The dashes stand at 8, 13, 18 and 23, which leaves groups of 8, 4, 4, 4 and 12. Letters of
    // either case are taken, and the digits that give a UUID's version are not looked at.
    if (id.size() != 36) return false;
    for (size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// A value whose type check_types() has seen: its read cannot fail.
void typed_before(simdjson::error_code) {}

// The fields of one line by Field, each found once.
struct Found {
    // An entry means something only where its bit in `present` is set, so ask has() before using
    // `value` directly.
    std::array<element, FIELDS> value;
    uint64_t present = 0;
    bool has(Field f) const { return present >> f & 1; }
    // A field that is not there gives an empty view, the same as an empty string; where the
    // difference matters, the caller asks has() too.
    std::string_view string(Field f) const {
        std::string_view s;
        if (has(f)) typed_before(value[f].get_string().get(s));
        return s;
    }
    // A string-or-null field: whether it holds a string.
    bool string_or_null(Field f, std::string_view& out) const {
        if (!has(f) || value[f].is_null()) return false;
        out = string(f);
        return true;
    }
};

// Every key once; each known field's value of its type.
bool find_fields(object o, Found& found, std::vector<std::string_view>& unknown, std::string& why) {
    // `unknown` belongs to the reader and is only emptied here, so its room is used again for the
    // next line.
    unknown.clear();
    for (simdjson::dom::key_value_pair field : o) {
        const int f = field_of(field.key);
        // A key that is not known does not spoil the line. It is remembered only so that a second
        // one like it is noticed.
        if (f == FIELDS) {
            for (std::string_view k : unknown) {
                if (k == field.key) return fail(why, "the key " + quoted(field.key) + " is there twice");
            }
            unknown.push_back(field.key);
            continue;
        }
        // Without this test the later of two values would silently replace the first.
        if (found.has(static_cast<Field>(f))) return fail(why, "the key " + quoted(field.key) + " is there twice");
        found.present |= uint64_t{1} << f;
        found.value[static_cast<size_t>(f)] = field.value;
    }
    return true;
}

// The rule of `key` among `rules`, or nullptr: its length first, since most differ in it.
template <size_t N>
const FieldRule* rule_of(const FieldRule (&rules)[N], std::string_view key) {
    for (const FieldRule& rule : rules) {
        if (rule.name.size() == key.size() && std::memcmp(rule.name.data(), key.data(), key.size()) == 0) return &rule;
    }
    return nullptr;
}

// Whether an item's keys are the rules' names in the rules' order (some of them, the first
// ones), each field of its type: then it has no key twice and nothing more to check.
template <size_t N>
bool as_written(object o, const FieldRule (&rules)[N]) {
    // False means only that the item needs the longer check, not that it is wrong. For STEP_RULES,
    // an item with "pass" and "pin" passes here, while one that starts with "pin" does not. An
    // empty object passes, as no field is required at this point.
    size_t i = 0;
    for (simdjson::dom::key_value_pair field : o) {
        if (i == N) return false;
        const std::string_view name = rules[i].name;
        if (field.key.size() != name.size()) return false;
        for (size_t c = 0; c < name.size(); ++c) {
            if (field.key[c] != name[c]) return false;
        }
        if (!of_type(rules[i].type, field.value)) return false;
        ++i;
    }
    return true;
}

// Each item of an array of objects: its keys once, its fields of their types. An item as the
// station writes it is told at once (as_written); in another, the keys of the rules seen are
// bits of a word, and only another key is looked for among those seen before.
template <size_t N>
bool check_items(element list, const char* what, const FieldRule (&rules)[N], std::vector<std::string_view>& others,
                 std::string& why) {
    // `seen` has one bit for each rule, so 32 rules are the most it can hold.
    static_assert(N <= 32);
    array items;
    if (list.get_array().get(items) != simdjson::SUCCESS) return true; // typed() said what it is
    for (element item : items) {
        object o;
        // This is where an item of "faults" that is not an object is refused: its rule asks for no
        // more than an array, while the other two lists have had their items looked at already.
        if (item.get_object().get(o) != simdjson::SUCCESS) return fail(why, std::string(what) + " is not an object");
        if (as_written(o, rules)) continue;
        uint32_t seen = 0;
        others.clear();
        for (simdjson::dom::key_value_pair field : o) {
            const FieldRule* rule = rule_of(rules, field.key);
            bool twice = false;
            if (rule) {
                // The rule's place in its table is its bit: "wins" is the third of FAULT_RULES, so
                // its bit is 4.
                const uint32_t bit = uint32_t{1} << (rule - rules);
                twice = seen & bit;
                seen |= bit;
            } else {
                twice = std::find(others.begin(), others.end(), field.key) != others.end();
                others.push_back(field.key);
            }
            if (twice) return fail(why, std::string(what) + " has the key " + quoted(field.key) + " twice");
            if (rule && !typed(*rule, field.value, why)) {
                // typed() names only the field, so the item is put in front: "wins" is not a
                // string becomes a fault's "wins" is not a string.
                why = std::string(what) + "'s " + why;
                return false;
            }
        }
    }
    return true;
}

bool check_types(const Found& found, std::vector<std::string_view>& others, std::string& why) {
    // Takes the lowest set bit and clears it, until none is left. With "started" and "time"
    // present the word is 1010 in binary: bit 1 is checked, then bit 3. Of several wrong fields,
    // the reason names the one that is first in Field, wherever it stands in the text.
    for (uint64_t present = found.present; present; present &= present - 1) {
        const size_t f = static_cast<size_t>(std::countr_zero(present));
        if (!of_type(RULES[f].type, found.value[f])) return typed(RULES[f], found.value[f], why);
    }
    // The items come last, once the lists themselves are known to be arrays.
    return (!found.has(FAILING_STEPS) ||
            check_items(found.value[FAILING_STEPS], "a failing step", STEP_RULES, others, why)) &&
           (!found.has(FAILING_PINS) ||
            check_items(found.value[FAILING_PINS], "a failing pin", PIN_RULES, others, why)) &&
           (!found.has(FAULTS) || check_items(found.value[FAULTS], "a fault", FAULT_RULES, others, why));
}

// Reads the field as a string without a check, so it may be called only after check_types() has
// passed the line. `out` is written only on success.
bool time_of(const Found& found, Field f, int64_t& out, std::string& why) {
    if (!found.has(f)) return fail(why, "no " + quoted(RULES[f].name));
    const std::string_view text = found.string(f);
    const std::optional<int64_t> ms = parse_time(text);
    if (!ms) {
        return fail(why,
                    quoted(RULES[f].name) + " is not an RFC 3339 time (of the years 0000 to 9999): " + shown(text));
    }
    out = *ms;
    return true;
}

bool read_faults(array faults, std::vector<RunFault>& out, std::string& why) {
    for (element f : faults) {
        object o;
        if (f.get_object().get(o) != simdjson::SUCCESS) return fail(why, "a fault is not an object");
        element kind_value, lines_value;
        std::string_view kind;
        // Taking the value by name is clear without doubt, as check_items() has refused an item
        // with the same key twice.
        if (o["kind"].get(kind_value) != simdjson::SUCCESS) return fail(why, "a fault has no \"kind\"");
        if (kind_value.get_string().get(kind) != simdjson::SUCCESS)
            return fail(why, "a fault's \"kind\" is not a string");
        if (vocabulary::index_of(vocabulary::FAULT_KINDS, kind) < 0)
            return fail(why, "a fault's kind " + shown(kind) + " is not known");
        array names;
        if (o["lines"].get(lines_value) != simdjson::SUCCESS || lines_value.get_array().get(names) != simdjson::SUCCESS)
            return fail(why, "a fault's \"lines\" is not an array");
        RunFault fault;
        fault.kind = std::string(kind);
        std::vector<std::string_view> wire_lines;
        for (element n : names) {
            std::string_view name;
            if (n.get_string().get(name) != simdjson::SUCCESS) return fail(why, "a fault's line is not a string");
            const int index = vocabulary::line_index(name);
            if (index < 0) return fail(why, "a fault's line " + shown(name) + " is not a line of the card");
            // Every line of the card needs a bit of its own here, so line_index() must stay below
            // 64. A line named twice sets its bit once but stays twice in `wire_lines`.
            fault.lines |= uint64_t{1} << index;
            wire_lines.push_back(name);
        }
        // The names are taken in pairs, each pair a wire, and an odd last one stands alone: lines
        // A, B, C give the wires "A-B" and "C". With no lines there are no wires, and the label is
        // the kind alone.
        for (size_t i = 0; i < wire_lines.size(); i += 2) {
            std::string wire(wire_lines[i]);
            if (i + 1 < wire_lines.size()) wire += "-" + std::string(wire_lines[i + 1]);
            fault.wires.push_back(std::move(wire));
        }
        out.push_back(std::move(fault));
    }
    return true;
}

// A failing pin of a line that names no faults (1.2.0's), as a fault of its own.
bool read_failing_pins(array pins, std::vector<RunFault>& out, std::string& why) {
    for (element p : pins) {
        object o;
        if (p.get_object().get(o) != simdjson::SUCCESS) return fail(why, "a failing pin is not an object");
        std::string_view output_line, input_line;
        // A key that is missing and a value of another type both end up here as an error, so one
        // reason serves for both.
        if (o["output_line"].get_string().get(output_line) != simdjson::SUCCESS ||
            o["input_line"].get_string().get(input_line) != simdjson::SUCCESS) {
            return fail(why, "a failing pin has no \"output_line\" and \"input_line\" strings");
        }
        const int out_index = vocabulary::line_index(output_line);
        const int in_index = vocabulary::line_index(input_line);
        if (out_index < 0 || in_index < 0) return fail(why, "a failing pin names a line that is not of the card");
        bool one_missing = false;
        element missing;
        // The field may be left out and then counts as false.
        if (o["one_missing"].get(missing) == simdjson::SUCCESS &&
            missing.get_bool().get(one_missing) != simdjson::SUCCESS)
            return fail(why, "a failing pin's \"one_missing\" is not true or false");
        RunFault fault;
        // Marks a fault worked out from a pin. Its kind is put together below and is not looked up
        // in FAULT_KINDS, as that of a named fault is.
        fault.from_pins = true;
        fault.lines = uint64_t{1} << out_index | uint64_t{1} << in_index;
        bool extra = false;
        element extras;
        if (o["extra_ones"].get(extras) == simdjson::SUCCESS) {
            array names;
            if (extras.get_array().get(names) != simdjson::SUCCESS)
                return fail(why, "a failing pin's \"extra_ones\" is not an array");
            for (element n : names) {
                std::string_view name;
                if (n.get_string().get(name) != simdjson::SUCCESS || vocabulary::line_index(name) < 0)
                    return fail(why, "a failing pin's \"extra_ones\" holds what is not a line of the card");
                // An extra line joins the fault's set of lines but not its wire: output A, input B
                // and extra C give three bits and the one wire "A-B".
                fault.lines |= uint64_t{1} << vocabulary::line_index(name);
                extra = true;
            }
        }
        // Without a missing one or an extra line there would be no kind to give the fault. An
        // empty "extra_ones" counts as none.
        if (!one_missing && !extra) return fail(why, "a failing pin shows no wrong read");
        fault.kind = one_missing && extra ? "one_missing+extra_ones" : extra ? "extra_ones" : "one_missing";
        fault.wires.push_back(std::string(output_line) + "-" + std::string(input_line));
        out.push_back(std::move(fault));
    }
    return true;
}

// The fields every line has: its kind, version and station, the unit as given.
// `scratch`: room for check_types.
bool read_common(const Found& found, Line& line, std::vector<std::string_view>& scratch, std::string& why) {
    if (!found.has(EVENT)) return fail(why, "not a record: no \"event\"");
    // The event and the version are settled before the types are checked, so a line of an unknown
    // kind or version is refused for that and not for some field in it.
    const std::string_view event = found.string(EVENT);
    line.is_test = event == "test";
    if (!line.is_test && event != "card_missing")
        return fail(why, "not a record: the event " + shown(event) + " is not known");
    if (!found.has(VERSION)) return fail(why, "no \"version\"");
    // Asked by hand because check_types() has not run yet.
    if (!found.value[VERSION].is_string()) return fail(why, "\"version\" is not a string");
    line.version = found.string(VERSION);
    if (!known_version(line.version, why)) return false;
    // From here on the known fields that are present have their types, and the reads below rely on
    // it.
    if (!check_types(found, scratch, why)) return false;
    if (!found.has(HOST)) return fail(why, "no \"host\"");
    line.host = found.string(HOST);
    // "program" may be missing and is then empty, whereas "host" is required.
    line.program = found.string(PROGRAM);
    // The flags keep a field that is null or missing apart from an empty string.
    line.has_serial = found.string_or_null(SERIAL, line.serial);
    line.has_operator = found.string_or_null(OPERATOR, line.operator_name);
    line.has_fixture = found.string_or_null(FIXTURE, line.fixture);
    line.has_socket = found.string_or_null(SOCKET, line.socket);
    if (found.has(RUN_ID)) {
        line.run_id = found.string(RUN_ID);
        if (!uuid(line.run_id)) return fail(why, "\"run_id\" is not a UUID: " + shown(line.run_id));
        line.has_run_id = true;
    }
    return true;
}

// A test line's run: which test, how it ended, its verdict; a lost run has no end.
bool read_run(const Found& found, Line& line, std::string& why) {
    // Runs after read_common(), whose type check it relies on. Fills the line in steps and stops
    // at the first thing wrong, so a failed line may already hold some of its fields.
    if (!time_of(found, STARTED, line.started, why)) return false;
    if (!found.has(ENDED_BY)) return fail(why, "no \"ended_by\"");
    const std::string_view ended_by = found.string(ENDED_BY);
    // The index is kept instead of the word. It is below 0 for a word not in the table and is
    // refused at once, since the exports use it as an index without a check.
    line.ended_by = vocabulary::index_of(vocabulary::ENDED_BY, ended_by);
    if (line.ended_by < 0) return fail(why, "\"ended_by\" " + shown(ended_by) + " is not known");
    // The test may be left out at this point, because a lost run can do without it; a run that
    // ended is asked for it further down.
    if (found.has(TEST)) {
        const std::string_view name = found.string(TEST);
        line.test = vocabulary::test_of_name(name);
        if (!line.test) return fail(why, "the test " + shown(name) + " is not known");
    }
    // The key is checked but not kept. Its length is tested first, so key[0] is not read from an
    // empty text.
    if (const std::string_view key = found.string(KEY);
        found.has(KEY) && (key.size() != 1 || !vocabulary::test_of_key(key[0]))) {
        return fail(why, "\"key\" " + shown(key) + " is not a menu key");
    }
    if (found.has(STEPS)) typed_before(found.value[STEPS].get_int64().get(line.steps));
    // A null is passed over like a missing field, and the line's duration stays as it was set at
    // the start.
    if (found.has(DURATION) && !found.value[DURATION].is_null())
        typed_before(found.value[DURATION].get_int64().get(line.duration));
    line.message = found.string(MESSAGE);
    if (line.lost()) {
        // A lost run with one of these contradicts itself and is refused. A duration is not among
        // them and is let through.
        for (Field f : {ENDED, VERDICT, STEPS}) {
            if (found.has(f)) return fail(why, "a lost run has " + quoted(RULES[f].name) + ": it never ended");
        }
        // The end, the verdict and the faults are not read for a lost run, so code that uses a
        // Line asks lost() before it relies on them.
        return true;
    }
    if (!time_of(found, ENDED, line.ended, why)) return false;
    if (!line.test) return fail(why, "no \"test\"");
    if (!found.has(VERDICT)) return fail(why, "no \"verdict\"");
    const std::string_view verdict = found.string(VERDICT);
    line.verdict = vocabulary::index_of(vocabulary::VERDICTS, verdict);
    const bool loopback = line.loopback();
    // Three cases are refused: a word that is not known, the verdict Operator on a loopback test,
    // and Incomplete on a test that is not one.
    if (line.verdict < 0 || (loopback && line.has_verdict(vocabulary::Verdict::Operator)) ||
        (!loopback && line.has_verdict(vocabulary::Verdict::Incomplete))) {
        return fail(why,
                    "\"verdict\" " + shown(verdict) + " is not one of a" + (loopback ? " loopback" : " judged test"));
    }
    // Faults are read for loopback tests alone; a judged test is done with its verdict.
    if (!loopback) return true;
    // The named faults where the line has them, else what its failing pins show.
    array list;
    // Where both lists are there, the pins are not turned into faults as well, or the same defect
    // would count twice. An empty "faults" is enough and gives a line without faults.
    if (found.has(FAULTS)) {
        typed_before(found.value[FAULTS].get_array().get(list));
        return read_faults(list, line.faults, why);
    }
    if (found.has(FAILING_PINS)) {
        typed_before(found.value[FAILING_PINS].get_array().get(list));
        return read_failing_pins(list, line.faults, why);
    }
    return fail(why, "a loopback line with neither \"faults\" nor \"failing_pins\"");
}

} // namespace

// The first wire follows a space and the others a plus: a kind K with the wires "A-B" and "C"
// gives "K A-B+C".
std::string RunFault::label() const {
    std::string text = kind;
    for (size_t i = 0; i < wires.size(); ++i) text += (i == 0 ? " " : "+") + wires[i];
    return text;
}

// The missing fixture must be the only fault. With a second one beside it, the line counts as an
// ordinary failure.
bool Line::fixture_fault() const {
    return loopback() && has_verdict(vocabulary::Verdict::Fail) && faults.size() == 1 &&
           faults.front().kind == vocabulary::fault_kind_name(vocabulary::FaultKind::NoFixture);
}

// Gives -1 for a line without a test as well as for a test that is not judged, so check it before
// using it as an index.
int Line::judged_index() const {
    return test && test->judged ? vocabulary::index_of(vocabulary::JUDGED_TESTS, test->name) : -1;
}

// Kept from line to line so that its buffers are used again. It also owns the memory behind the
// last Line's views, so a Line must not be used after its reader is gone.
struct LineReader::Parser {
    simdjson::dom::parser json;
    std::vector<std::string_view> unknown; // the keys not of the schema, for the twice check (an item's too)
};

LineReader::LineReader() : parser_(std::make_unique<Parser>()) {}
// The destructor and the moves are defined here because unique_ptr needs the complete Parser to
// delete it, and it is complete only in this file.
LineReader::~LineReader() = default;
LineReader::LineReader(LineReader&&) noexcept = default;
LineReader& LineReader::operator=(LineReader&&) noexcept = default;

bool LineReader::read(std::string_view text, size_t capacity, Line& out, std::string& why) {
    std::vector<RunFault> faults = std::move(out.faults); // its room kept from line to line
    faults.clear();
    // Everything goes back to its default, so that a field this line lacks does not keep the value
    // of the line before. The fault list is moved out first and put back empty.
    out = Line{};
    out.faults = std::move(faults);
    // Also true for a text of no length, so a blank line gets a reason of its own and never
    // reaches the parser.
    if (text.find_first_not_of(" \t\r") == std::string_view::npos) return fail(why, "an empty line");
    element doc;
    // simdjson reads past the end of the text, so `capacity` must be the bytes that may really be
    // read from its start. A text of 100 bytes is parsed in place when `capacity` is at least 100
    // + PADDING; with less, the last argument is true and simdjson makes a padded copy.
    if (const auto error = parser_->json.parse(text.data(), text.size(), capacity < text.size() + PADDING).get(doc);
        error) {
        return fail(why, std::string("not JSON: ") + simdjson::error_message(error));
    }
    object o;
    if (doc.get_object().get(o) != simdjson::SUCCESS) return fail(why, "not a record: not a JSON object");
    Found found;
    if (!find_fields(o, found, parser_->unknown, why) || !read_common(found, out, parser_->unknown, why)) return false;
    // A card_missing line has a single time, "time", which is put in `started`, the same place as
    // a test's start.
    if (!out.is_test) return time_of(found, TIME, out.started, why);
    return read_run(found, out, why);
}

std::string why_unusable(std::string_view line) {
    // One reader for each thread, so repeated calls do not build a parser anew and threads do not
    // share one. The capacity of 0 given below makes the parser copy the text, so the caller needs
    // no room after it.
    thread_local LineReader reader;
    thread_local Line read;
    std::string why;
    return reader.read(line, 0, read, why) ? std::string() : why;
}

} // namespace report
