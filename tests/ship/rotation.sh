#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Record files as logrotate turns them: renamed to .1 while shipped (and appended to by the writer
# that still held it), a new file begun, the .1 moved to .2 and compressed; a rotated file read to
# its end before the new one; a new file that gets a deleted one's inode. Every line once.
# Usage: rotation.sh BIN_DIR
. "$(dirname "$0")/lib.sh"
ship=$1/vantrok-ship
rows() { pg_sql postgres "SELECT count(*) FROM vantrok.runs${1:+ WHERE $1}"; }
# Waits (at most a minute) until the table holds N rows.
wait_rows() {
    local i
    for i in $(seq 600); do
        [ "$(rows)" -ge "$1" ] && return 0
        sleep 0.1
    done
    fail "$2: the table holds $(rows) rows, not $1"
}
# The table's run ids against those of FILE...
same_ids() { # WHAT FILE...
    local what=$1
    shift
    records ids "$@" | sort >"$work/want"
    pg_sql postgres "SELECT run_id FROM vantrok.runs ORDER BY 1" >"$work/got"
    cmp -s "$work/want" "$work/got" ||
        fail "$what: $(comm -23 "$work/want" "$work/got" | wc -l) lines lost, $(comm -13 "$work/want" "$work/got" | wc -l) not in the files, of $(wc -l <"$work/want")"
}

"$ship" --init --db "$PG_URL" >/dev/null || { echo "FAIL: --init"; exit 1; }
rec=$work/rec
records write "$rec" 1 300
live=$rec/st-01.jsonl

# ---- rotated while --follow ships it --------------------------------------------------------------
"$ship" --follow --batch 20 --db "$PG_URL" "$live" 2>"$work/follow.err" &
follower=$!
wait_rows 300 "before the rotation"
records write "$rec" 1 100 300        # appended ...
mv "$live" "$live.1"                   # ... and rotated, perhaps before they were read
records write "$work/late" 1 1 1000     # a writer that held the file adds a line after the rename
cat "$work/late/st-01.jsonl" >>"$live.1"
records write "$rec" 1 100 400         # the new file
wait_rows 501 "after the rename"
mv "$live.1" "$live.2" && gzip "$live.2" # logrotate's next round: .1 to .2, compressed
records write "$rec" 1 100 500
wait_rows 601 "after the compression"
kill -TERM "$follower"
wait "$follower"
status=$?
[ "$status" = 143 ] || fail "--follow ended $status on SIGTERM, not 143: $(cat "$work/follow.err")"
same_ids "rotated while followed" "$live.2.gz" "$live"
"$ship" --db "$PG_URL" "$live" 2>"$work/err" || fail "a shipper with nothing to send ended $?: $(cat "$work/err")"
[ "$(rows)" = 601 ] || fail "a shipper with nothing to send stored something: $(rows) rows"
"$ship" --status "$live" >"$work/status"
grep -qx 'in all: 0 lines (0 bytes) to send' "$work/status" || fail "--status after it all was sent: $(cat "$work/status")"

# ---- rotated while no shipper runs: the old file read to its end before the new one -----------------
records write "$rec" 1 100 600
mv "$live" "$live.1"
records write "$rec" 1 100 700
"$ship" --batch 10 --db "$PG_URL" "$live" 2>"$work/err" || fail "after a rotation: status $?: $(cat "$work/err")"
same_ids "rotated between two shippers" "$live.2.gz" "$live.1" "$live"
order=$(pg_sql postgres "SELECT max(shipped) FILTER (WHERE file LIKE '%.jsonl.1') <
                                min(shipped) FILTER (WHERE substr(serial, 5)::int BETWEEN 700 AND 799) FROM vantrok.runs")
[ "$order" = t ] || fail "the new file's lines were shipped before the rotated file's end"

# ---- a new file with a deleted one's inode ---------------------------------------------------------
other=$work/other
records write "$other" 1 50
"$ship" --db "$PG_URL" "$other/st-01.jsonl" 2>"$work/err" || fail "the first file: status $?: $(cat "$work/err")"
# The new file's lines are other runs, and fewer bytes than were shipped of the old one; a file
# system gives a freed inode to the next new file in the folder, mostly.
records write "$work/new" 1 20 900
inode=$(stat -c %i "$other/st-01.jsonl")
rm "$other/st-01.jsonl"
for i in $(seq 50); do
    cp "$work/new/st-01.jsonl" "$other/candidate$i"
    [ "$(stat -c %i "$other/candidate$i")" = "$inode" ] && break
done
mv "$other/candidate$i" "$other/st-01.jsonl"
rm -f "$other"/candidate*
if [ "$(stat -c %i "$other/st-01.jsonl")" != "$inode" ]; then
    # None got it back: the state is pointed at the new file, as if it had.
    sed -i "s/ $inode / $(stat -c %i "$other/st-01.jsonl") /" "$other/.st-01.jsonl.vantrok-ship"
    echo "note: no new file got the inode back; the state was pointed at the new file's"
fi
"$ship" --db "$PG_URL" "$other/st-01.jsonl" 2>"$work/err" || fail "the file on the reused inode: status $?: $(cat "$work/err")"
new_rows=$(rows "substr(serial, 5)::int BETWEEN 900 AND 919")
[ "$new_rows" = 20 ] || fail "the new file on the old inode: $new_rows of its 20 lines stored"

echo "rotation: $failures failed"
[ "$failures" -eq 0 ]
