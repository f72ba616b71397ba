// SPDX-License-Identifier: GPL-2.0-or-later
// DuckDB's side of bench_fleet: the per-station-day yield table and the headline figures that
// vantrok-report gives, from the same record files, by read_json with the columns given and a
// thread for each processor the process may use (as the report has); timed from opening the
// database to the last result, without node's start-up.
//
//   node duckdb_fleet.mjs MODULES OUT FILE...   MODULES: the folder whose node_modules holds
//                                               @duckdb/node-api; OUT: the results, written as
//                                               OUT.table ("station day runs passed" lines) and
//                                               OUT.headline ("key value" lines); the time in ms
//                                               on standard output
//   node duckdb_fleet.mjs MODULES idle          the database opened and closed, no query: the
//                                               process's own memory, for its peak to be set apart
import { writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { availableParallelism } from "node:os";
import { join } from "node:path";

const [modules, out, ...files] = process.argv.slice(2);
const { DuckDBInstance } = createRequire(join(modules, "package.json"))("@duckdb/node-api");

const started = performance.now();
const instance = await DuckDBInstance.create(":memory:", { threads: String(availableParallelism()) });
const db = await instance.connect();
if (out === "idle") {
    await db.run("SELECT 1");
    process.exit(0);
}
const list = files.map((f) => "'" + f.replaceAll("'", "''") + "'").join(", ");
// The fields the report reads; a line without one has null there (a card_missing line has no
// started, a 1.2.0 line no serial, a lost run no ended or verdict).
await db.run(`CREATE TEMP TABLE lines AS SELECT event, host, started, ended, serial, test, verdict, ended_by,
        coalesce(verdict = 'fail' AND json_array_length(faults) = 1 AND json_extract_string(faults, '$[0].kind') = 'no_fixture',
                 false) AS fixture_fault
    FROM read_json([${list}], format = 'newline_delimited',
        columns = {event: 'VARCHAR', host: 'VARCHAR', started: 'VARCHAR', ended: 'VARCHAR', serial: 'VARCHAR',
                   test: 'VARCHAR', verdict: 'VARCHAR', ended_by: 'VARCHAR', faults: 'JSON'})`);
// The judged runs: a pass or a fail, but a fixture fault (a fail whose one fault is no_fixture),
// which is the station's and in no yield.
await db.run(`CREATE TEMP VIEW runs AS SELECT * FROM lines
    WHERE event = 'test' AND test = 'loopback' AND verdict IN ('pass', 'fail') AND NOT fixture_fault`);
const table = await db.runAndReadAll(`SELECT host, substr(started, 1, 10) AS day, count(*) AS runs,
    count(*) FILTER (WHERE verdict = 'pass') AS passed FROM runs GROUP BY ALL ORDER BY ALL`);
// A unit's runs in the order of started, ties broken by ended and then a fail before a pass, as
// the report orders them (the times are of one form, so their text sorts as they do).
const headline = await db.runAndReadAll(`WITH units AS (
        SELECT arg_min(verdict, started || ended || verdict) AS first, arg_max(verdict, started || ended || verdict) AS last,
               count(*) AS attempts
        FROM runs WHERE serial IS NOT NULL GROUP BY serial)
    SELECT (SELECT count(*) FROM runs) AS runs,
           (SELECT count(*) FROM runs WHERE verdict = 'pass') AS passed,
           (SELECT count(*) FROM lines WHERE event = 'test' AND test = 'loopback'
                AND (verdict = 'incomplete' OR ended_by = 'lost')) AS incomplete,
           (SELECT count(*) FROM units) AS units,
           (SELECT count(*) FILTER (WHERE first = 'pass') / count(*) FROM units) AS first_pass_yield,
           (SELECT count(*) FILTER (WHERE last = 'pass') / count(*) FROM units) AS final_yield,
           (SELECT count(*) FILTER (WHERE attempts > 1) / count(*) FROM units) AS retest_rate,
           (SELECT count(*) FROM lines WHERE event = 'test') AS test_lines,
           (SELECT count(*) FROM lines WHERE event = 'card_missing') AS card_missing`);
const elapsed = performance.now() - started;

writeFileSync(out + ".table", table.getRows().map((row) => row.map(String).join(" ") + "\n").join(""));
const figures = headline.getRowObjects()[0];
writeFileSync(out + ".headline", Object.entries(figures).map(([key, value]) => `${key} ${Number(value)}\n`).join(""));
console.log(elapsed.toFixed(3));
