#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# vantrok-report(1) against the binary: OPTIONS lists exactly the options of --help, FIGURES every
# key of --json (the per-station keys in its stations entry) and no other, EXIT STATUS every status
# the binary ends with, each provoked; the example timer of ALARMS as systemd-analyze reads it.
# Usage: man_report.sh BINDIR PAGE
set -uo pipefail
report=$1/vantrok-report
page=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The tags (.TP's next line) of a section of the page's source, roff escapes undone.
tags() { # SECTION
    awk -v section="$1" '
        /^\.SH / { on = ($0 == ".SH " section); next }
        on && /^\.TP/ { getline; gsub(/\\-/, "-"); gsub(/\\f[BIRP]/, ""); sub(/^\.B[RI]? /, ""); print }' "$page"
}
same() { # WHAT WANT GOT
    [ "$2" = "$3" ] || { fail "$1:"; diff <(echo "$2") <(echo "$3") | sed -n 's/^[<>]/    &/p'; }
}

# ---- OPTIONS and --help ---------------------------------------------------------------------------
in_page=$(tags OPTIONS | grep -oE -- '(^|[ "])--?[a-zA-Z][a-z-]*' | tr -d ' "' | sort -u)
in_help=$("$report" --help | grep -E '^ +-' | grep -oE -- '^ +(-[a-zA-Z], )?--[a-z-]+' | tr ', ' '\n\n' | grep . | sort -u)
same "OPTIONS (<) and --help (>) differ" "$in_page" "$in_help"

# ---- FIGURES and --json -----------------------------------------------------------------------------
record='{"event":"test","started":"2026-12-24T08:00:00.000Z","ended":"2026-12-24T08:00:03.000Z","host":"st-01","program":"vantrok","version":"1.3.0","edition":"full","simulated":false,"serial":"A1","operator":null,"fixture":null,"location":"0000:03:00.0","base":"E000","switch":"00FF","test":"loopback","key":"1","steps":2400,"duration":1,"ended_by":"complete","verdict":"pass","failing_steps":[],"failing_steps_total":0,"failing_pins":[],"faults":[],"diagnostic_steps":0}'
printf '%s\n' "$record" "not a record" >"$work/r.jsonl"
"$report" --json "$work/r.jsonl" >"$work/r.json" || fail "--json on a record ended $?"
json_keys=$(jq -r 'keys[]' "$work/r.json" | sort)
page_keys=$(tags FIGURES | awk '{ print $1 }' | sort)
same "FIGURES (<) and the keys of --json (>) differ" "$page_keys" "$json_keys"
station_keys=$(jq -r '.stations[] | keys[]' "$work/r.json" | sort -u)
station_entry=$(awk '/^\.SH FIGURES/ { on = 1 } on && /^\.B stations$/ { take = 1; next } take && /^\.TP/ { exit }
                     take { gsub(/\\-/, "-"); print }' "$page" | grep -oE '^\.BR? [a-z_]+' | awk '{ print $2 }' | sort -u)
same "the stations entry of FIGURES (<) and the keys of each station in --json (>) differ" "$station_entry" "$station_keys"
for key in $station_keys; do
    grep -qx "$key" <<<"$json_keys" || fail "the station key $key is not a figure of the whole"
done
# The summary's keys are those of --json.
"$report" "$work/r.jsonl" | sed -n 's/^\([a-z_]*\): .*/\1/p' | sort -u >"$work/text_keys"
while read -r key; do
    [ "$key" = unreadable ] && continue
    grep -qx "$key" <<<"$json_keys" || fail "the summary's key $key is not a key of --json"
done <"$work/text_keys"

# ---- EXIT STATUS ------------------------------------------------------------------------------------
"$report" "$work/r.jsonl" >/dev/null
provoked="$?"
"$report" --strict "$work/r.jsonl" >/dev/null
provoked="$provoked $?"
"$report" "$work/none.jsonl" 2>/dev/null
provoked="$provoked $?"
"$report" --bogus "$work/r.jsonl" 2>/dev/null
provoked="$provoked $?"
sed 's/"verdict":"pass"/"verdict":"fail"/' "$work/r.jsonl" >"$work/failed.jsonl" # the unit's one run failed
"$report" --alarm --target 0.5 "$work/failed.jsonl" >/dev/null 2>&1
provoked="$provoked $?"
same "EXIT STATUS (<) and the statuses provoked (>) differ" "$(tags "EXIT STATUS" | sort -u)" \
    "$(echo "$provoked" | tr ' ' '\n' | sort -u)"

# ---- ALARMS: the example timer as systemd reads it -------------------------------------------------
# Each "# /etc/systemd/system/NAME" line of an example block starts the unit file NAME.
mkdir "$work/units"
awk -v dir="$work/units" '
    /^\.EX/ { on = 1; file = ""; next }
    /^\.EE/ { on = 0; file = ""; next }
    !on { next }
    { gsub(/\\-/, "-"); gsub(/\\\(aq/, "\047"); gsub(/\\e/, "\\") }
    /^# \/etc\/systemd\/system\// { file = dir "/" substr($2, length("/etc/systemd/system/") + 1); next }
    file != "" { print > file }' "$page"
units=("$work"/units/*)
[ "${#units[@]}" = 2 ] || fail "ALARMS: not a .service and a .timer: ${units[*]##*/}"
if ! systemd-analyze verify --man=no "${units[@]}" >"$work/verify" 2>&1 || [ -s "$work/verify" ]; then
    fail "ALARMS: systemd-analyze verify finds fault with the example units:"
    sed 's/^/    /' "$work/verify"
fi

echo "vantrok-report(1) against the binary: $failures failed"
[ "$failures" -eq 0 ]
