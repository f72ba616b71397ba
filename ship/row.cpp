// SPDX-License-Identifier: GPL-2.0-or-later
// A line's fields read with simdjson after the report's own check of the line.
#include "row.h"

#include <simdjson.h>

#include <cstring>

#include "tally.h"
#include "text.h"
#include "utf8.h"

namespace ship {
namespace {

using simdjson::dom::element;
using simdjson::dom::object;

// The earliest time PostgreSQL's timestamptz and the record's four-digit years share: 0001-01-01.
constexpr int64_t FIRST_TIME_MS = -62135596800000;

// Quotes a bad value inside a reason. The cut counts bytes of the raw value, so one of 40 bytes is
// shown whole and one of 41 as its first 40 and three dots.
std::string shown(std::string_view value) {
    constexpr size_t MAX = 40;
    std::string out = text::printable(value.substr(0, MAX));
    if (value.size() > MAX) out += "...";
    return "\"" + out + "\"";
}

// A \u0000 escape: valid JSON, but neither jsonb nor a text column holds the character.
bool has_nul_escape(std::string_view line) {
    for (size_t at = line.find("\\u0000"); at != std::string_view::npos; at = line.find("\\u0000", at + 1)) {
        size_t backslashes = 0;
        while (backslashes < at && line[at - 1 - backslashes] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return true; // this backslash is not itself escaped
    }
    return false;
}

// `o` points into the parser's document and is good only until the next parse, so the methods copy
// strings out. `why` is set only when a method returns false.
struct Reader {
    object o;
    std::string why;

    // A string, or null / absent (nothing); false with `why` for another type.
    bool optional_string(const char* key, std::optional<std::string>& out) {
        element e;
        // A failed lookup counts as absent and leaves `out` unset, which becomes SQL NULL; an
        // empty string is kept as a value.
        if (o[key].get(e) != simdjson::SUCCESS || e.is_null()) return true;
        std::string_view s;
        if (e.get_string().get(s) != simdjson::SUCCESS) {
            why = std::string("\"") + key + "\" is neither a string nor null";
            return false;
        }
        out = std::string(s);
        return true;
    }
    // A string that must be there (the report's check saw it).
    bool string(const char* key, std::string& out) {
        std::string_view s;
        if (o[key].get_string().get(s) != simdjson::SUCCESS) {
            why = std::string("no string \"") + key + "\"";
            return false;
        }
        out = std::string(s);
        return true;
    }
    bool time(const char* key, int64_t& out) {
        std::string text;
        if (!string(key, text)) return false;
        const std::string_view s = text;
        const std::optional<int64_t> ms = report::parse_time(s);
        if (!ms || *ms < FIRST_TIME_MS) {
            why = std::string("\"") + key + "\" is not a time the database can hold: " + shown(s);
            return false;
        }
        out = *ms;
        return true;
    }
};

} // namespace

std::variant<Row, std::string> read_line(std::string_view line) {
    if (std::string why = report::why_unusable(line); !why.empty()) return why;
    // Looked for in the raw bytes, so that a field no column reads is covered too: the whole line
    // goes into a jsonb column.
    if (has_nul_escape(line)) return std::string("a \\u0000 in a string, which the database cannot hold");
    // Kept per thread so that its buffers are reused from line to line.
    thread_local simdjson::dom::parser parser;
    element doc;
    if (parser.parse(line.data(), line.size()).get(doc) != simdjson::SUCCESS) return std::string("not JSON");
    Reader r;
    if (doc.get_object().get(r.o) != simdjson::SUCCESS) return std::string("not a record: not a JSON object");
    Row row;
    std::string_view s;
    // The || stops at the first field that fails, so `why` names that one.
    if (!r.string("event", row.event) || !r.string("host", row.host) || !r.string("version", row.version)) return r.why;
    const bool test = row.event == "test";
    if (test) {
        int64_t ended = 0;
        if (!r.time("started", row.started) || !r.time("ended", ended)) return r.why;
        // Any event but "test" carries a single "time", kept as `started`, and its `ended` stays
        // empty.
        row.ended = ended;
    } else if (!r.time("time", row.started)) {
        return r.why;
    }
    if (!r.optional_string("serial", row.serial) || !r.optional_string("operator", row.operator_name) ||
        !r.optional_string("fixture", row.fixture) || !r.optional_string("program", row.program) ||
        !r.optional_string("test", row.test) || !r.optional_string("verdict", row.verdict) ||
        !r.optional_string("ended_by", row.ended_by)) {
        return r.why;
    }
    element e;
    // The socket of a station with several cards: a name or a number.
    if (r.o["socket"].get(e) == simdjson::SUCCESS && !e.is_null()) {
        int64_t n = 0;
        // The number 1 and the string "1" give the same text; 1.5 or true is refused.
        if (e.get_string().get(s) == simdjson::SUCCESS) row.socket = std::string(s);
        else if (e.get_int64().get(n) == simdjson::SUCCESS) row.socket = std::to_string(n);
        else return std::string("\"socket\" is neither a string, a whole number nor null");
    }
    if (r.o["steps"].get(e) == simdjson::SUCCESS && !e.is_null()) {
        int64_t n = 0;
        // The column is a 32-bit integer. Read as 64 bits, 2147483648 is refused here instead of
        // failing the batch's COPY.
        if (e.get_int64().get(n) != simdjson::SUCCESS || n < 0 || n > INT32_MAX) {
            return std::string("\"steps\" is not a whole number from 0 to 2147483647");
        }
        row.steps = n;
    }
    if (r.o["run_id"].get(e) == simdjson::SUCCESS && !e.is_null()) {
        if (e.get_string().get(s) != simdjson::SUCCESS) return std::string("\"run_id\" is not a string");
        const std::optional<vocabulary::Uuid> id = vocabulary::parse_uuid(s);
        // A malformed id rejects the line; only an absent or null one is derived.
        if (!id) return "\"run_id\" is not a UUID: " + shown(s);
        row.run_id = *id;
    } else {
        // The same bytes give the same id, so a line sent again meets its own row in ON CONFLICT.
        // `line` must therefore come without its newline each time.
        row.run_id = vocabulary::derived_run_id(line);
        row.derived_id = true;
    }
    return row;
}

} // namespace ship
