#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Keys typed into a real xterm on a virtual X server reach the program as the PC's codes, Alt+Q
# included, and the xterm sends Alt as it did before once the program has ended.
# usage: xterm_keys.sh PROBE
set -uo pipefail

# Inside the xterm: the bytes of Alt+Q before the program, the program, the same bytes after it.
if [[ ${1:-} == --inside ]]; then
    work=$2
    probe=$3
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
    bytes_until_z "$work/before"
    "$probe" keys "$work/codes" 2>"$work/stderr"
    echo $? >"$work/status"
    bytes_until_z "$work/after"
    exec sleep 3600
fi

probe=$1
for tool in Xvfb xterm xdotool; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done

TIMEOUT_S=10 # how long a wait for the xterm may take before the test fails
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrok-xterm.XXXXXX")
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    for f in codes status stderr xvfb.log xterm.log; do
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

# A display of its own: Xvfb takes a free number and writes it once it is ready.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for "the X server" test -s "$work/display"
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY

# The xterm as it comes, with Meta as the eighth bit (its default) whatever the resources of this
# machine say, so that what the program asks for shows.
LC_ALL=C.UTF-8 xterm -geometry 80x25 -xrm 'XTerm*metaSendsEscape: false' -xrm 'XTerm*altSendsEscape: false' \
    -xrm 'XTerm*eightBitInput: true' -e bash "$0" --inside "$work" "$probe" 2>"$work/xterm.log" &
pids+=($!)
window=$(timeout "$TIMEOUT_S" xdotool search --sync --onlyvisible --class xterm | head -n 1)
[[ -n $window ]] || fail "no xterm window"
timeout "$TIMEOUT_S" xdotool windowfocus --sync "$window" || fail "the xterm did not take the focus"

alt_q_bytes() { # NAME: what the xterm sends for Alt+Q outside the program
    wait_for "the xterm's shell ($1)" test -f "$work/$1.ready"
    xdotool key alt+q z
    wait_for "the bytes of Alt+Q ($1)" test -f "$work/$1"
}
alt_q_bytes before

wait_for "the probe" test -f "$work/codes"
# xdotool key | the codes the program gets (xterm keeps Alt+Enter for its full-screen switch)
KEYS=(
    "a|61" "Return|0D" "F1|00 3B" "Up|00 48" "shift+F5|00 58" "ctrl+Left|00 73" "alt+q|00 10"
    "alt+BackSpace|00 0E" "adiaeresis|84" "Escape|1B"
)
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

alt_q_bytes after
[[ $(cat "$work/before") != "1b 71 " ]] || fail "the xterm sent ESC q even before the program"
[[ $(cat "$work/after") == "$(cat "$work/before")" ]] ||
    fail "Alt+Q after the program: $(cat "$work/after"), before it: $(cat "$work/before")"
echo "PASS"
