#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Every line once: 10,000 lines of 10 stations appended while vantrok-ship --follow ships them, the
# shipper killed (SIGKILL) at 100 random moments and started again, the server stopped and started
# three times. The table holds exactly the run ids of the files' lines: none lost, none twice.
# Usage: exactly_once.sh BIN_DIR
. "$(dirname "$0")/lib.sh"
ship=$1/vantrok-ship

"$ship" --init --db "$PG_URL" >/dev/null || { echo "FAIL: --init"; exit 1; }
mkdir "$work/rec"
python3 "$here/records.py" append "$work/rec" 10 1000 12 &
writer=$!
RANDOM=4242
for round in $(seq 1 100); do
    "$ship" --follow --batch 37 --db "$PG_URL" "$work/rec" 2>>"$work/log" &
    shipper=$!
    sleep "$(printf '0.%03d' $((RANDOM % 230 + 20)))"
    kill -KILL "$shipper"
    wait "$shipper" 2>/dev/null
    if [ $((round % 25)) -eq 0 ] && [ "$round" -lt 100 ]; then
        pg_stop || fail "the server did not stop"
        # A shipper that finds the server down: it waits, and is killed while it waits.
        "$ship" --follow --db "$PG_URL" "$work/rec" 2>>"$work/log" &
        shipper=$!
        sleep 0.3
        kill -KILL "$shipper"
        wait "$shipper" 2>/dev/null
        pg_start || fail "the server did not start again"
    fi
done
wait "$writer" || fail "the writer failed"
grep -q "server unreachable" "$work/log" || fail "no shipper said the server was unreachable"

# The rest, once: every line sent, the status 0.
"$ship" --db "$PG_URL" --retry 30 "$work/rec" 2>"$work/err"
status=$?
[ "$status" = 0 ] || fail "the last shipper ended $status: $(cat "$work/err")"

python3 "$here/records.py" ids "$work"/rec/*.jsonl | sort >"$work/want"
pg_sql postgres "SELECT run_id FROM vantrok.runs ORDER BY 1" >"$work/got"
[ "$(wc -l <"$work/want")" = 10000 ] || fail "the files hold $(wc -l <"$work/want") lines, not 10000"
[ "$(sort -u "$work/want" | wc -l)" = 10000 ] || fail "the files' run ids are not all different"
cmp -s "$work/want" "$work/got" ||
    fail "the table's run ids differ from the files': $(comm -23 "$work/want" "$work/got" | wc -l) lost, $(comm -13 "$work/want" "$work/got" | wc -l) not in the files"
# Each stored line is its file's line, byte for byte, at its line number.
mismatched=$(pg_sql postgres "SELECT file || ' ' || line_number || ' ' || md5(line_text) FROM vantrok.runs" |
    python3 -c '
import hashlib, sys
lines = {}
bad = 0
for row in sys.stdin:
    file, number, digest = row.split()
    if file not in lines:
        lines[file] = open(file, "rb").read().split(b"\n")
    if hashlib.md5(lines[file][int(number) - 1]).hexdigest() != digest:
        bad += 1
print(bad)')
[ "$mismatched" = 0 ] || fail "$mismatched stored lines differ from their file's line at their number"
[ "$(pg_sql postgres "SELECT count(*) FROM vantrok.rejected")" = 0 ] || fail "lines were rejected"
[ "$failures" -eq 0 ] || { echo "the shippers said:"; sed 's/^/    /' "$work/log"; }
echo "exactly once under 100 kills and 3 server restarts: $failures failed"
[ "$failures" -eq 0 ]
