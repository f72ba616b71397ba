#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# vantrok-report as a QC lead runs it: files, .gz files as logrotate leaves them, folders, standard
# input; the exit statuses and messages of bad usage, missing or unreadable inputs and --strict.
# Usage: cli.sh BIN_DIR
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/harness.sh"
key() { sed -n "s/^$1: //p" "$work/out"; }

. "$(dirname "$0")/../support/record_line.sh"
line() { loopback_line "$@"; } # STATION STARTED SERIAL VERDICT

mkdir -p "$work/fleet/st-01" "$work/fleet/st-02/old"
{
    line st-01 2026-12-22T08:00:00.000Z A1 fail
    line st-01 2026-12-22T09:00:00.000Z A1 pass
} >"$work/fleet/st-01/record.jsonl"
line st-01 2026-12-21T08:00:00.000Z A2 pass | gzip -9n >"$work/fleet/st-01/record.jsonl.2.gz"
line st-02 2026-12-20T08:00:00.000Z A3 pass >"$work/fleet/st-02/old/record.jsonl.1"
line st-02 2026-12-19T08:00:00.000Z A4 fail | gzip >"$work/fleet/st-02/old/record.jsonl-20261219.gz"
echo "not a record" >"$work/fleet/st-02/notes.txt" # not a record file's name: not read

# A folder: every record file under it, plain and compressed, rotated names too.
expect 0 "a folder" -- "$report" "$work/fleet"
[ "$(key files)" = 4 ] || fail "a folder: files $(key files), not 4"
[ "$(key runs)" = 5 ] || fail "a folder: runs $(key runs), not 5"
[ "$(key units)" = 4 ] || fail "a folder: units $(key units), not 4"
[ "$(key report_yield)" = 0.6000 ] || fail "a folder: report_yield $(key report_yield)"
[ "$(key first_pass_yield)" = 0.5000 ] || fail "a folder: first_pass_yield $(key first_pass_yield)"
[ "$(key final_yield)" = 0.7500 ] || fail "a folder: final_yield $(key final_yield)"
[ "$(key unreadable_lines)" = 0 ] || fail "a folder: unreadable_lines $(key unreadable_lines)"
[ "$(key period)" = "2026-12-19 .. 2026-12-22" ] || fail "a folder: period $(key period)"

# Records as the program writes them: two unattended runs of the simulator, one card good, one
# with an input stuck low; the second tested again after the repair.
sim=$1/vantrok-sim
if [ -x "$sim" ]; then
    "$sim" --loopback --serial A1 --station st-sim --record "$work/sim.jsonl" >/dev/null
    VANTROK_SIM=fault=stuck0:PB2.3 "$sim" --loopback --serial A2 --station st-sim --record "$work/sim.jsonl" >/dev/null
    "$sim" --loopback --serial A2 --station st-sim --record "$work/sim.jsonl" >/dev/null
    expect 0 "the simulator's records" -- "$report" --strict "$work/sim.jsonl"
    [ "$(key runs) $(key passed) $(key units) $(key failed_units)" = "3 2 2 1" ] ||
        fail "the simulator's records: runs, passed, units, failed units $(key runs) $(key passed) $(key units) $(key failed_units)"
    [ "$(key first_pass_yield) $(key final_yield) $(key retest_rate)" = "0.5000 1.0000 0.5000" ] ||
        fail "the simulator's records: yields $(key first_pass_yield) $(key final_yield) $(key retest_rate)"
    grep -Eq '^fault (one_missing|stuck_low): 1$' "$work/out" || fail "the simulator's records: the fault not counted"
fi

# Each file once, however it is named: twice, or as a file and in its folder.
expect 0 "a file named twice and in its folder" -- "$report" "$work/fleet/st-01/record.jsonl" "$work/fleet" \
    "$work/fleet/st-01/record.jsonl"
[ "$(key files) $(key runs) $(key units) $(key retest_rate)" = "4 5 4 0.2500" ] ||
    fail "a file named twice: files, runs, units, retest rate $(key files) $(key runs) $(key units) $(key retest_rate)"

