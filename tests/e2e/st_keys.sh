#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# st (Debian's stterm) on a virtual X server: with the keypad in transmit mode Delete and Insert
# reach the program as the PC's 00 53 and 00 52 (outside it st sends F1's bytes for Delete), the
# keypad with NumLock off as the PC's cursor keys (st sends its arrows as SS3 r, t, v and x there)
# and with NumLock on as digits, st logs no sequence it does not know at the start or the end, the
# keypad is given back (Delete sends its old bytes again), and the shell's prompt starts on the line
# after the menu.
# usage: st_keys.sh PROBE VANTROK-SIM
set -uo pipefail
source "$(dirname "$0")/../support/x11.sh"

if [[ ${1:-} == --inside ]]; then
    work=$2
    probe=$3
    sim=$4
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
X11_LOGS=(codes status stderr sim.status sim.stderr prompt xvfb.log st.log)
x11_start st st

# st writes what it does not understand to its standard error.
x11_window vantrok-st st st.log \
    env LC_ALL=C.UTF-8 st -c vantrok-st -g 80x25 -e bash "$0" --inside "$work" "$probe" "$sim"

# The X server starts with NumLock off; Num_Lock below toggles it and sends nothing itself.
if command -v xset >/dev/null 2>&1; then
    xset q | grep -q 'Num Lock: *off' || fail "NumLock is not off at the start"
fi

# xdotool key | the codes the program gets (the keypad's full stop with NumLock on is left out: a
# full stop ends each key here)
x11_expect_keys "Delete|00 53" "Insert|00 52" "Up|00 48" "Left|00 4B" "Home|00 47" "End|00 4F" "F1|00 3B" "a|61" \
    "KP_Insert|00 52" "KP_End|00 4F" "KP_Down|00 50" "KP_Next|00 51" "KP_Left|00 4B" "KP_Begin|00 4C" \
    "KP_Right|00 4D" "KP_Home|00 47" "KP_Up|00 48" "KP_Prior|00 49" "KP_Delete|00 53" \
    "Num_Lock|" "KP_Insert|30" "KP_End|31" "KP_Down|32" "KP_Begin|35" "KP_Up|38" "KP_Prior|39" "Num_Lock|"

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
