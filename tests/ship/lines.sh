#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# What becomes of each kind of line: a row with its typed columns and its exact text; a line of
# 1.2.0 or 1.3.0 without a run_id gets the id derived from its bytes, the same in two databases
# and by two shippers, and the same as PostgreSQL's own uuid_generate_v5 computes; a line that
# cannot be used is stored in vantrok.rejected with its file, line number and why (status 1); a
# line not ended yet waits.
# Usage: lines.sh BIN_DIR
. "$(dirname "$0")/lib.sh"
ship=$1/vantrok-ship

for db in one two; do
    pg_createdb "$db"
    "$ship" --init --db "$(pg_url "$db")" >/dev/null || fail "--init of $db"
done
pg_sql one 'CREATE EXTENSION "uuid-ossp"'

card='"host":"qc-1","program":"vantrok","version":"1.3.0","edition":"full","simulated":false,"serial":null,"operator":null,"fixture":null,"bios_function":"B102","bios_status":"86","location":null'
test13='"event":"test","started":"2026-12-24T08:00:00.000+01:00","ended":"2026-12-24T07:00:03.500Z","host":"qc-1","program":"vantrok-sim","version":"1.3.0","edition":"full","simulated":true,"serial":"SN7","operator":"ann","fixture":"FX-2","location":"0000:01:00.0","base":"E000","switch":"0000","test":"output","key":"2","steps":48,"duration":64,"ended_by":"esc","verdict":"operator"'
test12='"event":"test","started":"2026-12-20T10:00:00.000Z","ended":"2026-12-20T10:00:02.500Z","host":"qc-0","program":"vantrok","version":"1.2.0","edition":"full","simulated":false,"location":"0000:03:00.0","base":"E000","switch":"00FF","test":"loopback","key":"1","steps":2400,"duration":1,"ended_by":"complete","verdict":"pass","failing_steps":[],"failing_steps_total":0,"failing_pins":[]'
# line number, why it is rejected (empty: it is stored), the line
cases=(
    "1||{\"run_id\":\"017f22e2-79b0-7cc3-98c4-dc0c0c07398f\",$test13}"
    "2||{$test12}"
    "3||{$test13,\"socket\":2}"
    "4||{\"event\":\"card_missing\",\"time\":\"2026-12-24T07:00:50.622Z\",$card}"
    "5|not JSON|not json"
    "6|not a record: not a JSON object|[1,2]"
    "7|\"host\" is not a string|{\"event\":\"card_missing\",\"time\":\"2026-12-24T07:00:50.622Z\",${card/\"qc-1\"/5}}"
    "8|\"run_id\" is not a UUID: \"not-a-uuid\"|{\"run_id\":\"not-a-uuid\",$test13}"
    "9|\"run_id\" is not a string|{\"run_id\":42,$test13}"
    "10|an empty line|"
    "11|a \\u0000 in a string|{$test13,\"message\":\"a\\u0000b\"}"
    "12|the database refused it: value overflows numeric format|{$test13,\"x\":1e-1000000}"
    "13|\"steps\" is not a whole number|{${test13/\"steps\":48/\"steps\":\"many\"}}"
    "14||{\"run_id\":\"017f22e2-79b0-7cc3-98c4-dc0c0c07398f\",$test13}"
)
for c in "${cases[@]}"; do printf '%s\n' "${c#*|*|}"; done >"$work/rec.jsonl"
printf 'caf\xe9\n' >>"$work/rec.jsonl"                       # 15: not UTF-8
printf '{"event":"card_missing","time":"2026-12-24T09:00:00.000Z",%s}' "$card" >>"$work/rec.jsonl" # 16: not ended yet

"$ship" --db "$(pg_url one)" --batch 4 "$work/rec.jsonl" >"$work/out" 2>"$work/err"
same "status with lines rejected" 1 "$?"
grep -q '^vantrok-ship: 10 lines could not be used' "$work/err" || fail "the count on standard error: $(cat "$work/err")"
for c in "${cases[@]}"; do
    IFS='|' read -r number why _ <<<"$c"
    got=$(pg_sql one "SELECT file || '|' || why FROM vantrok.rejected WHERE line_number = $number")
    if [ -z "$why" ]; then
        same "line $number is stored, not rejected" "" "$got"
    else
        [[ $got == "$work/rec.jsonl|$why"* ]] || fail "line $number: rejected as '$got', not '$why'"
    fi
