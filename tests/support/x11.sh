# SPDX-License-Identifier: GPL-2.0-or-later
# A real terminal emulator on a virtual X server of its own, for the key tests: xdotool types into
# its window, and the probe inside writes the codes the program gets to $work/codes, a line each.
# Source it from bash. The test's own script runs again inside the emulator (with --inside), where
# only bytes_until_z is used; outside, x11_start comes first. A failure shows the files of $work
# named in X11_LOGS.
TIMEOUT_S=10 # how long a wait for the X server or the emulator may take before the test fails

# Inside the emulator: the bytes typed, in hex, up to a 'z', written to FILE once whole.
bytes_until_z() { # FILE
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

fail() {
    echo "FAIL: $*" >&2
    local f
    for f in "${X11_LOGS[@]}"; do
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

# Skips (77) without the tools, makes $work (removed at the end, with every process started) and a
# display of its own: Xvfb takes a free number and writes it once it is ready.
x11_start() { # NAME TOOL...
    local name=$1 tool
    shift
    for tool in Xvfb xdotool "$@"; do
        command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
    done
    work=$(mktemp -d "${TMPDIR:-/tmp}/vantrok-$name.XXXXXX")
    x11_pids=()
    trap x11_cleanup EXIT
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    x11_pids+=($!)
    wait_for "the X server" test -s "$work/display"
    DISPLAY=":$(head -n 1 "$work/display")"
    export DISPLAY
}
x11_cleanup() {
    local p
    for p in "${x11_pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}

# Starts the emulator, its standard error to $work/LOG, waits for its window and gives it the focus.
x11_window() { # CLASS WHAT LOG COMMAND...
    local class=$1 what=$2 log=$3 window
    shift 3
    "$@" 2>"$work/$log" &
    x11_pids+=($!)
    window=$(timeout "$TIMEOUT_S" xdotool search --sync --onlyvisible --class "$class" | head -n 1)
    [[ -n $window ]] || fail "no window of $what"
    timeout "$TIMEOUT_S" xdotool windowfocus --sync "$window" || fail "$what did not take the focus"
}

# Each KEY typed, then a full stop (2E) to mark its end: the codes the probe got in between are CODES.
# Two ESC then end the probe, which must end with status 0.
x11_expect_keys() { # KEY|CODES...
    local entry key want done_before lines_before got
    wait_for "the probe" test -f "$work/codes"
    for entry in "$@"; do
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
}
