#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Keys typed into a real xterm on a virtual X server reach the program as the PC's codes, Alt+Q
# included, and the xterm sends Alt as it did before once the program has ended.
# usage: xterm_keys.sh PROBE
set -uo pipefail
source "$(dirname "$0")/../support/x11.sh"

# Inside the xterm: the bytes of Alt+Q before the program, the program, the same bytes after it.
if [[ ${1:-} == --inside ]]; then
    work=$2
    probe=$3
    bytes_until_z "$work/before"
    "$probe" keys "$work/codes" 2>"$work/stderr"
    echo $? >"$work/status"
    bytes_until_z "$work/after"
    exec sleep 3600
fi

probe=$1
X11_LOGS=(codes status stderr xvfb.log xterm.log)
x11_start xterm xterm

# The xterm as it comes, with Meta as the eighth bit (its default) whatever the resources of this
# machine say, so that what the program asks for shows.
x11_window xterm "the xterm" xterm.log \
    env LC_ALL=C.UTF-8 xterm -geometry 80x25 -xrm 'XTerm*metaSendsEscape: false' -xrm 'XTerm*altSendsEscape: false' \
    -xrm 'XTerm*eightBitInput: true' -e bash "$0" --inside "$work" "$probe"

alt_q_bytes() { # NAME: what the xterm sends for Alt+Q outside the program
    wait_for "the xterm's shell ($1)" test -f "$work/$1.ready"
    xdotool key alt+q z
    wait_for "the bytes of Alt+Q ($1)" test -f "$work/$1"
}
alt_q_bytes before

# xdotool key | the codes the program gets (xterm keeps Alt+Enter for its full-screen switch)
x11_expect_keys "a|61" "Return|0D" "F1|00 3B" "Up|00 48" "shift+F5|00 58" "ctrl+Left|00 73" "alt+q|00 10" \
    "alt+BackSpace|00 0E" "adiaeresis|84" "Escape|1B"

alt_q_bytes after
[[ $(cat "$work/before") != "1b 71 " ]] || fail "the xterm sent ESC q even before the program"
[[ $(cat "$work/after") == "$(cat "$work/before")" ]] ||
    fail "Alt+Q after the program: $(cat "$work/after"), before it: $(cat "$work/before")"
echo "PASS"
