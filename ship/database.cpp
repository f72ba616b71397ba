// SPDX-License-Identifier: GPL-2.0-or-later
// libpq: the connection, --init's statements, a batch's transaction and its fall-back row by row.
#include "database.h"

#include <cstdlib>
#include <cstring>

#include <libpq-fe.h>

#include "conninfo.h"
#include "schema.h"
#include "text.h"
#include "utf8.h"

namespace ship {
namespace {

// COPY's text form of one value: backslash, tab, newline and carriage return escaped.
void put_text(std::string& out, std::string_view value) {
    for (char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
}
// A null goes out as \N. A value that is itself \N cannot be mistaken for it, since put_text
// doubles its backslash, and an empty string stays an empty field.
void put(std::string& out, const std::optional<std::string>& value) {
    if (value) put_text(out, *value);
    else out += "\\N";
}

struct Cleared {
    PGresult* r;
    ~Cleared() { PQclear(r); }
};

// The table lives as long as the connection and is emptied by each COMMIT, so one CREATE serves
// many batches. Batch::add writes its fields in exactly this column order. line_text is plain text
// here: the cast to jsonb, which may fail, comes in insert_statement.
constexpr const char* BATCH_TABLE =
    "CREATE TEMPORARY TABLE vantrok_batch (run_id uuid, event text, started timestamptz, "
    "ended timestamptz, host text, socket text, serial text, operator text, fixture "
    "text, program text, version text, test text, verdict text, ended_by text, steps "
    "integer, line_text text, file text, line_number bigint) ON COMMIT DELETE ROWS";

// COPY's text form read back: the escapes of put_text undone.
std::string unescaped(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // One pass from the left, two bytes per escape: the escaped C:\\new gives C:\new, as the
        // second backslash is used up before the n is looked at. A lone backslash at the very end
        // is kept.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char c = value[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

} // namespace

void Batch::clear() {
    rows.clear();
    row_ends.clear();
    rejected.clear();
}

// Appends one COPY line of 18 fields in BATCH_TABLE's order. A bare tab is a separator and nothing
// else, as put_text escapes those inside values; finish relies on that when it cuts a refused row
// apart.
void Batch::add(const Row& row, std::string_view line, uint64_t line_number) {
    std::string& out = rows;
    out += vocabulary::format_uuid(row.run_id);
    out += '\t';
    put_text(out, row.event);
    out += '\t';
    out += report::time_text(row.started);
    out += '\t';
    if (row.ended) out += report::time_text(*row.ended);
    else out += "\\N";
    out += '\t';
    put_text(out, row.host);
    for (const std::optional<std::string>* v :
         {&row.socket, &row.serial, &row.operator_name, &row.fixture, &row.program}) {
        out += '\t';
        put(out, *v);
    }
    out += '\t';
    put_text(out, row.version);
    for (const std::optional<std::string>* v : {&row.test, &row.verdict, &row.ended_by}) {
        out += '\t';
        put(out, *v);
    }
    out += '\t';
    if (row.steps) out += std::to_string(*row.steps);
    else out += "\\N";
    out += '\t';
    put_text(out, line);
    out += '\t';
    put_text(out, text::printable(file));
    out += '\t';
    out += std::to_string(line_number);
    out += '\n';
    // The offset just past the row's newline, so a row runs from the previous end to its own: rows
    // of 120 and 80 bytes give 120 and 200, and finish cuts 0 to 120 and 120 to 200.
    row_ends.push_back(out.size());
}

std::string database_message(pg_conn* conn, const std::string& conninfo) {
    return report::redact(conn ? PQerrorMessage(conn) : "out of memory", conninfo);
}

namespace {

// A statement's reason: the server's own words where it gave them, else libpq's.
std::string result_message(const PGresult* r, pg_conn* conn, const std::string& conninfo) {
    const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    return primary ? report::redact(primary, conninfo) : database_message(conn, conninfo);
}

} // namespace

Database::Database(std::string conninfo) : conninfo_(std::move(conninfo)) {}

Database::~Database() { disconnect(); }

void Database::disconnect() {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    // The temporary table and an open transaction end with the session, so the flags about them
    // fall too; a temporary_made_ left true would make the next COPY fail on a missing table.
    temporary_made_ = in_flight_ = one_by_one_ = false;
}

bool Database::connected() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

Database::Outcome Database::connect(std::string& error) {
    disconnect();
    // The connection string's own settings come first; a wait for a server that does not answer
    // is bounded unless the string or PGCONNECT_TIMEOUT says otherwise.
    std::vector<const char*> keys, values;
    if (!std::getenv("PGCONNECT_TIMEOUT")) keys.push_back("connect_timeout"), values.push_back("10");
    if (!conninfo_.empty()) keys.push_back("dbname"), values.push_back(conninfo_.c_str());
    keys.push_back("fallback_application_name"), values.push_back("vantrok-ship");
    // Placed after the connection string because a later key overrides an earlier one in libpq:
    // the session uses UTF8 whatever client_encoding the string names. connect_timeout stands
    // before the string for the opposite effect.
    keys.push_back("client_encoding"), values.push_back("UTF8");
    keys.push_back(nullptr), values.push_back(nullptr);
    conn_ = PQconnectdbParams(keys.data(), values.data(), 1);
    if (conn_ && PQstatus(conn_) == CONNECTION_OK) {
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
        return Outcome::Done;
    }
    error = database_message(conn_, conninfo_);
    // A connection string that libpq cannot read will not do better later.
    const bool unreadable =
        conn_ && PQstatus(conn_) == CONNECTION_BAD &&
        (error.find("invalid") != std::string::npos || error.find("missing \"=\"") != std::string::npos ||
         error.find("unterminated quoted string") != std::string::npos);
    const bool refused =
        error.find("password authentication failed") != std::string::npos ||
        (error.find("database \"") != std::string::npos && error.find("does not exist") != std::string::npos) ||
        error.find("role \"") != std::string::npos;
    disconnect();
    return unreadable || refused ? Outcome::Failed : Outcome::Down;
}

// Class 22 is a data exception, 23 a violated constraint: trouble with a row's values, not with
// the server. A success does not reset last_state_, so the answer holds only straight after a
// Failed outcome.
bool Database::data_error() const { return last_state_.rfind("22", 0) == 0 || last_state_.rfind("23", 0) == 0; }

// Sorts a failed command into Down or Failed and keeps its SQLSTATE for data_error(). Down closes
// the connection, so the next attempt needs connect() and the batch from its start; Failed leaves
// it open, which the rollbacks in finish need. A null sqlstate on a connection still up is Failed.
Database::Outcome Database::classify(const char* sqlstate, std::string message, std::string& error) {
    error = std::move(message);
    last_state_ = sqlstate ? sqlstate : "";
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        disconnect();
        return Outcome::Down;
    }
    const std::string state = sqlstate ? sqlstate : "";
    // The connection lost, the server shutting down or starting, out of room, a conflict to retry.
    if (state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0 || state.rfind("53", 0) == 0 ||
        state.rfind("40", 0) == 0 || state == "55P03") {
        disconnect();
        return Outcome::Down;
    }
    if (state == "42P01" || state == "3F000") error += " (vantrok-ship --init makes the tables)";
    return Outcome::Failed;
}

Database::Outcome Database::exec(const char* sql, std::string& error) {
    const Cleared r{PQexec(conn_, sql)};
    const ExecStatusType status = PQresultStatus(r.r);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return Outcome::Done;
    return classify(PQresultErrorField(r.r, PG_DIAG_SQLSTATE), result_message(r.r, conn_, conninfo_), error);
}

Database::Outcome Database::check_tables(std::string& error) {
    const Cleared r{PQexec(conn_, "SELECT to_regclass('vantrok.runs') IS NOT NULL AND "
                                  "to_regclass('vantrok.rejected') IS NOT NULL")};
    if (PQresultStatus(r.r) != PGRES_TUPLES_OK) {
        return classify(PQresultErrorField(r.r, PG_DIAG_SQLSTATE), result_message(r.r, conn_, conninfo_), error);
    }
    if (std::strcmp(PQgetvalue(r.r, 0, 0), "t") != 0) {
        error = "the database has no tables of vantrok-ship: vantrok-ship --init makes them";
        return Outcome::Failed;
    }
    return Outcome::Done;
}

Database::Outcome Database::init(std::vector<std::string>& created, std::string& error) {
    created.clear();
    {
        const Cleared r{PQexec(conn_, "SHOW server_encoding")};
        if (PQresultStatus(r.r) == PGRES_TUPLES_OK && std::strcmp(PQgetvalue(r.r, 0, 0), "UTF8") != 0) {
            error = std::string("the database's encoding is ") + PQgetvalue(r.r, 0, 0) +
                    ", not UTF8: the lines' text would not be kept as it is (createdb -E UTF8 makes one)";
            return Outcome::Failed;
        }
    }
    // One transaction, and one --init at a time: two at once make each object once.
    Outcome o = exec("BEGIN", error);
    // The lock is held until the transaction ends. A second --init waits here, and its checks
    // below then see what the first one committed.
    if (o == Outcome::Done) o = exec("SELECT pg_advisory_xact_lock(7468032157)", error);
    if (o != Outcome::Done) return o;
    // A query that fails reads as "not there"; the CREATE that follows in the aborted transaction
    // then fails too and brings the error out.
    const auto exists = [&](const std::string& query) {
        const Cleared r{PQexec(conn_, query.c_str())};
        return PQresultStatus(r.r) == PGRES_TUPLES_OK && PQntuples(r.r) == 1 &&
               std::strcmp(PQgetvalue(r.r, 0, 0), "t") == 0;
    };
    if (!exists("SELECT EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = 'vantrok')")) {
        if ((o = exec("CREATE SCHEMA vantrok", error)) != Outcome::Done) return o;
        created.emplace_back("schema vantrok");
    }
    for (const SchemaObject& object : SCHEMA_OBJECTS) {
        if (exists("SELECT to_regclass('" + std::string(object.name) + "') IS NOT NULL")) continue;
        if ((o = exec(std::string(object.create).c_str(), error)) != Outcome::Done) return o;
        // The word after "CREATE ", which is 7 bytes long: in "CREATE TABLE x" the next space is
        // at 12, so 12 - 7 = 5 bytes give TABLE, reported as "table". The statement has to begin
        // with exactly that word and one space.
        const std::string_view kind = object.create.substr(7, object.create.find(' ', 7) - 7);
        std::string k(kind);
        for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        created.push_back(k + " " + std::string(object.name));
    }
    return exec(created.empty() ? "ROLLBACK" : "COMMIT", error);
}

Database::Outcome Database::copy_rows(std::string_view rows, std::string& error) {
    {
        const Cleared r{PQexec(conn_, "COPY pg_temp.vantrok_batch FROM STDIN")};
        if (PQresultStatus(r.r) != PGRES_COPY_IN) {
            return classify(PQresultErrorField(r.r, PG_DIAG_SQLSTATE), result_message(r.r, conn_, conninfo_), error);
        }
    }
    // 1 MiB, far below what the int length of PQputCopyData can hold. A piece may end in mid-row,
    // as the stream is joined again: 2.5 MiB go as 1, 1 and 0.5.
    constexpr size_t PIECE = 1 << 20;
    bool sent = true;
    for (size_t at = 0; sent && at < rows.size(); at += PIECE) {
        const size_t n = std::min(PIECE, rows.size() - at);
        sent = PQputCopyData(conn_, rows.data() + at, static_cast<int>(n)) == 1;
    }
    if (!sent || PQputCopyEnd(conn_, nullptr) != 1) return classify(nullptr, database_message(conn_, conninfo_), error);
    Outcome o = Outcome::Done;
    // Read on to the null even after an error, since libpq takes no new command before that. The
    // first failure is the one reported.
    while (PGresult* r = PQgetResult(conn_)) {
        const Cleared c{r};
        if (o == Outcome::Done && PQresultStatus(r) != PGRES_COMMAND_OK) {
            o = classify(PQresultErrorField(r, PG_DIAG_SQLSTATE), result_message(r, conn_, conninfo_), error);
        }
    }
    return o;
}

Database::Outcome Database::insert_rejected(const Batch& batch, const Rejected& rej, std::string& error) {
    const std::string line = std::to_string(rej.line);
    // The file's name and the reason as text: made printable, as they may be any bytes.
    const std::string file = text::printable(batch.file);
    const std::string why = text::printable(rej.why);
    const char* values[] = {batch.head.c_str(), line.c_str(), file.c_str(), why.c_str(), rej.text.data()};
    const int lengths[] = {0, 0, 0, 0, static_cast<int>(rej.text.size())};
    // The 1 marks the line's text as binary, for which libpq uses the length given, so a zero byte
    // does not end it. The other four are C strings, whose lengths it ignores.
    const int formats[] = {0, 0, 0, 0, 1};
    const Cleared r{PQexecParams(conn_,
                                 "INSERT INTO vantrok.rejected (head, line_number, file, why, line) VALUES "
                                 "($1, $2, $3, $4, $5) ON CONFLICT DO NOTHING",
                                 5, nullptr, values, lengths, formats, 0)};
    if (PQresultStatus(r.r) == PGRES_COMMAND_OK) return Outcome::Done;
    return classify(PQresultErrorField(r.r, PG_DIAG_SQLSTATE), result_message(r.r, conn_, conninfo_), error);
}

namespace {

// One column list names both target and source, so the two cannot fall out of step. A run_id
// already stored is passed over, so a batch sent again stores no run twice.
const std::string& insert_statement() {
    static const std::string INSERT = "INSERT INTO vantrok.runs (" + std::string(ROW_COLUMNS) +
                                      ", line, line_text, file, line_number) SELECT " + std::string(ROW_COLUMNS) +
                                      ", line_text::jsonb, line_text, file, line_number FROM pg_temp.vantrok_batch "
                                      "ON CONFLICT (run_id) DO NOTHING";
    return INSERT;
}

} // namespace

// Adds to stored, which finish sets to 0 beforehand. The server's count leaves out the conflicts:
// 10 rows of which 3 were there add 7.
Database::Outcome Database::insert_rows(uint64_t& stored, std::string& error) {
    const Cleared r{PQexec(conn_, insert_statement().c_str())};
    if (PQresultStatus(r.r) == PGRES_COMMAND_OK) {
        stored += std::strtoull(PQcmdTuples(r.r), nullptr, 10);
        return Outcome::Done;
    }
    return classify(PQresultErrorField(r.r, PG_DIAG_SQLSTATE), result_message(r.r, conn_, conninfo_), error);
}

Database::Outcome Database::insert_all_rejected(const Batch& batch, const std::vector<Rejected>& refused,
                                                std::string& error) {
    for (const std::vector<Rejected>* list :
         std::initializer_list<const std::vector<Rejected>*>{&batch.rejected, &refused}) {
        for (const Rejected& r : *list) {
            if (const Outcome o = insert_rejected(batch, r, error); o != Outcome::Done) return o;
        }
    }
    return Outcome::Done;
}

// Opens the batch's transaction and leaves its end to finish, which needs the same, unchanged
// batch, since it may read the rows again. Done means one of two things: the last statements are
// on their way (in_flight_), or the COPY met a value it could not take and finish goes row by row
// (one_by_one_). While statements are in flight, no other command can use the connection.
Database::Outcome Database::start(const Batch& batch, std::string& error) {
    in_flight_ = one_by_one_ = false;
    Outcome o = Outcome::Done;
    if (!temporary_made_) {
        // Made before BEGIN, in a transaction of its own: made inside, the ROLLBACK in finish
        // would take the table away while temporary_made_ stayed true.
        if ((o = exec(BATCH_TABLE, error)) != Outcome::Done) return o;
        temporary_made_ = true;
    }
    if ((o = exec("BEGIN", error)) != Outcome::Done) return o;
    if (!batch.row_ends.empty() && (o = copy_rows(batch.rows, error)) != Outcome::Done) {
        if (o == Outcome::Failed && data_error()) return one_by_one_ = true, Outcome::Done;
        return o;
    }
    if ((o = insert_all_rejected(batch, {}, error)) != Outcome::Done) return o;
    // The INSERT and the COMMIT go without a wait for them: the caller reads on meanwhile.
    const std::string rest = batch.row_ends.empty() ? "COMMIT" : insert_statement() + "; COMMIT";
    if (!PQsendQuery(conn_, rest.c_str())) return classify(nullptr, database_message(conn_, conninfo_), error);
    in_flight_ = true;
    return Outcome::Done;
}

Database::Outcome Database::finish(const Batch& batch, std::vector<Rejected>& refused, uint64_t& stored,
                                   std::string& error) {
    refused.clear();
    stored = 0;
    if (in_flight_) {
        in_flight_ = false;
        Outcome o = Outcome::Done;
        std::string why;
        while (PGresult* r = PQgetResult(conn_)) {
            const Cleared c{r};
            // After the first failure the rest is read and dropped, so that the connection is free
            // for the ROLLBACK. A failed INSERT ends the whole string it was sent in, so the
            // COMMIT behind it does not run.
            if (o != Outcome::Done) continue;
            if (PQresultStatus(r) != PGRES_COMMAND_OK) {
                o = classify(PQresultErrorField(r, PG_DIAG_SQLSTATE), result_message(r, conn_, conninfo_), why);
            } else if (std::strncmp(PQcmdStatus(r), "INSERT", 6) == 0) {
                stored += std::strtoull(PQcmdTuples(r), nullptr, 10);
            }
        }
        if (o == Outcome::Done) return o;
        if (o == Outcome::Down || !data_error()) {
            error = why;
            return o;
        }
        one_by_one_ = true;
    }
    if (!one_by_one_) return Outcome::Done;
    // A value the database does not take (a number jsonb cannot hold, say): the rows go in one at
    // a time, and those it refuses are rejected lines with its reason.
    one_by_one_ = false;
    stored = 0;
    std::string ignored;
    // Ends the failed transaction, in which the server would refuse further statements, and clears
    // the batch table of what the COPY brought in.
    Outcome o = exec("ROLLBACK", ignored);
    if (o == Outcome::Done) o = exec("BEGIN", error);
    if (o != Outcome::Done) return o;
    size_t start = 0;
    for (size_t end : batch.row_ends) {
        const std::string_view row(batch.rows.data() + start, end - start);
        start = end;
        // The savepoint keeps a refused row from undoing those before it. Rows that passed stay in
        // the batch table until COMMIT, so insert_rows selects them again for each later row; the
        // conflict on run_id skips them, and stored grows by the new row alone.
        if ((o = exec("SAVEPOINT row", error)) != Outcome::Done) return o;
        std::string why;
        o = copy_rows(row, why);
        if (o == Outcome::Done) o = insert_rows(stored, why);
        if (o == Outcome::Done) {
            if ((o = exec("RELEASE SAVEPOINT row", error)) != Outcome::Done) return o;
            continue;
        }
        if (o == Outcome::Down || !data_error()) {
            error = why;
            return o;
        }
        // A row that failed in the INSERT is already in the batch table; this takes it out, or the
        // next row's INSERT would select it and fail too.
        if ((o = exec("ROLLBACK TO SAVEPOINT row", error)) != Outcome::Done) return o;
        // The row's line text, file and line number are its last three columns.
        std::vector<std::string_view> columns;
        for (size_t from = 0;;) {
            const size_t tab = row.find('\t', from);
            // The last field has no tab after it, and the 1 taken off leaves out the newline:
            // where "12" and its newline begin at 97 in a row of 100 bytes, 100 - 1 - 97 gives 2
            // bytes.
            columns.push_back(row.substr(from, tab == std::string_view::npos ? row.size() - 1 - from : tab - from));
            if (tab == std::string_view::npos) break;
            from = tab + 1;
        }
        Rejected rej;
        rej.line = std::strtoull(std::string(columns.back()).c_str(), nullptr, 10);
        rej.why = "the database refused it: " + why;
        rej.text = unescaped(columns[columns.size() - 3]);
        refused.push_back(std::move(rej));
    }
    // In the same transaction as the rows, so that stored and rejected lines are committed
    // together or not at all. batch.rejected is included, as the ROLLBACK undid what start had
    // inserted of it.
    if ((o = insert_all_rejected(batch, refused, error)) != Outcome::Done) return o;
    return exec("COMMIT", error);
}

Database::Outcome Database::ship(const Batch& batch, std::vector<Rejected>& refused, uint64_t& stored,
                                 std::string& error) {
    const Outcome o = start(batch, error);
    if (o != Outcome::Done) return o;
    return finish(batch, refused, stored, error);
}

} // namespace ship
