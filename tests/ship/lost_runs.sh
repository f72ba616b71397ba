#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# vantrok-ship writes the lost runs of the journals beside its records before it ships them: a run
# of the simulator killed with SIGKILL becomes its lost line in its record, found in a folder at
# any depth, once however often the shipper starts; a run still going and another station's runs
# are left until their own time (--station); a shipper that may not write the record says so and
# ships what is there. Every line of the record is validated against the schema.
# Usage: lost_runs.sh BIN_DIR SCHEMA VALIDATOR
. "$(dirname "$0")/lib.sh"
ship=$1/vantrok-ship
sim=$1/vantrok-sim
schema=$2
validator=$3

"$ship" --init --db "$PG_URL" >/dev/null || fail "--init"
mkdir -p "$work/rec/line-3"
record=$work/rec/line-3/station.jsonl
station=$(hostname)

long_run() { # SERIAL STATION: a long unattended run in the background, $! its pid
    VANTROK_SIM= "$sim" --loopback --duration 512 --serial "$1" --station "$2" --record "$record" \
        </dev/null >/dev/null 2>&1 &
}
wait_for_entry() {
    for _ in $(seq 400); do
        grep -lq "\"serial\":\"$1\"" "$record.journal"/*.json 2>/dev/null && return 0
        sleep 0.05
    done
    fail "the run of $1 kept no entry"
}
lines_of() { grep -c "\"serial\":\"$1\"" "$record"; true; }
entries() { ls "$record.journal" | wc -l; }
# Whether vantrok-report (whose check the shipper makes first) takes a lost line as a record line.
long_run DEAD "$station"
dead=$!
long_run LIVE "$station"
live=$!
long_run OTHER qc-2
other=$!
for serial in DEAD LIVE OTHER; do wait_for_entry $serial; done
kill -KILL "$dead" "$other"
wait "$dead" "$other" 2>/dev/null

for round in 1 2; do
    "$ship" --db "$PG_URL" "$work/rec" 2>"$work/err.$round"
    echo $? >"$work/status.$round"
done
same "DEAD's lines in the record" 1 "$(lines_of DEAD)"
same "LIVE's and OTHER's lines" "0 0" "$(lines_of LIVE) $(lines_of OTHER)"
same "the entries left (LIVE's, OTHER's)" 2 "$(entries)"
grep -q "serial DEAD, started .* never ended (its process is gone): written as lost" "$work/err.1" ||
    fail "the first shipper did not say DEAD was lost: $(cat "$work/err.1")"
grep -q "written as lost" "$work/err.2" && fail "the second shipper wrote a lost run again: $(cat "$work/err.2")"
dead_id=$(grep '"serial":"DEAD"' "$record" | python3 -c 'import json,sys; print(json.load(sys.stdin)["run_id"])')
# The lost line is a run like any other to the report, and so to the shipper.
same "the status" "0 0" "$(cat "$work/status.1") $(cat "$work/status.2")"
same "DEAD's row" "lost" "$(pg_sql postgres "SELECT ended_by FROM vantrok.runs WHERE run_id = '$dead_id'")"

# The other station's turn, by name; then the live run ends on its own and leaves its own line.
"$ship" --station qc-2 --db "$PG_URL" "$record" 2>"$work/err.3"
same "OTHER's line" "qc-2 lost" "$(grep '"serial":"OTHER"' "$record" | python3 -c 'import json,sys; j=json.load(sys.stdin); print(j["host"], j["ended_by"])')"
kill -TERM "$live"
wait "$live"
same "LIVE's own line" 1 "$(lines_of LIVE)"
same "the entries left" 0 "$(entries)"

# A shipper that may read the record but not write it: said, shipped all the same, the entry kept.
if [ "$(id -u)" -eq 0 ]; then
    long_run KEPT "$station"
    kept=$!
    wait_for_entry KEPT
    kill -KILL "$kept"
    wait "$kept" 2>/dev/null
    chmod 755 "$work"
    mkdir -m 777 "$work/state"
    # A copy of the binary in the work folder: the build tree may be where nobody cannot reach.
    cp "$ship" "$work/vantrok-ship"
    (cd / && runuser -u nobody -- "$work/vantrok-ship" --station "$station" --state "$work/state" --db "$PG_URL" \
        "$record") 2>"$work/err.4"
    grep -q "record file $record: cannot open it for writing: Permission denied: the lost runs stay in the journal" \
        "$work/err.4" || fail "the shipper that may not write did not say so: $(cat "$work/err.4")"
    same "KEPT's lines" 0 "$(lines_of KEPT)"
    same "KEPT's entry" 1 "$(entries)"
    "$ship" --db "$PG_URL" "$record" 2>/dev/null
    same "KEPT's lines, by a shipper that may" 1 "$(lines_of KEPT)"
fi
python3 "$validator" "$schema" "$record" >"$work/valid" 2>&1 || fail "the record does not validate: $(cat "$work/valid")"
echo "lost runs written by the shipper: $failures failed"
[ "$failures" -eq 0 ]
