#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# vantrok-report --alarm as a timer runs it: over a seeded fleet whose station st-02 drops from a
# first-pass yield of 98 % to 94 %, the days before the drop quiet (status 0, nothing written),
# the day of the drop an alarm (status 4, one line each); --target, --alarm-rises, --strict
# beside an alarm, the page written with it, a fleet too young to judge, and the options' errors.
# Usage: alarm.sh BIN_DIR
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/harness.sh"
has() { grep -qF -- "$2" "$work/$1"; } # has out|err TEXT

# 30 days from 2026-11-01 of three stations testing 280 to 320 new units a day; st-02 at 94 % from
# 2026-11-27 on. A unit that fails is tested again and passes. $1: the file, $2: the days.
fleet() {
    python3 - "$1" "$2" <<'PY'
import datetime, json, random, sys
rng = random.Random(20261101)
first = datetime.datetime(2026, 11, 1, 6, tzinfo=datetime.timezone.utc)
def line(station, t, serial, verdict):
    return json.dumps({"event": "test", "started": t, "ended": t, "host": station, "program": "vantrok",
                       "version": "1.3.0", "edition": "full", "simulated": False, "serial": serial, "operator": None,
                       "fixture": None, "location": "0000:03:00.0", "base": "E000", "switch": "00FF",
                       "test": "loopback", "key": "1", "steps": 2400, "duration": 1, "ended_by": "complete",
                       "verdict": verdict, "failing_steps": [], "failing_steps_total": 0, "failing_pins": [],
                       "faults": [], "diagnostic_steps": 0}, separators=(",", ":"))
n = 0
with open(sys.argv[1], "w") as out:
    for day in range(int(sys.argv[2])):
        for station in ("st-01", "st-02", "st-03"):
            p = 0.94 if station == "st-02" and day >= 26 else 0.98
            for k in range(rng.randint(280, 320)):
                n += 1
                t = first + datetime.timedelta(days=day, minutes=2 * k)
                stamp = lambda t: t.strftime("%Y-%m-%dT%H:%M:%S.000Z")
                passed = rng.random() < p
                out.write(line(station, stamp(t), f"U{n:06d}", "pass" if passed else "fail") + "\n")
                if not passed:
                    out.write(line(station, stamp(t + datetime.timedelta(minutes=1)), f"U{n:06d}", "pass") + "\n")
PY
}
fleet "$work/fleet.jsonl" 30

# The days before the drop, each judged as the evening's timer judges it: no alarm, no text.
for day in 23 24 25 26; do
    expect 0 "2026-11-$day, before the drop" -- "$report" --alarm --chart-stations --until "2026-11-$day" "$work/fleet.jsonl"
    [ -s "$work/out" ] && fail "2026-11-$day: no alarm, yet: $(cat "$work/out")"
    [ -s "$work/err" ] && fail "2026-11-$day: standard error: $(cat "$work/err")"
done

# The day of the drop: st-02 beyond its lower limit, a line for each rule, the fleet's first.
expect 4 "the day of the drop" -- "$report" --alarm --chart-stations --until 2026-11-27 "$work/fleet.jsonl"
grep -Eq '^2026-11-27 station st-02: rule 1 \(beyond_3_sigma\), low: first-pass yield 0\.9[0-9]{3}, [0-9]+ of [0-9]+ units; centre 0\.9[0-9]{3}, limits 0\.9[0-9]{3} to 1\.0000$' "$work/out" ||
    fail "the day of the drop: no rule-1 line of st-02: $(cat "$work/out")"
grep -v '^2026-11-27 ' "$work/out" && fail "the day of the drop: a line of another day"
if grep -q ' fleet: ' "$work/out"; then head -1 "$work/out" | grep -q ' fleet: ' || fail "the fleet's line is not first"; fi
# Without the stations' charts only the fleet is judged; the drop of one station in three may or
# may not show in the fleet's yield on its first day.
expect_fleet_only=$("$report" --alarm --until 2026-11-27 "$work/fleet.jsonl")
grep -q ' station ' <<<"$expect_fleet_only" && fail "without --chart-stations, a station judged: $expect_fleet_only"

# The target: a station below it on a judged day, without a chart.
expect 4 "--target" -- "$report" --alarm --target 0.96 --until 2026-11-27 "$work/fleet.jsonl"
grep -Eq '^2026-11-27 station st-02: below the target 0\.9600: first-pass yield 0\.9[0-5][0-9]{2}, [0-9]+ of [0-9]+ units$' "$work/out" ||
    fail "--target: no line of st-02: $(cat "$work/out")"
expect 0 "--target met" -- "$report" --alarm --target 0.5 --until 2026-11-26 "$work/fleet.jsonl"

