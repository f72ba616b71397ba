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
usage_case "stdin twice" - -
expect 2 "a missing file" -- "$report" "$work/none.jsonl"
grep -q "^vantrok-report: $work/none.jsonl: No such file or directory$" "$work/err" || fail "a missing file: $(cat "$work/err")"
printf 'garbage' | gzip >"$work/x.gz" && head -c 12 "$work/x.gz" >"$work/cut2.jsonl.gz"
expect 2 "a cut gzip file" -- "$report" "$work/cut2.jsonl.gz"
grep -q "cut2.jsonl.gz: gzip: unexpected end of file$" "$work/err" || fail "a cut gzip file: $(cat "$work/err")"
expect 2 "an output that cannot be written" -- "$report" -o "$work/no/such/page.html" "$work/fleet"
grep -q "page.html: No such file or directory" "$work/err" || fail "an unwritable output: $(cat "$work/err")"

expect 0 "--help" -- "$report" --help
grep -q '^usage: vantrok-report' "$work/out" || fail "--help: no usage line"
expect 0 "--version" -- "$report" --version
grep -Eq '^vantrok-report [0-9]+\.[0-9]+\.[0-9]+$' "$work/out" || fail "--version: $(cat "$work/out")"

echo "vantrok-report command line: $failures failed"
[ "$failures" -eq 0 ]