# Standard input, compressed or not; a .gz named as a file.
expect 0 "standard input" -- bash -c "cat '$work/fleet/st-01/record.jsonl' | '$report' -"
[ "$(key runs)" = 2 ] || fail "standard input: runs $(key runs)"
expect 0 "gzip on standard input" -- bash -c "gzip -c '$work/fleet/st-01/record.jsonl' | '$report' --json -"
grep -q '"runs":2,' "$work/out" || fail "gzip on standard input: $(cat "$work/out")"
expect 0 "a .gz file" -- "$report" "$work/fleet/st-02/old/record.jsonl-20261219.gz"
[ "$(key runs)" = 1 ] || fail "a .gz file: runs $(key runs)"

# The filters.
expect 0 "--since/--until/--station" -- "$report" --since 2026-12-20 --until 2026-12-21T23:59:59Z --station st-02 "$work/fleet"
[ "$(key runs)" = 1 ] || fail "--since/--until/--station: runs $(key runs), not 1"
expect 0 "--serial" -- "$report" --serial A1 "$work/fleet"
[ "$(key runs)" = 2 ] && [ "$(key retest_rate)" = 1.0000 ] || fail "--serial: runs $(key runs), retest_rate $(key retest_rate)"

# Lines that cannot be used: said with file and line; --strict makes them status 1.
cp -r "$work/fleet" "$work/bad"
{ echo '{"event":"test","version":"9.0.0","host":"x"}'; printf '{"event":"test","star'; } >>"$work/bad/st-01/record.jsonl"
expect 0 "unreadable lines" -- "$report" "$work/bad"
[ "$(key unreadable_lines)" = 2 ] || fail "unreadable lines: $(key unreadable_lines), not 2"
grep -q "^unreadable: $work/bad/st-01/record.jsonl:3: version \"9.0.0\" is not known" "$work/out" ||
    fail "unreadable lines: line 3 not named: $(grep unreadable "$work/out")"
grep -q "^unreadable: $work/bad/st-01/record.jsonl:4: not JSON" "$work/out" || fail "unreadable lines: the cut line 4 not named"
expect 1 "--strict" -- "$report" --strict "$work/bad"
expect 0 "--strict, every line readable" -- "$report" --strict "$work/fleet"
expect 1 "--strict with -o" -- "$report" --strict -o "$work/bad.html" "$work/bad"
grep -q "2 lines could not be used" "$work/err" || fail "-o with unreadable lines: no word on stderr"
grep -q 'record.jsonl</td><td>3</td>' "$work/bad.html" || fail "the page does not list the unreadable line 3"

# Lines longer than a read block are read whole; one longer than 16 MiB is counted, not held.
python3 - "$work/long.jsonl" <<'PY'
import sys
line = '{"event":"card_missing","time":"2026-12-24T08:00:00.000Z","host":"%s","program":"vantrok","version":"1.2.0","edition":"full","simulated":false,"bios_function":"B102","bios_status":"86","location":null}\n'
with open(sys.argv[1], "w") as f:
    f.write(line % ("s" * (3 << 20)))
    f.write('{"event":"test","message":"%s"}\n' % ("x" * (17 << 20)))
    f.write(line % "st-09")
PY
expect 0 "long lines" -- "$report" "$work/long.jsonl"
[ "$(key card_missing)" = 2 ] && [ "$(key unreadable_lines)" = 1 ] ||
    fail "long lines: card_missing $(key card_missing), unreadable $(key unreadable_lines)"
grep -q "^unreadable: $work/long.jsonl:2: a line longer than 16 MiB$" "$work/out" || fail "long lines: the long one not named"

