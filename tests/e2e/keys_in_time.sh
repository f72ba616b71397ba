#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Keys in time, on the program and the simulated card in a real terminal: a key counts from when it
# was pressed, whatever the length of the step; one key is one code; Esc in each terminal's form;
# ESCDELAY; a terminal that cannot place the cursor. The trace shows what the program did when.
# usage: keys_in_time.sh BINARY CASE
source "$(dirname "$0")/../support/tmux.sh"
binary=$1
name=$(basename "$binary") # every message starts with the binary's own name
case_name=$2

trace=$TMX_DIR/trace
start() { # [VAR=VALUE...]: the program with a trace, and more of the environment
    tmx_run 80 25 env "$@" "VANTROK_SIM=trace=$trace" "$binary"
}

count() { # PATTERN: lines of the trace that match
    local n
    n=$(grep -c -- "$1" "$trace" 2>/dev/null)
    echo "${n:-0}"
}
cycles() { count '^int1a ax=B101'; } # each menu cycle begins with the PCI BIOS check
delays() { count '^delay '; }
more_than() { (($($1) > $2)); }
trace_has() { grep -qx -- "$1" "$trace" 2>/dev/null; }
wait_trace() { tmx_wait "\"$1\" in the trace" trace_has "$1"; }
menu_after() { tmx_wait "the menu again" more_than cycles "$1"; }

enter() { # ENTRY: starts a test from the menu, and waits for its first step
    local before
    before=$(delays)
    tmx_wait "the menu" more_than cycles 0
    tmx_send "$1"
    tmx_wait "the test of entry $1 to run" more_than delays "$before"
}

# '-' until the steps last 512 ms: three from 64 ms, seven from the counter test's 4 ms.
slowest() { # ENTRY
    local presses=3
    [[ $1 == 4 ]] && presses=7
    for _ in $(seq "$presses"); do tmx_send -; done
    wait_trace "delay 512"
}

# Waits for the next step to begin, its delay's line in the trace, and remembers that line.
step_line=0
slow_steps() { count '^delay 512$'; }
next_step() {
    local before
    before=$(slow_steps)
    tmx_wait "a 512 ms step to begin" more_than slow_steps "$before"
    step_line=$(grep -n '^delay 512$' "$trace" | tail -n 1 | cut -d: -f1)
}
# The trace's waits and key reads after that step's delay began.
after_step() { tail -n +$((step_line + 1)) "$trace" | grep -E '^(delay|getch|int1a) ' | cut -d' ' -f1-2; }

case $case_name in
esc-in-a-step-*)
    # ESC pressed 100 ms into a 512 ms step ends the test at the end of that very step: the
    # first key read after the step's delay is the ESC, with no step's delay between them.
    entry=${case_name#esc-in-a-step-}
    start
    enter "$entry"
    slowest "$entry"
    next_step
    sleep 0.1
    tmx_send Escape
    if [[ $entry == 1 ]]; then
        tmx_wait "the loopback's closing prompt" tmx_screen_has "Press any key when ready"
        tmx_send Space
    fi
    menu_after 1
    first=$(after_step | head -n 1)
    [[ $first == "getch 1B" ]] || tmx_fail "after the step's delay came \"$first\", not the ESC; the trace after it: $(after_step | head -n 4 | paste -sd,)"
    ;;
esc-then-3-in-a-step | esc-then-esc-in-a-step)
    # ESC and then 3 (or ESC), 150 ms apart inside one step, are two keys: the ESC ends the test,
    # the closing action takes the second key, and the menu then waits for a fresh key instead of
    # starting the input monitor (or ending the program).
    if [[ $case_name == esc-then-3-in-a-step ]]; then second=(3 33); else second=(Escape 1B); fi
    start
    enter 2
    slowest 2
    next_step
    sleep 0.1
    tmx_send Escape
    sleep 0.15
    tmx_send "${second[0]}"
    menu_after 1
    sleep 0.3
    got=$(after_step | paste -sd,)
    [[ $got == "getch 1B,getch ${second[1]},int1a ax=B101"* ]] || tmx_fail "after the step: $got"
    [[ ! -f $TMX_RUN/status ]] || tmx_fail "the program ended"
    [[ $(after_step | grep -c '^getch') == 2 ]] || tmx_fail "the menu took a key: $got"
    [[ $(cycles) == 2 ]] || tmx_fail "the menu started another test: $got"
    tmx_send Escape
    tmx_expect_exit 0
    ;;
umlaut-holds)
    # A key outside ASCII is one unassigned key: it holds a free-running test until the next key.
    start
    enter 2
    tmx_send -H c3 a4 # a-umlaut in UTF-8
    wait_trace "getch 84"
    held=$(delays)
    sleep 0.5
    [[ $(delays) == "$held" ]] || tmx_fail "the test ran on after the a-umlaut ($held delays, then $(delays))"
    tmx_send x
    wait_trace "getch 78"
    tmx_wait "the test to run on" more_than delays "$held"
    tmx_send Escape
    menu_after 1
    [[ $(count '^getch C3$') == 0 ]] || tmx_fail "the a-umlaut came as its UTF-8 bytes"
    ;;
kitty-and-modifyotherkeys-esc)
    # Esc in kitty's keyboard protocol, then as xterm's modifyOtherKeys sends Shift+Esc.
    start
    round=1
    for bytes in "1b 5b 32 37 75" "1b 5b 32 37 3b 32 3b 32 37 7e"; do
        enter 2
        # shellcheck disable=SC2086 # the bytes are words
        tmx_send -H $bytes
        menu_after "$round"
        [[ $(count '^getch 1B$') == "$round" ]] || tmx_fail "$bytes did not end the test as ESC"
        round=$((round + 1))
    done
    tmx_send Escape
    tmx_expect_exit 0
    ;;
split-arrow-*)
    # Up whose bytes come 60 ms apart: ESC and two characters at the default 40 ms timeout, so the
    # ESC ends the program at the menu; one key with ESCDELAY=200, which the menu ignores.
    if [[ $case_name == split-arrow-escdelay-200 ]]; then start ESCDELAY=200; else start; fi
    tmx_wait "the menu" more_than cycles 0
    tmx_send Escape
    sleep 0.06
    tmx_send -H 5b 41
    if [[ $case_name == split-arrow-escdelay-200 ]]; then
        wait_trace "getch 48"
        [[ $(grep '^getch' "$trace" | paste -sd,) == "getch 00,getch 48" ]] || tmx_fail "not one Up key"
        [[ ! -f $TMX_RUN/status ]] || tmx_fail "the program ended"
        tmx_send Escape
    fi
    tmx_expect_exit 0
    [[ $(grep '^getch' "$trace" | tail -n 1) == "getch 1B" ]] || tmx_fail "the program did not end on ESC"
    ;;
term-dumb)
    start TERM=dumb
    tmx_expect_exit 2
    tmx_expect_stderr "$name: the terminal cannot place the cursor (TERM=dumb)"
    [[ ! -s $trace ]] || tmx_fail "the program ran on a dumb terminal"
    ! tmx_screen_has "TALVERON" || tmx_fail "the screen was drawn on"
    ;;
*)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
tmx_pass
