// SPDX-License-Identifier: GPL-2.0-or-later
// The central database over libpq: its tables and views made (--init), and batches of lines
// delivered, each in one transaction: the rows through COPY into a temporary table and then
// INSERT ... ON CONFLICT (run_id) DO NOTHING, the lines that cannot be used into vantrok.rejected,
// so that a batch sent twice (a shipper killed before it saved its position) is stored once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "row.h"

struct pg_conn;

namespace ship {

// A line that cannot be used, as vantrok.rejected keeps it (with its file's name and head).
struct Rejected {
    uint64_t line = 0;
    std::string why;
    std::string text;
};

// A batch: lines of one file, the rows in COPY's text form, one a line, and the rejected lines.
struct Batch {
    std::string file; // the name it is read under
    std::string head; // what the file is known by, whatever its name (state.h)
    std::string rows;
    std::vector<size_t> row_ends; // where each row of `rows` ends
    std::vector<Rejected> rejected;
    bool empty() const { return row_ends.empty() && rejected.empty(); }
    void clear();
    // A row: its columns, the line's text, its file and line number.
    void add(const Row& row, std::string_view line, uint64_t line_number);
};

class Database {
public:
    // A libpq URL or key=value words; empty: libpq's environment (PGHOST, PGDATABASE, ...).
    explicit Database(std::string conninfo);
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    enum class Outcome {
        Done,
        Down,   // the server is down, unreachable or refused for now: try again later
        Failed, // it will not take the batch as things are (no table: --init; no right): `error`
    };

    Outcome connect(std::string& error);
    bool connected() const;
    void disconnect();

    // Makes what is missing of the schema vantrok, its tables, indexes and views; `created` lists
    // them (nothing: all was there, and nothing changed).
    Outcome init(std::vector<std::string>& created, std::string& error);

    // Stores the batch in one transaction. Rows that the database refuses (a value it cannot hold)
    // are stored as rejected lines instead, with its reason; `refused` has them too. `stored`: the
    // rows new to the table.
    Outcome ship(const Batch& batch, std::vector<Rejected>& refused, uint64_t& stored, std::string& error);
    // ship() in two halves: start() sends the batch and its INSERT and COMMIT without waiting for
    // the server to carry them out, finish() waits for that; in between the caller may read the
    // next batch, and must leave this one as it is. Nothing else goes in between.
    Outcome start(const Batch& batch, std::string& error);
    Outcome finish(const Batch& batch, std::vector<Rejected>& refused, uint64_t& stored, std::string& error);

    // Whether the tables are there (the shipper needs them before it sends anything).
    Outcome check_tables(std::string& error);

    pg_conn* connection() { return conn_; }

private:
    struct Result;
    Outcome exec(const char* sql, std::string& error);
    Outcome classify(const char* sqlstate, std::string message, std::string& error);
    Outcome copy_rows(std::string_view rows, std::string& error);
    Outcome insert_rejected(const Batch& batch, const Rejected& r, std::string& error);
    Outcome insert_all_rejected(const Batch& batch, const std::vector<Rejected>& refused, std::string& error);
    Outcome insert_rows(uint64_t& stored, std::string& error);
    bool data_error() const; // the last statement refused a value (SQLSTATE class 22 or 23)

    std::string conninfo_;
    pg_conn* conn_ = nullptr;
    bool temporary_made_ = false;
    bool in_flight_ = false;  // start() sent an INSERT and a COMMIT that finish() waits for
    bool one_by_one_ = false; // the batch's rows are to go one at a time
    std::string last_state_;
};

// The text of a refused or failed statement's reason, with what the connection string holds of
// passwords hidden.
std::string database_message(pg_conn* conn, const std::string& conninfo);

} // namespace ship