done
same "line 15 is kept as its bytes" "$(printf 'caf\xe9' | od -An -tx1 | tr -d ' \n')" \
    "$(pg_sql one "SELECT encode(line, 'hex') FROM vantrok.rejected WHERE line_number = 15")"
same "rows" 4 "$(pg_sql one "SELECT count(*) FROM vantrok.runs")"
same "the line not ended yet" "1 line (0 bytes) to send|0 lines (0 bytes) to send, and" \
    "1 line (0 bytes) to send|$(sed -n 's/^.*rec.jsonl: //p' <("$ship" --status "$work/rec.jsonl") | cut -d, -f1-2 | cut -c1-30)"
same "the typed columns of line 1" "2026-12-24 07:00:00+00|2026-12-24 07:00:03.5+00|qc-1||SN7|ann|FX-2|vantrok-sim|1.3.0|output|operator|esc|48|2" \
    "$(pg_sql one "SET timezone = 'UTC'; SELECT concat_ws('|', started, ended, host, coalesce(socket, ''), serial, operator, fixture,
                   program, version, test, verdict, ended_by, steps, line->>'key') FROM vantrok.runs WHERE line_number = 1")"
same "a socket number" 2 "$(pg_sql one "SELECT socket FROM vantrok.runs WHERE line_number = 3")"
same "the line's text, byte for byte" "$(sed -n 1p "$work/rec.jsonl" | md5sum | cut -c1-32)" \
    "$(pg_sql one "SELECT md5(line_text || E'\n') FROM vantrok.runs WHERE line_number = 1")"

# The ids of the lines without one: derived as the manual says, as PostgreSQL and Python compute it.
same "derived ids against uuid_generate_v5" 3 "$(pg_sql one "SELECT count(*) FROM vantrok.runs WHERE NOT line ? 'run_id'
    AND run_id = uuid_generate_v5('39656451-33f5-4bd9-a06e-8d0c0254e226', line_text)")"
same "run ids against the files'" "$(sed -n '1,4p' "$work/rec.jsonl" >"$work/good.jsonl"; python3 "$here/records.py" ids "$work/good.jsonl" | sort)" \
    "$(pg_sql one "SELECT run_id FROM vantrok.runs ORDER BY 1")"
# Another shipper, its own state, the other database: the same ids.
mkdir "$work/state"
"$ship" --db "$(pg_url two)" --state "$work/state" "$work/rec.jsonl" 2>/dev/null
same "the second shipper's status" 1 "$?"
same "the ids in two databases" "$(pg_sql one "SELECT run_id FROM vantrok.runs ORDER BY 1")" \
    "$(pg_sql two "SELECT run_id FROM vantrok.runs ORDER BY 1")"
[ -s "$work/state/vantrok-ship.state" ] || fail "--state DIR: no state file in it"

# Sent again (its positions gone): nothing twice, rejected lines neither.
rm "$work/.rec.jsonl.vantrok-ship"
"$ship" --db "$(pg_url one)" "$work/rec.jsonl" 2>/dev/null
same "rows and rejected lines after the same lines were sent again" "4 10" \
    "$(pg_sql one "SELECT (SELECT count(*) FROM vantrok.runs) || ' ' || (SELECT count(*) FROM vantrok.rejected)")"
# The line ended: shipped now, and all is sent.
echo >>"$work/rec.jsonl"
"$ship" --db "$(pg_url one)" "$work/rec.jsonl" 2>/dev/null
same "status once the last line was ended (none rejected this time)" 0 "$?"
same "rows once the last line was ended" 5 "$(pg_sql one "SELECT count(*) FROM vantrok.runs")"

echo "lines: $failures failed"
[ "$failures" -eq 0 ]