# -o writes the page whole, with a new file's mode; JSON beside it.
expect 0 "-o and --json" -- "$report" -o "$work/page.html" --json "$work/fleet"
[ "$(stat -c %a "$work/page.html")" = "$(printf '%o' $((0666 & ~0$(umask) & 0644)))" ] || fail "-o: mode $(stat -c %a "$work/page.html")"
grep -q '^<!DOCTYPE html>' "$work/page.html" && grep -q '</html>$' "$work/page.html" || fail "-o: not a whole page"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["runs"]==5 and d["stations"]["st-01"]["runs"]==3, d' "$work/out" ||
    fail "--json: not the figures"
grep -q 'page.html.' <<<"$(ls "$work")" && fail "-o left a temporary file"

# Bad usage and inputs that cannot be read: status 2, a message; usage errors with the usage line.
usage_case() { # WHAT ARGS...
    local what=$1
    shift
    expect 2 "$what" -- "$report" "$@"
    grep -q '^usage: vantrok-report' "$work/err" || fail "$what: no usage line: $(cat "$work/err")"
    [ -s "$work/out" ] && fail "$what: wrote on standard output"
}
usage_case "no input"
usage_case "an unknown option" --bogus "$work/fleet"
usage_case "a bad day" --since 2026-13-01 "$work/fleet"
usage_case "--since after --until" --since 2026-12-22 --until 2026-12-21 "$work/fleet"
usage_case "a missing value" "$work/fleet" --station
# The option named as typed, not the argument getopt_long moved before it.
grep -q "^vantrok-report: option '--station' needs a value$" "$work/err" || fail "a missing value: $(head -1 "$work/err")"
usage_case "a value to an option that takes none" --json=yes "$work/fleet"
grep -q "^vantrok-report: option '--json' takes no value$" "$work/err" || fail "--json=yes: $(head -1 "$work/err")"
usage_case "an unknown option after a file" "$work/fleet" --bogus=1
grep -q "^vantrok-report: unknown option '--bogus'$" "$work/err" || fail "--bogus=1: $(head -1 "$work/err")"
usage_case "stdin twice" - -
expect 2 "a missing file" -- "$report" "$work/none.jsonl"
grep -q "^vantrok-report: $work/none.jsonl: No such file or directory$" "$work/err" || fail "a missing file: $(cat "$work/err")"
expect 2 "an output that cannot be written" -- "$report" -o "$work/no/such/page.html" "$work/fleet"
grep -q "page.html: No such file or directory" "$work/err" || fail "an unwritable output: $(cat "$work/err")"

expect 0 "--help" -- "$report" --help
grep -q '^usage: vantrok-report' "$work/out" || fail "--help: no usage line"
expect 0 "--version" -- "$report" --version
grep -Eq '^vantrok-report [0-9]+\.[0-9]+\.[0-9]+$' "$work/out" || fail "--version: $(cat "$work/out")"

