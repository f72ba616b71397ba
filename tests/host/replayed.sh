#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The binaries in a replayed terminal (tests/support/fake_terminal.cpp): Konsole, st, kitty, xterm
# (also one that answers late) and rxvt-unicode as they answer, misread and send keys. No terminal
# gets a sequence it did not say it has, whatever it has is given back on every way out, no start-up
# question comes after the time they have together, Delete and Insert reach the program from st as
# 00 53 and 00 52, the keypad with NumLock off as a PC's cursor keys (at the menu they start no test)
# and with NumLock on as digits, and the shell's prompt starts on the line after the last screen.
# usage: replayed.sh FAKE-TERMINAL VANTROK-SIM PROBE PERSONA CASE
set -uo pipefail
fake=$1 sim=$2 probe=$3 persona=$4 case=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrok-replayed.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $persona $case: $*" >&2
    sed 's/^/|/' "$work/report" >&2
    exit 1
}

# CASE | the steps | the command | its status | where the prompt starts ("ROW COL")
case $case in
menu-esc) steps=(wait:Choose: key:Escape) command=("$sim") status=0 prompt="17 1" ;;
menu-ctrl-c) steps=(wait:Choose: key:Ctrl-C) command=("$sim") status=130 prompt="17 1" ;;
# A crash gives the terminal back from its signal handler, with no more than it knows was set.
crash) steps=(sleep:1) command=("$probe" abort) status=134 prompt="1 1" ;;
delete-and-insert)
    steps=(wait:codes: key:Delete key:Insert key:Up key:Home key:Escape key:Escape)
    command=("$probe" keys "$work/codes") status=0 prompt="3 1" ;;
# NumLock off: Ins End Down PgDn Left 5 Right Home Up PgUp Del; on: 1 5 0 and the full stop.
keypad)
    steps=(wait:codes: key:KP_Insert key:KP_End key:KP_Down key:KP_Next key:KP_Left key:KP_Begin key:KP_Right
           key:KP_Home key:KP_Up key:KP_Prior key:KP_Delete key:Num_Lock key:KP_End key:KP_Begin key:KP_Insert
           key:KP_Delete key:Escape key:Escape)
    command=("$probe" keys "$work/codes") status=0 prompt="4 1" # the codes take two rows
    codes="00 52 00 4F 00 50 00 51 00 4B 00 4C 00 4D 00 47 00 48 00 49 00 53 31 35 30 2E 1B 1B" ;;
# The keypad's End and Down with NumLock off are no digits: the menu is still there for ESC to end.
keypad-at-menu) steps=(wait:Choose: key:KP_End key:KP_Down key:Escape) command=("$sim") status=0 prompt="17 1" ;;
*) echo "no such case: $case" >&2; exit 64 ;;
esac

"$fake" "$persona" "$work/report" "${steps[@]}" -- "${command[@]}" || fail "the fake terminal failed"
grep '^wrong: ' "$work/report" && fail "sent what the terminal does not have, or left it set"
[[ $(grep '^status ' "$work/report") == "status $status" ]] || fail "not status $status"
[[ $(grep '^cursor ' "$work/report") == "cursor $prompt" ]] || fail "the prompt does not start at $prompt"
[[ $case == delete-and-insert ]] && codes="00 53 00 52 00 48 00 47 1B 1B"
if [[ -n ${codes:-} ]]; then
    got=$(paste -sd' ' "$work/codes")
    [[ $got == "$codes" ]] || fail "the keys gave $got, not $codes"
fi
echo "PASS"
