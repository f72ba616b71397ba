// SPDX-License-Identifier: GPL-2.0-or-later
// What --init makes in the database: the schema vantrok, its tables, indexes and views, each with
// the statement that makes it. vantrok-ship(1) describes them; the views' figures are those of
// vantrok-report(1), FIGURES.
#pragma once

#include <array>
#include <string_view>

namespace ship {

// Pairs a name to look for with the statement that makes it. Both are views of string literals, so
// the table is built at compile time and nothing has to own or free the text.
struct SchemaObject {
    // Written with its schema even for an index, whose CREATE INDEX gives only the bare name:
    // PostgreSQL puts an index in the schema of its table, so runs_host_started is found as
    // vantrok.runs_host_started.
    std::string_view name; // as to_regclass() and the messages name it
    // One statement without IF NOT EXISTS, so it fails if the object is there and is meant only
    // for a missing one. A change to this text therefore does not reach a database that already
    // has the object. VANTROK_JUDGED is joined in as a neighbouring literal and in places followed
    // by AND, so a condition with OR would need its own parentheses.
    std::string_view create;
};

// The schema itself is not among SCHEMA_OBJECTS, yet it has to exist before the first of them is
// made. The statements and names below spell it out instead of using this constant, so changing it
// here alone would not move them.
inline constexpr std::string_view SCHEMA = "vantrok";

// The judged loopback runs: what every yield counts.
#define VANTROK_JUDGED "test = 'loopback' AND verdict IN ('pass', 'fail')"

// The order counts: a table comes before the indexes and views that need it. The primary keys
// run_id and (head, line_number) let a repeated line be recognised. In the views nullif turns a
// division by zero into null: 9 passes of 10 judged runs give 0.9, none of none gives null. A
// serial's first and last judged runs at a station decide its first-pass and final yield, so a
// fail and then a pass counts only in the final one. station_day_yield counts a serial as new on
// the UTC day of its first judged run there.
inline constexpr std::array<SchemaObject, 8> SCHEMA_OBJECTS = {{
    {"vantrok.runs", R"(CREATE TABLE vantrok.runs (
    run_id uuid PRIMARY KEY,
    event text NOT NULL,
    started timestamptz NOT NULL,
    ended timestamptz,
    host text NOT NULL,
    socket text,
    serial text,
    operator text,
    fixture text,
    program text,
    version text NOT NULL,
    test text,
    verdict text,
    ended_by text,
    steps integer,
    line jsonb NOT NULL,
    line_text text NOT NULL,
    file text NOT NULL,
    line_number bigint NOT NULL,
    shipped timestamptz NOT NULL DEFAULT now()
))"},
    {"vantrok.runs_host_started", "CREATE INDEX runs_host_started ON vantrok.runs (host, started)"},
    {"vantrok.runs_serial_started", "CREATE INDEX runs_serial_started ON vantrok.runs (serial, started)"},
    {"vantrok.rejected", R"(CREATE TABLE vantrok.rejected (
    head text NOT NULL,
    line_number bigint NOT NULL,
    file text NOT NULL,
    why text NOT NULL,
    line bytea NOT NULL,
    shipped timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (head, line_number)
))"},
    {"vantrok.station_yield", R"(CREATE VIEW vantrok.station_yield AS
WITH lines AS (
    SELECT host AS station,
           count(*) FILTER (WHERE )" VANTROK_JUDGED R"() AS runs,
           count(*) FILTER (WHERE test = 'loopback' AND verdict = 'pass') AS passed,
           count(*) FILTER (WHERE test = 'loopback' AND verdict = 'incomplete') AS incomplete,
           count(*) FILTER (WHERE )" VANTROK_JUDGED R"( AND serial IS NULL) AS runs_without_serial,
           count(*) FILTER (WHERE event = 'test') AS test_lines,
           count(*) FILTER (WHERE event = 'card_missing') AS card_missing
    FROM vantrok.runs GROUP BY host
), unit_runs AS (
    SELECT host AS station, serial, count(*) AS attempts,
           (array_agg(verdict = 'pass' ORDER BY started, ended, verdict = 'pass'))[1] AS first_passed,
           (array_agg(verdict = 'pass' ORDER BY started DESC, ended DESC, verdict = 'pass' DESC))[1] AS last_passed
    FROM vantrok.runs WHERE )" VANTROK_JUDGED R"( AND serial IS NOT NULL
    GROUP BY host, serial
), units AS (
    SELECT station, count(*) AS units, count(*) FILTER (WHERE first_passed) AS first_passed,
           count(*) FILTER (WHERE last_passed) AS last_passed, count(*) FILTER (WHERE attempts > 1) AS retested
    FROM unit_runs GROUP BY station
)
SELECT l.station, l.runs, l.passed, l.incomplete, coalesce(u.units, 0) AS units, l.runs_without_serial,
       l.passed::float8 / nullif(l.runs, 0) AS report_yield,
       u.first_passed::float8 / nullif(u.units, 0) AS first_pass_yield,
       u.last_passed::float8 / nullif(u.units, 0) AS final_yield,
       u.retested::float8 / nullif(u.units, 0) AS retest_rate,
       l.test_lines, l.card_missing
FROM lines l LEFT JOIN units u USING (station))"},
    {"vantrok.station_day_yield", R"(CREATE VIEW vantrok.station_day_yield AS
WITH r AS (
    SELECT host AS station, (started AT TIME ZONE 'UTC')::date AS day, serial, started, ended, event, test, verdict
    FROM vantrok.runs
), lines AS (
    SELECT station, day,
           count(*) FILTER (WHERE )" VANTROK_JUDGED R"() AS runs,
           count(*) FILTER (WHERE test = 'loopback' AND verdict = 'pass') AS passed,
           count(*) FILTER (WHERE test = 'loopback' AND verdict = 'incomplete') AS incomplete,
           count(*) FILTER (WHERE )" VANTROK_JUDGED R"( AND serial IS NULL) AS runs_without_serial,
           count(DISTINCT serial) FILTER (WHERE )" VANTROK_JUDGED R"() AS units,
           count(*) FILTER (WHERE event = 'test') AS test_lines,
           count(*) FILTER (WHERE event = 'card_missing') AS card_missing
    FROM r GROUP BY station, day
), firsts AS (
    SELECT DISTINCT ON (station, serial) station, day, verdict = 'pass' AS passed
    FROM r WHERE )" VANTROK_JUDGED R"( AND serial IS NOT NULL
    ORDER BY station, serial, started, ended, verdict = 'pass'
), first_days AS (
    SELECT station, day, count(*) AS new_units, count(*) FILTER (WHERE passed) AS first_passed
    FROM firsts GROUP BY station, day
)
SELECT l.station, l.day, l.runs, l.passed, l.incomplete, l.runs_without_serial,
       l.passed::float8 / nullif(l.runs, 0) AS report_yield,
       l.units, coalesce(f.new_units, 0) AS new_units,
       f.first_passed::float8 / nullif(f.new_units, 0) AS first_pass_yield,
       l.test_lines, l.card_missing
FROM lines l LEFT JOIN first_days f USING (station, day))"},
    {"vantrok.day_yield", R"(CREATE VIEW vantrok.day_yield AS
SELECT (started AT TIME ZONE 'UTC')::date AS day,
       count(*) FILTER (WHERE )" VANTROK_JUDGED R"() AS runs,
       count(*) FILTER (WHERE test = 'loopback' AND verdict = 'pass') AS passed,
       count(*) FILTER (WHERE test = 'loopback' AND verdict = 'incomplete') AS incomplete,
       (count(*) FILTER (WHERE test = 'loopback' AND verdict = 'pass'))::float8 /
           nullif(count(*) FILTER (WHERE )" VANTROK_JUDGED R"(), 0) AS report_yield
FROM vantrok.runs GROUP BY 1)"},
    {"vantrok.rejected_by_file", R"(CREATE VIEW vantrok.rejected_by_file AS
SELECT file, count(*) AS lines, min(line_number) AS first_line, max(shipped) AS last_shipped
FROM vantrok.rejected GROUP BY file)"},
}};

#undef VANTROK_JUDGED

// The columns a batch's rows carry, in their order: COPY's and the temporary table's.
inline constexpr std::string_view ROW_COLUMNS = "run_id, event, started, ended, host, socket, serial, operator, "
                                                "fixture, program, version, test, verdict, ended_by, steps";

} // namespace ship
