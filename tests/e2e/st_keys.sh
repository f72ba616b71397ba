#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# st (Debian's stterm) on a virtual X server: with the keypad in transmit mode Delete and Insert
# reach the program as the PC's 00 53 and 00 52 (outside it st sends F1's bytes for Delete), st logs
# no sequence it does not know at the start or the end, the keypad is given back (Delete sends its
# old bytes again), and the shell's prompt starts on the line after the menu.
# usage: st_keys.sh PROBE VANTROK-SIM
set -uo pipefail

if [[ ${1:-} == --inside ]]; then
    work=$2
    probe=$3
    sim=$4
    bytes_until_z() { # FILE: the bytes typed, in hex, up to a 'z'
        stty raw -echo
        : >"$1.tmp"
        touch "$1.ready"
        local b
        while :; do
            b=$(dd bs=1 count=1 2>/dev/null | od -An -tx1 | tr -d ' \n')
            [[ -z $b || $b == 7a ]] && break
            printf '%s ' "$b" >>"$1.tmp"
        done
        stty sane
        mv "$1.tmp" "$1"
    }
    cursor_at() { # FILE: where the terminal says its cursor is, "ROW COL"
        local reply
        stty raw -echo
        printf '\033[6n'
        IFS= read -r -d R reply
        stty sane
        reply=${reply#*[}
        echo "${reply/;/ }" >"$1"
    }
    "$probe" keys "$work/codes" 2>"$work/stderr"
    echo $? >"$work/status"
    bytes_until_z "$work/after"
    "$sim" 2>"$work/sim.stderr"
    echo $? >"$work/sim.status"
    cursor_at "$work/prompt"
    exec sleep 3600
fi

probe=$1
sim=$2
for tool in Xvfb st xdotool; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done

TIMEOUT_S=10 # how long a wait for st may take before the test fails
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrok-st.XXXXXX")
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    for f in codes status stderr sim.status sim.stderr prompt xvfb.log st.log; do
        [[ -s $work/$f ]] && { echo "$f:"; sed 's/^/|/' "$work/$f"; } >&2
    done
    exit 1
}
wait_for() { # WHAT COMMAND...
    local what=$1 deadline=$((SECONDS + TIMEOUT_S))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || fail "timed out waiting for $what"
        sleep 0.05
    done
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for "the X server" test -s "$work/display"
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY

# st writes what it does not understand to its standard error.
LC_ALL=C.UTF-8 st -c vantrok-st -g 80x25 -e bash "$0" --inside "$work" "$probe" "$sim" 2>"$work/st.log" &
pids+=($!)
window=$(timeout "$TIMEOUT_S" xdotool search --sync --onlyvisible --class vantrok-st | head -n 1)
[[ -n $window ]] || fail "no st window"
timeout "$TIMEOUT_S" xdotool windowfocus --sync "$window" || fail "st did not take the focus"

wait_for "the probe" test -f "$work/codes"
# xdotool key | the codes the program gets
KEYS=("Delete|00 53" "Insert|00 52" "Up|00 48" "Left|00 4B" "Home|00 47" "End|00 4F" "F1|00 3B" "a|61")
for entry in "${KEYS[@]}"; do
    key=${entry%%|*}
    want=${entry#*|}
    done_before=$(grep -c '^2E$' "$work/codes")
    lines_before=$(wc -l <"$work/codes")
    xdotool key "$key"
    sleep 0.1 # apart, so that an ESC does not make Alt+. with the full stop
    xdotool key period
    wait_for "$key and the full stop" test "$(grep -c '^2E$' "$work/codes")" -gt "$done_before"
    got=$(tail -n +$((lines_before + 1)) "$work/codes" | sed '$d' | paste -sd' ')
    [[ $got == "$want" ]] || fail "$key gave \"$got\", expected \"$want\""
done
xdotool key Escape
sleep 0.1
xdotool key Escape
wait_for "the probe to end" test -s "$work/status"
[[ $(cat "$work/status") == 0 ]] || fail "the probe ended with status $(cat "$work/status")"

wait_for "the shell after the probe" test -f "$work/after.ready"
xdotool key Delete z
wait_for "the bytes of Delete after the probe" test -f "$work/after"
[[ $(cat "$work/after") == "1b 5b 50 " ]] ||
    fail "Delete after the program sent $(cat "$work/after"), not st's own 1b 5b 50: the keypad was not given back"

# The menu, ESC: the prompt on the line after "Choose:" (row 16), in column 1.
sleep 0.5
xdotool key Escape
wait_for "the menu to end" test -s "$work/sim.status"
[[ $(cat "$work/sim.status") == 0 ]] || fail "vantrok-sim ended with status $(cat "$work/sim.status")"
wait_for "the cursor's place" test -s "$work/prompt"
[[ $(cat "$work/prompt") == "17 1" ]] || fail "the prompt starts at row and column $(cat "$work/prompt"), not 17 1"

if grep -q . "$work/st.log"; then fail "st logged sequences it does not know"; fi
echo "PASS"