# --alarm-days 3: the drop's three days; the page written beside the alarm.
expect 4 "--alarm-days 3 and -o" -- "$report" --alarm --alarm-days 3 --chart-station st-02 -o "$work/page.html" "$work/fleet.jsonl"
for day in 28 29 30; do has out "2026-11-$day station st-02: " || fail "--alarm-days 3: no alarm on 2026-11-$day"; done
grep -q 'class="point out"' "$work/page.html" || fail "-o with --alarm: the page marks no point out of control"

# A rise is an alarm with --alarm-rises alone: st-03 passes every unit at the first try on its last
# two days (their failing runs dropped, so that the retest is each unit's first run).
grep -Ev '"started":"2026-11-(29|30)T[^"]*","ended":"[^"]*","host":"st-03".*"verdict":"fail"' "$work/fleet.jsonl" >"$work/rise.jsonl"
expect 0 "a rise without --alarm-rises" -- "$report" --alarm --chart-station st-03 "$work/rise.jsonl"
[ -s "$work/out" ] && fail "a rise without --alarm-rises: $(cat "$work/out")"
expect 4 "a rise with --alarm-rises" -- "$report" --alarm --alarm-rises --chart-station st-03 "$work/rise.jsonl"
grep -Eq '^2026-11-30 station st-03: rule 2 \(2_of_3_beyond_2_sigma\), high: first-pass yield 1\.0000' "$work/out" ||
    fail "--alarm-rises: no high line of st-03: $(cat "$work/out")"

# An alarm and a line that could not be used, with --strict: the alarm's status; without an alarm, 1.
{ cat "$work/fleet.jsonl"; echo '{"event":"test","star'; } >"$work/cut.jsonl"
expect 4 "--strict with an alarm" -- "$report" --alarm --strict --chart-stations --until 2026-11-27 "$work/cut.jsonl"
has err "1 lines could not be used" || fail "--strict with an alarm: stderr does not say the unreadable line"
expect 1 "--strict without an alarm" -- "$report" --alarm --strict --until 2026-11-25 "$work/cut.jsonl"

# A fleet too young: nothing judged, and standard error says why.
fleet "$work/young.jsonl" 4
expect 0 "four days" -- "$report" --alarm "$work/young.jsonl"
has err "the fleet's chart is not judged: fewer than 5 days with units before the judged days (3)" ||
    fail "four days: $(cat "$work/err")"

# --json carries the charts asked for.
expect 0 "--json" -- "$report" --json --chart-station st-02 --chart-station st-09 --until 2026-11-27 "$work/fleet.jsonl"
python3 - "$work/out" <<'PY' || fail "--json: the control charts"
import json, sys
c = json.load(open(sys.argv[1]))["control"]
assert c["last_day"] == "2026-11-27" and c["baseline_days"] == 20 and c["alarm_days"] == 1, c
fleet, st02, st09 = c["charts"]
assert fleet["station"] is None and fleet["shown"] and st02["station"] == "st-02", fleet
last = st02["points"][-1]
assert last["day"] == "2026-11-27" and last["window"] and "beyond_3_sigma" in last["rules"] and last["side"] == "low", last
assert abs(last["lower"] - max(0, st02["centre"] - 3 * last["sigma"])) < 1e-9, last
assert st09["station"] == "st-09" and not st09["shown"] and st09["why_not"] == "no unit was tested", st09
PY

# Bad options: status 2 with the usage line, nothing judged.
usage_case() { # WHAT ARGS...
    local what=$1
    shift
    expect 2 "$what" -- "$report" "$@" "$work/fleet.jsonl"
    grep -q '^usage: vantrok-report' "$work/err" || fail "$what: no usage line: $(cat "$work/err")"
    [ -s "$work/out" ] && fail "$what: wrote on standard output"
}
usage_case "--alarm and --json" --alarm --json
usage_case "--alarm and -o -" --alarm -o -
usage_case "a target in per cent" --target 95
has err "vantrok-report: --target '95' is not a fraction from 0 to 1 (such as 0.95)" || fail "a target in per cent: $(cat "$work/err")"
usage_case "a target above 1" --target 1.5
usage_case "a target with a sign" --target +0.9
usage_case "a target of two points" --target 0.9.5
usage_case "an empty target" --target ""
usage_case "a baseline too short" --baseline-days 4
usage_case "a baseline not a number" --baseline-days 20d
usage_case "no judged days" --alarm-days 0
usage_case "too many judged days" --alarm-days 99999999999999999999
usage_case "--alarm-rises without --alarm" --alarm-rises
usage_case "an empty station to chart" --chart-station ""
expect 2 "--alarm, a missing input" -- "$report" --alarm "$work/none.jsonl"

echo "vantrok-report --alarm: $failures failed"
[ "$failures" -eq 0 ]
