#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Record files as logrotate turns them: renamed to .1 while shipped (and appended to by the writer
# that still held it), a new file begun, the .1 moved to .2 and compressed; a rotated file read to
# its end before the new one; a new file that gets a deleted one's inode. Every line once. A
# compressed copy cut short shipped to the cut and said (status 2), the rest once it is whole;
# bytes after its gzip data said; a FIFO with a copy's name never opened.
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

# ---- a compressed copy cut short, then whole; bytes after its gzip data; a FIFO among the copies ----
odd=$work/odd
records write "$work/copy" 1 200 2000
gzip -9n <"$work/copy/st-01.jsonl" >"$work/whole.gz"
half=$(($(stat -c %s "$work/whole.gz") / 2))
records write "$odd" 1 10 2300
head -c "$half" "$work/whole.gz" >"$odd/st-01.jsonl.1.gz" # logrotate still compressing it, or a full disk
mkfifo "$odd/st-01.jsonl.2"                                # named like a copy: never opened
timeout 60 "$ship" --db "$PG_URL" "$odd/st-01.jsonl" 2>"$work/err"
status=$?
[ "$status" = 2 ] || fail "a cut copy: status $status, not 2: $(cat "$work/err")"
grep -Eq "st-01.jsonl.1.gz: the gzip data ends short at byte [0-9]+ \(the file is cut\)$" "$work/err" ||
    fail "a cut copy: not said: $(cat "$work/err")"
grep -q "st-01.jsonl.2: a FIFO named like a record: not opened$" "$work/err" || fail "a FIFO copy: not said: $(cat "$work/err")"
before_cut=$(rows "file LIKE '%odd/st-01.jsonl.1.gz'")
[ "$before_cut" -gt 0 ] && [ "$before_cut" -lt 200 ] || fail "a cut copy: $before_cut of its lines stored, not those before the cut"
[ "$(rows "file LIKE '%odd/st-01.jsonl'")" = 10 ] || fail "the file after a cut copy: not shipped"
tail -c +$((half + 1)) "$work/whole.gz" >>"$odd/st-01.jsonl.1.gz" # whole now
timeout 60 "$ship" --db "$PG_URL" "$odd/st-01.jsonl" 2>"$work/err" ||
    fail "the copy made whole: status $?: $(cat "$work/err")"
[ "$(rows "file LIKE '%odd/st-01.jsonl.1.gz'")" = 200 ] || fail "the copy made whole: $(rows "file LIKE '%odd/st-01.jsonl.1.gz'") of 200 lines"
printf '{"appended":1}\n' >>"$odd/st-01.jsonl.1.gz" # a line written to the compressed copy
timeout 60 "$ship" --db "$PG_URL" "$odd/st-01.jsonl" 2>"$work/err"
status=$?
[ "$status" = 2 ] || fail "bytes after the gzip data: status $status, not 2: $(cat "$work/err")"
grep -q "st-01.jsonl.1.gz: 15 bytes of plain text after the gzip data" "$work/err" ||
    fail "bytes after the gzip data: not said: $(cat "$work/err")"
timeout 60 "$ship" --db "$PG_URL" "$odd/st-01.jsonl.2" 2>"$work/err"
status=$?
[ "$status" = 2 ] && grep -q "neither a record file nor a folder" "$work/err" || fail "a FIFO argument: status $status: $(cat "$work/err")"
records ids "$work/copy/st-01.jsonl" "$odd/st-01.jsonl" | sort >"$work/want"
pg_sql postgres "SELECT run_id FROM vantrok.runs WHERE file LIKE '%odd/%' ORDER BY 1" >"$work/got"
cmp -s "$work/want" "$work/got" || fail "a cut copy and its end: not every line once"

# The same while --follow ships: the cut said once, not read again until the copy changes, then
# its end shipped.
follow=$work/follow
records write "$work/copy2" 1 200 3000
gzip -9n <"$work/copy2/st-01.jsonl" >"$work/whole2.gz"
half=$(($(stat -c %s "$work/whole2.gz") / 2))
records write "$follow" 1 10 3300
head -c "$half" "$work/whole2.gz" >"$follow/st-01.jsonl.1.gz"
base=$(rows)
"$ship" --follow --db "$PG_URL" "$follow/st-01.jsonl" 2>"$work/follow.err" &
follower=$!
wait_rows $((base + 11)) "--follow: the lines before the cut"
sleep 1 # some passes over the cut copy
tail -c +$((half + 1)) "$work/whole2.gz" >>"$follow/st-01.jsonl.1.gz"
wait_rows $((base + 210)) "--follow: the copy made whole"
kill -TERM "$follower"
wait "$follower"
[ "$(grep -c 'the gzip data ends short' "$work/follow.err")" = 1 ] || fail "--follow: the cut not said once: $(cat "$work/follow.err")"

echo "rotation: $failures failed"
[ "$failures" -eq 0 ]
