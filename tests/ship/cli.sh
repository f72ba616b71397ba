#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# vantrok-ship's command line and its dealings with the server: bad usage (status 2 and the usage
# line), --init twice, a database without the tables or not in UTF-8, --status's figures, a server
# down at start (retried, then status 2), a server back (said so, all shipped), SIGTERM while it
# waits, and no password of the connection string in any message.
# Usage: cli.sh BIN_DIR
. "$(dirname "$0")/lib.sh"
ship=$1/vantrok-ship
# expect STATUS WHAT -- COMMAND...: its status; stdout in $work/out, stderr in $work/err.
expect() {
    local want=$1 what=$2
    shift 3
    timeout 60 "$@" >"$work/out" 2>"$work/err"
    local got=$?
    [ "$got" = "$want" ] || fail "$what: status $got, not $want (stderr: $(head -c 400 "$work/err"))"
}
err_has() { grep -q -- "$2" "$work/err" || fail "$1: standard error lacks '$2': $(head -c 400 "$work/err")"; }

python3 "$here/records.py" write "$work/rec" 1 5
rec=$work/rec/st-01.jsonl
down="postgresql:///postgres?host=$work/nowhere&user=postgres"
mkdir "$work/nowhere"

# ---- usage -------------------------------------------------------------------------------------------
while IFS='|' read -r what says args; do
    read -ra argv <<<"$args"
    expect 2 "$what" -- "$ship" "${argv[@]}"
    err_has "$what" "^vantrok-ship: $says"
    grep -q '^usage: vantrok-ship' "$work/err" || fail "$what: no usage line"
done <<EOF_CASES
an unknown option|unknown option '--bogus'|--bogus $rec
an option given twice|option '--db' given twice|--db a --db b $rec
a value missing|option '--db' needs a value|$rec --db
a value to an option that takes none|option '--follow' takes no value|--follow=yes $rec
an unknown short option|unknown option '-x'|-x $rec
no file|no record file or folder named|--db x
standard input|standard input cannot be shipped|-
a batch of none|--batch '0' is not 1 to 1000000 lines|--batch 0 $rec
a retry not a number|--retry '1m' is not 0 to 86400 seconds|--retry 1m $rec
--init with two arguments|--init ships nothing|--init $rec $rec
--init with --db and an argument|--init ships nothing|--init --db x $rec
--init with --follow|--init takes only --db and --retry|--init --follow
--status with --db|--status reads the files and their positions alone|--status --db x $rec
--follow with --retry|--follow waits for the server as long as it takes|--follow --retry 5 $rec
--init and --status|--init and --status do not go together|--init --status
EOF_CASES
expect 2 "a file that is not there" -- "$ship" --db "$PG_URL" "$work/none.jsonl"
err_has "a file that is not there" "^vantrok-ship: $work/none.jsonl: No such file or directory"
expect 0 "--help" -- "$ship" --help
grep -q -- '--follow' "$work/out" || fail "--help lacks --follow"
expect 0 "--version" -- "$ship" --version
grep -qx 'vantrok-ship [0-9.]*' "$work/out" || fail "--version: $(cat "$work/out")"

# ---- the tables ------------------------------------------------------------------------------------------
expect 2 "shipping before --init" -- "$ship" --db "$PG_URL" "$rec"
err_has "shipping before --init" "vantrok-ship --init makes them"
expect 0 "--init" -- "$ship" --init --db "$PG_URL"
grep -qx 'created table vantrok.runs' "$work/out" || fail "--init did not say it created vantrok.runs: $(cat "$work/out")"
expect 0 "--init again" -- "$ship" --init "$PG_URL" # the database as its one argument, as --db gives it
grep -q 'nothing changed' "$work/out" || fail "--init again did not say nothing changed: $(cat "$work/out")"
pg_sql postgres "CREATE DATABASE latin TEMPLATE template0 ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C'"
expect 2 "--init in a LATIN1 database" -- "$ship" --init --db "$(pg_url latin)"
err_has "--init in a LATIN1 database" "encoding is LATIN1, not UTF8"

# ---- --status ----------------------------------------------------------------------------------------
expect 0 "the first lines" -- "$ship" --db "$PG_URL" "$rec"
python3 "$here/records.py" write "$work/rec" 1 3 5
bytes=$(tail -n 3 "$rec" | wc -c)
printf '{"event":' >>"$rec"
expect 0 "--status" -- "$ship" --status "$rec"
grep -qx "$rec: 3 lines ($bytes bytes) to send, and 9 bytes of a line not ended yet" "$work/out" ||
    fail "--status per file: $(cat "$work/out")"
grep -qx "in all: 3 lines ($bytes bytes) to send" "$work/out" || fail "--status in all: $(cat "$work/out")"

# ---- the server down ---------------------------------------------------------------------------------
expect 2 "a server down at start" -- "$ship" --db "$down" --retry 2 "$rec"
err_has "a server down at start" "^vantrok-ship: server unreachable: .*, retrying$"
err_has "a server down at start" "^vantrok-ship: server unreachable for 2 s: giving up$"
[ "$(grep -c 'retrying' "$work/err")" = 1 ] || fail "a server down at start: 'retrying' said more than once"
expect 2 "--init with the server down" -- "$ship" --init --db "$down" --retry 1
err_has "--init with the server down" "giving up"
# Back while the shipper waits: said so, and everything shipped.
pg_stop
"$ship" --db "$PG_URL" --retry 60 "$rec" >"$work/out" 2>"$work/err" &
shipper=$!
sleep 1.2
pg_start
wait "$shipper"
status=$?
[ "$status" = 0 ] || fail "a server back: status $status: $(cat "$work/err")"
err_has "a server back" "server unreachable: "
err_has "a server back" "^vantrok-ship: server back$"
[ "$(pg_sql postgres "SELECT count(*) FROM vantrok.runs")" = 8 ] || fail "a server back: not all 8 lines stored"
# SIGTERM while it waits for the server: it ends at once, with 143.
"$ship" --follow --db "$down" "$rec" 2>"$work/err" &
shipper=$!
for i in $(seq 100); do grep -q retrying "$work/err" && break; sleep 0.1; done
kill -TERM "$shipper"
wait "$shipper"
status=$?
[ "$status" = 143 ] || fail "SIGTERM while waiting for the server: status $status"

# ---- passwords ---------------------------------------------------------------------------------------
while IFS='|' read -r what conninfo; do
    expect 2 "$what" -- "$ship" --init --retry 0 --db "$conninfo"
    if grep -qE 'hunter2|hun%74er2|s3cr|pa%ZZss' "$work/err"; then fail "$what: a password in a message: $(cat "$work/err")"; fi
    [ -s "$work/err" ] || fail "$what: no message"
done <<EOF_CASES
a URL's password|postgresql://postgres:hun%74er2@/postgres?host=$work/nowhere
a query's password|postgresql:///postgres?host=$work/nowhere&password=hunter2
key=value words|host=$work/nowhere password='s3cr et' dbname=postgres
a URL libpq cannot read|postgresql://u:pa%ZZss@/db?host=$work/nowhere
EOF_CASES

echo "command line and server: $failures failed"
[ "$failures" -eq 0 ]