# ---- Files that are not whole, and names that are not files -----------------------------------------
# Each is reported as an unreadable line is (file, where, why; status 1 with --strict); what was
# read before it counts. Each case: the folder's name, the runs counted, the summary's report.
mkdir -p "$work/odd"
{ line st-05 2026-12-22T08:00:00.000Z B1 pass; line st-05 2026-12-22T09:00:00.000Z B2 pass; } >"$work/two.jsonl"
make_odd() { # CASE: the folder $work/odd/CASE with one odd record file in it
    local dir=$work/odd/$1
    mkdir -p "$dir"
    case $1 in
    cut) gzip -c "$work/two.jsonl" | head -c -12 >"$dir/record.jsonl.gz" ;;
    cut-inside) gzip -c "$work/two.jsonl" | head -c 40 >"$dir/record.jsonl.gz" ;;
    trailing) { gzip -c "$work/two.jsonl"; printf 'GARBAGE'; } >"$dir/record.jsonl.gz" ;;
    plain-after) { gzip -c "$work/two.jsonl"; line st-05 2026-12-22T10:00:00.000Z B3 pass; } >"$dir/record.jsonl.gz" ;;
    members) { head -1 "$work/two.jsonl" | gzip -c; tail -1 "$work/two.jsonl" | gzip -c; } >"$dir/record.jsonl.gz" ;;
    linked-folder) cp "$work/two.jsonl" "$dir/record.jsonl" && ln -s "$work/fleet" "$dir/more" ;;
    dangling) cp "$work/two.jsonl" "$dir/record.jsonl" && ln -s "$work/nothing.jsonl" "$dir/gone.jsonl" ;;
    fifo) cp "$work/two.jsonl" "$dir/record.jsonl" && mkfifo "$dir/record.jsonl.1" ;;
    esac
}
odd_case() { # CASE RUNS UNREADABLE-PATTERN ('' for none)
    make_odd "$1"
    expect 0 "$1" -- timeout 60 "$report" "$work/odd/$1"
    [ "$(key runs)" = "$2" ] || fail "$1: runs $(key runs), not $2"
    if [ -n "$3" ]; then
        [ "$(key unreadable_lines)" = 1 ] || fail "$1: unreadable_lines $(key unreadable_lines), not 1"
        grep -Eq "^unreadable: $work/odd/$1/$3" "$work/out" || fail "$1: not reported as /$3/: $(grep '^unreadable' "$work/out")"
        expect 1 "$1 --strict" -- timeout 60 "$report" --strict "$work/odd/$1"
    else
        [ "$(key unreadable_lines)" = 0 ] || fail "$1: $(grep '^unreadable' "$work/out")"
    fi
}
odd_case cut 1 'record.jsonl.gz:2: the gzip data ends short at byte [0-9]+ \(the file is cut\)'
odd_case cut-inside 0 'record.jsonl.gz:1: the gzip data ends short'
odd_case trailing 2 'record.jsonl.gz: byte [0-9]+: 7 bytes after the gzip data, not read$'
odd_case plain-after 2 'record.jsonl.gz: byte [0-9]+: [0-9]+ bytes of plain text after the gzip data'
odd_case members 2 ''
odd_case linked-folder 2 'more: a symbolic link to a folder: not followed$'
odd_case dangling 2 'gone.jsonl: a symbolic link to nothing: not read$'
odd_case fifo 2 'record.jsonl.1: a FIFO named like a record: not opened$'
mkfifo "$work/named.fifo"
expect 2 "a FIFO named as an argument" -- timeout 60 "$report" "$work/named.fifo"
grep -q "named.fifo: neither a record file nor a folder" "$work/err" || fail "a FIFO argument: $(cat "$work/err")"

# ---- Outputs that would take an input's place, or a device's: refused before anything is read ---------
cp -r "$work/fleet" "$work/kept"
sum_of() { find "$work/kept" "$work/two.jsonl" -type f -exec md5sum {} + | sort; }
ln -s "$work/two.jsonl" "$work/link-to-input.html"
ln -s /dev/null "$work/link-to-null.html"
ln -s "$work/none.html" "$work/link-to-nothing.html"
before=$(sum_of)
refused() { # WHAT MESSAGE-PATTERN ARGS...
    local what=$1 pattern=$2
    shift 2
    expect 2 "$what" -- "$report" "$@"
    grep -Eq -- "$pattern.*; nothing was written$" "$work/err" || fail "$what: $(cat "$work/err")"
    [ "$(sum_of)" = "$before" ] || fail "$what: an input changed"
}
refused "-o an input" "-o '$work/two.jsonl': is the input '$work/two.jsonl'" -o "$work/two.jsonl" "$work/two.jsonl"
refused "-o a file of a folder input" "is the input '$work/kept/st-01/record.jsonl'" -o "$work/kept/st-01/record.jsonl" "$work/kept"
refused "-o a new name a folder input would read" "the folder '$work/kept' is an input, and it would read this file" \
    -o "$work/kept/st-01/new.jsonl" "$work/kept"
