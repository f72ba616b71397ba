#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The fleet's figures from the database equal the files': vantrok-report --db against
# vantrok-report on the same record files (the summary, --json, the page, with and without the
# filters), on a fleet of bench_fleet's lines, the report's own test folder (rotated and
# compressed files, lines of 1.2.0) and lines that cannot be used; and the dashboard's views
# against the report's per-station, per-day and per-station-day figures.
# Usage: report_db.sh BIN_DIR
. "$(dirname "$0")/lib.sh"
bin=$1

fleet=$work/fleet
"$bin/bench_fleet" write "$fleet/bench" 3 8 5 >/dev/null || { echo "FAIL: bench_fleet write"; exit 1; }
. "$here/../support/record_line.sh"
line() { loopback_line "$@"; } # STATION STARTED SERIAL VERDICT
mkdir -p "$fleet/st-01" "$fleet/st-02/old"
{
    line st-01 2026-12-02T08:00:00.000Z A1 fail
    line st-01 2026-12-02T09:00:00.000Z A1 pass
    echo "not a record"
    echo
    echo '{"run_id":"not-a-uuid","event":"card_missing","time":"2026-12-02T10:00:00.000Z","host":"st-01","program":"vantrok","version":"1.3.0","edition":"full","simulated":false,"serial":null,"operator":null,"fixture":null,"bios_function":"B102","bios_status":"86","location":null}'
} >"$fleet/st-01/record.jsonl"
line st-01 2026-12-01T08:00:00.000Z A2 pass | gzip -9n >"$fleet/st-01/record.jsonl.2.gz"
line st-02 2026-12-03T08:00:00.000Z A3 pass >"$fleet/st-02/old/record.jsonl.1"
{
    line st-02 2026-12-04T08:00:00.000Z A4 fail
    printf '{"event":"test","started":"2026-12-04T09:00:00.000Z","ended":"2026-12-04T09:00:02.500Z","host":"st-02","program":"vantrok","version":"1.2.0","edition":"full","simulated":false,"location":"0000:03:00.0","base":"E000","switch":"00FF","test":"loopback","key":"1","steps":2400,"duration":1,"ended_by":"complete","verdict":"pass","failing_steps":[],"failing_steps_total":0,"failing_pins":[]}\n'
} | gzip >"$fleet/st-02/old/record.jsonl-20261204.gz"

"$bin/vantrok-ship" --init --db "$PG_URL" >/dev/null || { echo "FAIL: --init"; exit 1; }
"$bin/vantrok-ship" --db "$PG_URL" "$fleet" 2>"$work/err"
status=$?
[ "$status" = 1 ] || fail "shipping the fleet (three lines rejected): status $status: $(cat "$work/err")"

# The same options over the files and over the database: the same bytes out.
compare() { # WHAT OPTION...
    local what=$1
    shift
    "$bin/vantrok-report" "$@" "$fleet" >"$work/files.out" 2>&1
    local from_files=$?
    "$bin/vantrok-report" "$@" --db "$PG_URL" >"$work/db.out" 2>&1
    local from_db=$?
    [ "$from_files" = "$from_db" ] || fail "$what: status $from_files from the files, $from_db from the database"
    cmp -s "$work/files.out" "$work/db.out" ||
        { fail "$what: the database's output differs from the files':"; diff "$work/files.out" "$work/db.out" | head -n 10 | cut -c1-300 | sed 's/^/    /'; }
}
compare "the summary"
compare "--json" --json
compare "--json --strict" --json --strict
compare "a day" --json --since 2026-12-02 --until 2026-12-02
compare "a time and two stations" --json --since 2026-12-02T12:00:00+01:00 --station st-03 --station st-01
compare "serials" --since 2026-12-01 --serial A1 --serial TV00000007 --serial A4
compare "the page" -o -
"$bin/vantrok-report" --json "$fleet" >"$work/report.json"
grep -q '"unreadable_lines":2,' "$work/report.json" || fail "the fleet does not hold the two unreadable lines it should"
# The views see the table alone: the line the report reads but the table refused (its run_id is no
# UUID) is left out of the report they are held to.
cp -r "$fleet" "$work/stored"
sed -i '/not-a-uuid/d' "$work/stored/st-01/record.jsonl"
"$bin/vantrok-report" --json "$work/stored" >"$work/report.json"

# --db and files together, and a database that is not there: status 2, no password said.
"$bin/vantrok-report" --db "$PG_URL" "$fleet" >/dev/null 2>"$work/err"
[ $? = 2 ] && grep -q 'name no file with it' "$work/err" || fail "--db with a file: $(cat "$work/err")"
"$bin/vantrok-report" --db "postgresql://qc:hunter2@/none?host=$work" >/dev/null 2>"$work/err"
status=$?
[ "$status" = 2 ] || fail "--db of a server that is not there: status $status"
grep -q '^vantrok-report: the database: ' "$work/err" || fail "--db of a server that is not there: $(cat "$work/err")"
if grep -q hunter2 "$work/err"; then fail "--db: the password in a message"; fi

# The views against the report's figures.
pg_sql postgres "SELECT json_agg(v) FROM vantrok.station_yield v" >"$work/stations.json"
pg_sql postgres "SELECT json_agg(v) FROM vantrok.station_day_yield v" >"$work/station_days.json"
pg_sql postgres "SELECT json_agg(v) FROM vantrok.day_yield v" >"$work/days.json"
python3 - "$work" <<'PY' || fail "the views' figures differ from the report's"
import json, sys
work = sys.argv[1]
report = json.load(open(work + "/report.json"))
def close(a, b):
    return (a is None and b is None) or (a is not None and b is not None and abs(a - b) < 1e-9)
bad = []
stations = {r["station"]: r for r in json.load(open(work + "/stations.json"))}
if sorted(stations) != sorted(report["stations"]):
    bad.append("stations %s, not %s" % (sorted(stations), sorted(report["stations"])))
for name, want in report["stations"].items():
    got = stations.get(name, {})
    for key, value in want.items():
        if not close(float(value) if value is not None else None, float(got[key]) if got.get(key) is not None else None):
            bad.append("%s %s: view %s, report %s" % (name, key, got.get(key), value))
days = {r["day"]: r for r in json.load(open(work + "/days.json")) if r["runs"] or r["incomplete"]}
for day, want in report["days"].items():
    got = days.pop(day, {})
    for key in ("runs", "passed", "incomplete"):
        if got.get(key) != want[key]:
            bad.append("day %s %s: view %s, report %s" % (day, key, got.get(key), want[key]))
bad += ["day %s only in the view" % d for d in days]
pairs = {(r["station"], r["day"]): r for r in json.load(open(work + "/station_days.json"))}
for want in report["station_days"]:
    got = pairs.get((want["station"], want["day"]), {})
    for key in ("runs", "passed", "incomplete"):
        if got.get(key) != want[key]:
            bad.append("%s %s %s: view %s, report %s" % (want["station"], want["day"], key, got.get(key), want[key]))
# Each unit is new on one day per station: the days' new units add up to the station's units.
for name, want in report["stations"].items():
    new = sum(r["new_units"] for (s, _), r in pairs.items() if s == name)
    if new != want["units"]:
        bad.append("%s: new units over the days %d, units %d" % (name, new, want["units"]))
for b in bad[:20]:
    print("    " + b)
sys.exit(1 if bad else 0)
PY

echo "report from the database: $failures failed"
[ "$failures" -eq 0 ]
