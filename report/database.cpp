// SPDX-License-Identifier: GPL-2.0-or-later
// libpq: the stored lines fetched through a cursor, ordered by file and line, the filter in WHERE.
#include "database.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include <libpq-fe.h>

#include "conninfo.h"
#include "text.h"

namespace report {
namespace {

// Owns the connection and closes it on every return path. PQfinish accepts null, so a failed
// allocation needs no special case. It must not be copied, or the same connection would be closed
// twice.
struct Connection {
    PGconn* conn = nullptr;
    ~Connection() { PQfinish(conn); }
};

// Owns one query's result, so pointers from PQgetvalue last only as long as it does. Copying it
// would clear the result twice; run() returns it as a temporary built directly in the caller's
// variable.
struct Result {
    PGresult* r;
    ~Result() { PQclear(r); }
};

// A PostgreSQL array literal of text values.
std::string array_literal(const std::vector<std::string>& values) {
    // Every value is quoted, so commas, braces, spaces or the word NULL stay plain text. Inside
    // the quotes only a quote and a backslash need escaping: the values a"b and c become
    // {"a\"b","c"}.
    std::string out = "{";
    for (size_t i = 0; i < values.size(); ++i) {
        out += i ? ",\"" : "\"";
        for (char c : values[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

// The filter as a condition on vantrok.runs and its parameters; empty: every line.
std::string condition(const Filter& f, std::vector<std::string>& params) {
    std::string where;
    const auto add = [&](const std::string& test, std::string value) {
        // The value is pushed first, so the new size is its placeholder's number, as PostgreSQL
        // counts from $1. This holds only if params starts empty. With since and stations set, the
        // result is: started >= $1 AND host = ANY($2::text[]).
        params.push_back(std::move(value));
        where += (where.empty() ? "" : " AND ") + test + "$" + std::to_string(params.size());
    };
    if (f.since != INT64_MIN) add("started >= ", time_text(f.since));
    if (f.until != INT64_MAX) add("started <= ", time_text(f.until));
    if (!f.stations.empty()) add("host = ANY(", array_literal(f.stations)), where += "::text[])";
    if (!f.serials.empty()) add("serial = ANY(", array_literal(f.serials)), where += "::text[])";
    return where;
}

} // namespace

// Connects, opens a snapshot, lists the files, counts the lines the filter excludes, then feeds
// the stored and the rejected lines to the tally. On failure it returns false with error set, and
// files and tally may already be partly filled.
bool read_database(const std::string& conninfo, const Filter& filter, Tally& tally, std::vector<std::string>& files,
                   std::string& error) {
    std::vector<const char*> keys, values;
    // The final argument 1 of PQconnectdbParams makes libpq expand dbname as a whole connection
    // string. Entries after it override that string, so client_encoding is always UTF8, while the
    // fallback name applies only if no application name was given.
    if (!conninfo.empty()) keys.push_back("dbname"), values.push_back(conninfo.c_str());
    keys.push_back("fallback_application_name"), values.push_back("vantrok-report");
    keys.push_back("client_encoding"), values.push_back("UTF8");
    keys.push_back(nullptr), values.push_back(nullptr);
    Connection c{PQconnectdbParams(keys.data(), values.data(), 1)};
    // Prefers the server's primary message, then the connection's, and covers a null connection.
    // The text goes through redact() with conninfo before it reaches the caller.
    const auto failed = [&](const PGresult* r) {
        const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        error = "the database: " + redact(primary  ? primary
                                          : c.conn ? PQerrorMessage(c.conn)
                                                   : "out of memory",
                                          conninfo);
        return false;
    };
    if (!c.conn || PQstatus(c.conn) != CONNECTION_OK) return failed(nullptr);
    // The pointers in p borrow from params, which outlives the call. The format applies to the
    // results: 0 for text, 1 for binary.
    const auto run = [&](const std::string& sql, const std::vector<std::string>& params, int format) {
        std::vector<const char*> p;
        for (const std::string& s : params) p.push_back(s.c_str());
        return Result{
            PQexecParams(c.conn, sql.c_str(), static_cast<int>(p.size()), nullptr, p.data(), nullptr, nullptr, format)};
    };
    // Queries and FETCH give TUPLES_OK, BEGIN and DECLARE give COMMAND_OK. A null result counts as
    // a fatal error, so it fails here too.
    const auto ok = [](const Result& r) {
        return PQresultStatus(r.r) == PGRES_TUPLES_OK || PQresultStatus(r.r) == PGRES_COMMAND_OK;
    };
    // One snapshot for all the questions: lines shipped meanwhile are in all of them or in none.
    if (const Result r = run("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", {}, 0); !ok(r)) return failed(r.r);

    files.clear();
    std::map<std::string, uint32_t> index;
    {
        const Result r =
            run("SELECT file FROM (SELECT file FROM vantrok.runs UNION SELECT file FROM vantrok.rejected) f "
                "ORDER BY file COLLATE \"C\"",
                {}, 0);
        if (!ok(r)) return failed(r.r);
        for (int i = 0; i < PQntuples(r.r); ++i) {
            // The index is taken before the path is appended, so it equals the path's position in
            // files. UNION drops duplicates, which keeps the map and the list in step.
            index.emplace(PQgetvalue(r.r, i, 0), static_cast<uint32_t>(files.size()));
            files.emplace_back(PQgetvalue(r.r, i, 0));
        }
    }
    std::vector<std::string> params;
    const std::string where = condition(filter, params);
    if (!where.empty()) {
        // The lines the database leaves out are lines read and filtered out, as from a file.
        const Result r = run("SELECT count(*) FROM vantrok.runs WHERE NOT coalesce(" + where + ", false)", params, 0);
        if (!ok(r)) return failed(r.r);
        const uint64_t out = std::strtoull(PQgetvalue(r.r, 0, 0), nullptr, 10);
        tally.lines += out;
        tally.filtered_out += out;
    }

    std::string padded;
    const auto count = [&](const char* file, const char* text, size_t size, uint64_t line) {
        if (size == 0) return tally.add_unreadable(index[file], line, "an empty line");
        // The view covers the text alone, while the size passed with it includes the zero bytes
        // behind it. The buffer is reused from line to line to save allocations.
        padded.assign(text, size);
        padded.append(Tally::PADDING, '\0');
        tally.add_lines(std::string_view(padded.data(), size), padded.size(), index[file], line);
    };
    {
        const std::string declare = "DECLARE stored NO SCROLL CURSOR FOR SELECT file, line_number, line_text "
                                    "FROM vantrok.runs" +
                                    (where.empty() ? std::string() : " WHERE " + where) +
                                    " ORDER BY file COLLATE \"C\", line_number";
        if (const Result r = run(declare, params, 0); !ok(r)) return failed(r.r);
        for (;;) {
            // libpq holds a whole result in memory, so batches bound its use. An empty batch ends
            // the loop: 25,000 rows take four fetches. The cursor lives only inside the open
            // transaction.
            const Result r = run("FETCH 10000 FROM stored", {}, 0);
            if (!ok(r)) return failed(r.r);
            const int rows = PQntuples(r.r);
            if (rows == 0) break;
            for (int i = 0; i < rows; ++i) {
                count(PQgetvalue(r.r, i, 0), PQgetvalue(r.r, i, 2), static_cast<size_t>(PQgetlength(r.r, i, 2)),
                      std::strtoull(PQgetvalue(r.r, i, 1), nullptr, 10));
            }
        }
    }
    // The rejected lines as they were: most are unreadable to the count as well, for the same
    // reason; a line too long to hold keeps only its start, and its reason.
    {
        // The results are binary here, so the cast to text matters: without it line_number would
        // arrive as a binary integer that strtoull can't read.
        const Result r = run("SELECT file, line_number::text, line, why FROM vantrok.rejected "
                             "ORDER BY file COLLATE \"C\", line_number",
                             {}, 1);
        if (!ok(r)) return failed(r.r);
        for (int i = 0; i < PQntuples(r.r); ++i) {
            const std::string file(PQgetvalue(r.r, i, 0), static_cast<size_t>(PQgetlength(r.r, i, 0)));
            const uint64_t line = std::strtoull(
                std::string(PQgetvalue(r.r, i, 1), static_cast<size_t>(PQgetlength(r.r, i, 1))).c_str(), nullptr, 10);
            const std::string why(PQgetvalue(r.r, i, 3), static_cast<size_t>(PQgetlength(r.r, i, 3)));
            // The reason is compared word for word, so this text must stay equal to the one
            // stored.
            if (why == "a line longer than 16 MiB") {
                tally.add_unreadable(index[file], line, why);
                continue;
            }
            count(file.c_str(), PQgetvalue(r.r, i, 2), static_cast<size_t>(PQgetlength(r.r, i, 2)), line);
        }
    }
    run("COMMIT", {}, 0);
    return true;
}

} // namespace report