refused "--csv an input" "--csv '$work/two.jsonl': is the input" --csv "$work/two.jsonl" "$work/two.jsonl"
refused "--junit a link to an input" "a symbolic link to the input '$work/two.jsonl'" --junit "$work/link-to-input.html" "$work/two.jsonl"
refused "-o a link to a device" "a symbolic link to what is not a regular file" -o "$work/link-to-null.html" "$work/two.jsonl"
refused "-o a dangling link" "a symbolic link to nothing" -o "$work/link-to-nothing.html" "$work/two.jsonl"
refused "-o a FIFO" "not a regular file \(a device, FIFO, socket or folder\)" -o "$work/named.fifo" "$work/two.jsonl"
refused "-o a folder" "not a regular file" -o "$work/kept" "$work/two.jsonl"
refused "-o and --csv the same file" "--csv '$work/same.out': named by -o too" -o "$work/same.out" --csv "$work/same.out" "$work/two.jsonl"
[ -L "$work/link-to-null.html" ] && [ -c /dev/null ] || fail "the link to /dev/null or /dev/null changed"
[ -p "$work/named.fifo" ] || fail "the FIFO was replaced"
# A link to a regular file that is no input is written through: the link stays.
echo old >"$work/page-target.html" && ln -s "$work/page-target.html" "$work/page-link.html"
expect 0 "-o a link to a file" -- "$report" -o "$work/page-link.html" "$work/two.jsonl"
[ -L "$work/page-link.html" ] && grep -q '^<!DOCTYPE html>' "$work/page-target.html" || fail "-o through a link"

# ---- Writes that fail: status 2 with the message, never a silent death --------------------------------
for i in $(seq 1 3000); do line st-05 2026-12-22T08:00:00.000Z C1 pass; done >"$work/many.jsonl"
bash -c "'$report' --serial C1 '$work/many.jsonl' 2>'$work/err' | head -c 10 >/dev/null; exit \${PIPESTATUS[0]}"
got=$?
[ "$got" = 2 ] && grep -q "^vantrok-report: standard output: Broken pipe$" "$work/err" ||
    fail "a reader gone: status $got, $(cat "$work/err")"
if [ -w /dev/full ]; then
    expect 2 "--help to a full disk" -- bash -c "'$report' --help >/dev/full"
    grep -q "^vantrok-report: standard output: No space left on device$" "$work/err" || fail "--help to /dev/full: $(cat "$work/err")"
fi

