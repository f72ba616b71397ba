#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The trace file through the simulator binary: a refused start keeps the previous trace, a file in use
# by another run is refused before the terminal is touched, a full file system leaves whole lines.
# usage: trace.sh BINARY CASE
binary=$1
name=$(basename "$binary") # every message starts with the binary's own name
case_name=$2

if [[ $case_name == full-file-system && -z ${VANTROK_E2E_PRIVATE_MOUNTS:-} ]]; then
    # A small file system of its own, seen by this test alone: a mount namespace needs root.
    if [[ $(id -u) != 0 ]] || ! unshare -m true 2>/dev/null; then
        echo "SKIP: a private mount namespace needs root"
        exit 77
    fi
    exec unshare -m env VANTROK_E2E_PRIVATE_MOUNTS=1 bash "$0" "$@"
fi

source "$(dirname "$0")/../support/tmux.sh"

# Every line in one of its documented forms.
trace_form='^((in|out) [0-9A-F]{4} [0-9A-F]{2}|delay [0-9]+|getch [0-9A-F]{2}|int1a( [a-d]x=[0-9A-F]{4}){4} si=[0-9A-F]{4} di=[0-9A-F]{4} ->( [a-d]x=[0-9A-F]{4}){4} cf=[01])$'
expect_whole_lines() { # FILE
    [[ -s $1 ]] || tmx_fail "the trace is empty"
    [[ $(tail -c 1 "$1") == "" ]] || tmx_fail "the trace ends inside a line: $(tail -c 40 "$1" | od -c | head -3)"
    local bad
    bad=$(grep -cvE "$trace_form" "$1")
    ((bad == 0)) || tmx_fail "$bad lines of the trace are in no documented form: $(grep -vE "$trace_form" "$1" | head -3)"
}

trace=$TMX_DIR/old.trace
old=$TMX_DIR/old.copy
printf 'out E003 80\nout E007 9B\ndelay 64\n' >"$old"
cp "$old" "$trace"

case $case_name in
refused-start-keeps-the-old-trace)
    err=$(VANTROK_SIM="trace=$trace" "$binary" </dev/null 2>&1 >/dev/null)
    status=$?
    ((status == 2)) || tmx_fail "standard input not a terminal: status $status, expected 2"
    [[ $err == "$name: standard input is not a terminal"* ]] || tmx_fail "standard input not a terminal: '$err'"
    cmp -s "$old" "$trace" || tmx_fail "a start refused for its standard input changed the old trace"

    tmx_run 79 25 env "VANTROK_SIM=trace=$trace" "$binary"
    tmx_expect_exit 2
    tmx_expect_stderr "$name: the terminal has 79 columns"
    cmp -s "$old" "$trace" || tmx_fail "a start refused for its terminal's size changed the old trace"
    ;;
second-run-refused)
    tmx_run 80 25 env "VANTROK_SIM=trace=$trace" "$binary"
    tmx_wait_text "Choose:"
    cp "$trace" "$TMX_DIR/first.copy"
    # The second run in a window of its own on the same server, recorded apart from the first.
    second=$TMX_DIR/second
    mkdir -p "$second"
    tmx new-window -d -t "$TMX_TARGET" -n second bash "$TMX_HERE/run-in-pane.sh" "$second" \
        env "VANTROK_SIM=trace=$trace" "$binary" || tmx_fail "tmux did not open the second window"
    tmx_wait "the second run to end" test -f "$second/status"
    [[ $(cat "$second/status") == 2 ]] || tmx_fail "the second run ended with $(cat "$second/status"), expected 2"
    grep -qF "$name: trace file $trace: another run is writing it" "$second/stderr" ||
        tmx_fail "the second run said: $(cat "$second/stderr")"
    cmp -s "$second/stty.before" "$second/stty.after" || tmx_fail "the second run changed its terminal's settings"
    [[ -z $(tmx capture-pane -p -t "$TMX_TARGET":second | tr -d '\n') ]] || tmx_fail "the second run drew on its terminal"
    cmp -s "$TMX_DIR/first.copy" "$trace" || tmx_fail "the second run changed the first run's trace"
    # The first run goes on as if nothing had happened, its trace whole.
    tmx_send Escape
    tmx_expect_exit 0
    expect_whole_lines "$trace"
    [[ $(tail -n 1 "$trace") == "getch 1B" ]] || tmx_fail "the first run's trace does not end with its ESC"
    ;;
full-file-system)
    full=$TMX_DIR/full
    mkdir -p "$full"
    mount -t tmpfs -o size=64k vantrok-e2e "$full" 2>/dev/null || {
        echo "SKIP: no tmpfs can be mounted here"
        exit 77
    }
    trap 'tmx_stop; umount "$full"; tmx_cleanup' EXIT
    trace=$full/trace
    tmx_run 80 25 env "VANTROK_SIM=trace=$trace" "$binary"
    tmx_wait_text "Choose:"
    tmx_send 3 # the input monitor, which reads the ports until the file system is full
    tmx_expect_exit 2
    tmx_expect_stderr "$name: trace file $trace: write failed: No space left on device"
    expect_whole_lines "$trace"
    ;;
*)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
tmx_pass