# ---- Days in the time zone: a run at 07:30 in UTC+8 is that day's -------------------------------------
line st-08 2026-12-23T23:30:00.000Z D1 pass >"$work/tz.jsonl"
tz_case() { # WHAT WANTED-PERIOD ENV... -- ARGS...
    local what=$1 want=$2
    shift 2
    local env=()
    while [ "$1" != -- ]; do env+=("$1"); shift; done
    shift
    expect 0 "$what" -- env "${env[@]}" "$report" "$@" "$work/tz.jsonl"
    [ "$(key period)" = "$want" ] || fail "$what: period $(key period), not $want"
}
tz_case "TZ=Asia/Shanghai" "2026-12-24 .. 2026-12-24" TZ=Asia/Shanghai --
tz_case "--tz Asia/Shanghai" "2026-12-24 .. 2026-12-24" TZ=UTC -- --tz Asia/Shanghai
tz_case "--tz '<+08>-8'" "2026-12-24 .. 2026-12-24" -- --tz '<+08>-8'
tz_case "--utc" "2026-12-23 .. 2026-12-23" TZ=Asia/Shanghai -- --utc
tz_case "--since a local day" "2026-12-24 .. 2026-12-24" TZ=Asia/Shanghai -- --since 2026-12-24 --until 2026-12-24
expect 0 "the zone named" -- env TZ=Asia/Shanghai "$report" "$work/tz.jsonl"
[ "$(key zone)" = Asia/Shanghai ] || fail "the zone: $(key zone)"
expect 0 "the day before in UTC+8" -- env TZ=Asia/Shanghai "$report" --since 2026-12-23 --until 2026-12-23 "$work/tz.jsonl"
[ "$(key runs) $(key filtered_out)" = "0 1" ] || fail "--until the day before in UTC+8: runs $(key runs)"
usage_case "--tz a zone that is not" --tz Nowhere/Atlantis "$work/tz.jsonl"
grep -q "names no time zone" "$work/err" || fail "--tz Nowhere/Atlantis: $(cat "$work/err")"
expect 2 "TZ a zone that is not" -- env TZ=Nowhere/Atlantis "$report" "$work/tz.jsonl"
usage_case "--tz and --utc" --tz UTC --utc "$work/tz.jsonl"
for bad in 1.5 -0.1 0.9x 95% "" " 0.9" 1e-1; do usage_case "--target '$bad'" --target "$bad" "$work/tz.jsonl"; done
for good in 0 1 0.9 .95 1.000; do expect 0 "--target $good" -- "$report" --target "$good" --json "$work/tz.jsonl"; done
# The period ends at the last started, not the last ended: a run begun before midnight is that day's.
line st-08 2026-12-24T23:59:59.000Z D2 pass | sed 's/"ended":"[^"]*"/"ended":"2026-12-25T00:00:02.000Z"/' >"$work/midnight.jsonl"
expect 0 "--until over a run that ended after midnight" -- "$report" --utc --until 2026-12-24 "$work/midnight.jsonl"
[ "$(key period) $(key runs)" = "2026-12-24 .. 2026-12-24 1" ] || fail "--until at midnight: period $(key period), runs $(key runs)"
# Every time --json writes is RFC 3339 with a four-digit year: a line whose instant leaves 0000-9999 is unreadable.
line st-08 2026-12-24T08:00:00.000Z D3 pass | sed 's/"started":"[^"]*"/"started":"0000-01-01T00:01:00+01:00"/' >"$work/year0.jsonl"
line st-08 0000-01-01T00:00:00.000Z D4 pass >>"$work/year0.jsonl"
expect 0 "a year-0000 line with an offset" -- "$report" --utc --json "$work/year0.jsonl"
python3 - "$work/out" <<'CHECK' || fail "--json's times: $(head -c 300 "$work/out")"
import json, re, sys
d = json.load(open(sys.argv[1]))
assert d["unreadable_lines"] == 1 and d["runs"] == 1, d
assert "years 0000 to 9999" in d["unreadable"][0]["why"], d["unreadable"]
del d["unreadable"]  # its why quotes the line's own time
times = re.findall(r'"(-?\d+-\d\d-\d\dT[^"]*)"', json.dumps(d))
assert times and all(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", t) for t in times), times
CHECK

# ---- The exports, read back by their consumers: Python's csv module, junitparser ----------------------
{
    line st-01 2026-12-24T08:00:00.000Z "=HYPERLINK(1)" fail
    line st-01 2026-12-24T09:00:00.000Z 'A,\"1\"' pass
    line st-02 2026-12-24T10:00:00.000Z E3 incomplete | sed 's/"ended_by":"complete"/"ended_by":"esc"/'
    line st-02 2026-12-24T11:00:00.000Z E4 incomplete | sed 's/"ended_by":"complete"/"ended_by":"error","message":"the card went away"/'
    line st-02 2026-12-24T12:00:00.000Z E5 fail | sed 's/"stuck_low","lines":\["PB1.4","PB2.3"\]/"no_fixture","lines":[]/'
    line st-02 2026-12-24T13:00:00.000Z E6 pass | sed 's/"fixture":null/"fixture":"-1+2"/; s/"host":"st-02"/"host":"st-02","socket":"slot 3"/'
    echo '{"event":"card_missing","time":"2026-12-24T14:00:00.000Z","host":"st-02","program":"vantrok","version":"1.3.0","edition":"full","simulated":false,"serial":null,"operator":null,"fixture":null,"bios_function":"B102","bios_status":"86","location":null}'
    echo '{"event":"test","started":"2026-12-24T15:00:00.000Z","host":"st-02","program":"vantrok","version":"1.3.0","edition":"full","simulated":false,"serial":"E7","operator":"ann","fixture":"FX-9","test":"loopback","key":"1","ended_by":"lost","run_id":"0b6c2f1e-6a4d-4c8e-9f3a-2d7b1e5c9a40"}'
} >"$work/export.jsonl"
expect 0 "--csv and --junit" -- "$report" --utc --strict --csv "$work/e.csv" --junit "$work/e.xml" "$work/export.jsonl"
python3 - "$work/e.csv" <<'CHECK' || fail "the CSV as Python's csv module reads it"
import csv, sys
with open(sys.argv[1], newline="") as f:
    raw = f.read()
assert "\r\n" in raw and "\n" not in raw.replace("\r\n", ""), "RFC 4180 ends its rows with CRLF"
rows = list(csv.DictReader(raw.splitlines(keepends=True)))
assert [r["serial"] for r in rows] == ["'=HYPERLINK(1)", 'A,"1"', "E3", "E4", "E5", "E6", "E7"], [r["serial"] for r in rows]
assert rows[5]["fixture"] == "'-1+2" and rows[5]["socket"] == "slot 3", rows[5]
assert rows[0]["verdict"] == "fail" and rows[0]["faults"] == "stuck_low PB1.4-PB2.3", rows[0]
assert rows[6]["ended_by"] == "lost" and rows[6]["ended"] == "" and rows[6]["verdict"] == "", rows[6]
assert rows[6]["run_id"] == "0b6c2f1e-6a4d-4c8e-9f3a-2d7b1e5c9a40" and rows[0]["line"] == "1", rows
assert all(r["day"] == "2026-12-24" and r["file"].endswith("export.jsonl") for r in rows)
CHECK
if /usr/bin/python3 -c 'import junitparser' 2>/dev/null; then
    /usr/bin/python3 - "$work/e.xml" <<'CHECK' || fail "the JUnit file as junitparser reads it"
import sys
from junitparser import JUnitXml
xml = JUnitXml.fromfile(sys.argv[1])
suite = next(iter(xml))
cases = list(suite)
kinds = [type(c.result[0]).__name__ if c.result else "pass" for c in cases]
assert kinds == ["Failure", "pass", "Skipped", "Error", "Error", "pass", "Skipped"], kinds
assert (suite.tests, suite.failures, suite.errors, suite.skipped) == (7, 1, 2, 2), (suite.tests, suite.failures, suite.errors, suite.skipped)
assert cases[0].classname == "st-01" and cases[0].name.startswith("loopback =HYPERLINK(1) 2026-12-24T08:00"), cases[0].name
assert cases[3].result[0].message == "the card went away" and cases[4].result[0].type == "no_fixture", cases[4].result[0].type
CHECK
else
    echo "SKIP: the JUnit check (python3-junitparser is not installed)"
fi

# ---- One unit's history, across stations, in the order of its runs ------------------------------------
{
    line st-02 2026-12-24T10:00:00.000Z H1 pass
    line st-01 2026-12-24T08:00:00.000Z H1 fail
    line st-01 2026-12-24T09:00:00.000Z H2 pass
} >"$work/history.jsonl"
expect 0 "--serial's history" -- "$report" --utc --serial H1 "$work/history.jsonl"
grep '^history: ' "$work/out" >"$work/history.txt"
printf '%s\n' "history: 2026-12-24 08:00 H1 at st-01, fixture -, operator -: loopback fail (stuck_low PB1.4-PB2.3)" \
    "history: 2026-12-24 10:00 H1 at st-02, fixture -, operator -: loopback pass" | diff - "$work/history.txt" >/dev/null ||
    fail "--serial's history, in order: $(cat "$work/history.txt")"
expect 0 "--serial's history on the page" -- "$report" --utc --serial H1 -o "$work/history.html" "$work/history.jsonl"
[ "$(grep -c '^<tr><td class="text">2026-12-24 [01][08]:00</td><td class="name">H1</td>' "$work/history.html")" = 2 ] ||
    fail "--serial's history on the page: $(grep -o '<section id="history">.*' "$work/history.html" | head -c 300)"

echo "vantrok-report command line: $failures failed"
[ "$failures" -eq 0 ]
