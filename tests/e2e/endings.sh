#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The program's ends on bad days, through the binary in a real terminal: each signal whose default
# ends a process, a trace that cannot be written, control bytes in what a message quotes, standard
# error closed. Whatever the end, the terminal's settings are as before and the status is defined.
# usage: endings.sh BINARY CASE   (CASE: signal-NAME, e.g. signal-USR1 or signal-RTMIN+1, or a name below)
source "$(dirname "$0")/../support/tmux.sh"
binary=$1
name=$(basename "$binary") # every message starts with the binary's own name
case_name=$2

trace=$TMX_DIR/trace
ulimit -c 0 # the crashes asked for below leave no core files behind

in_the_monitor() {
    tmx_wait_text "Choose:"
    tmx_send 3
    tmx_wait "the input monitor" tmx_screen_has "Loop:"
}
monitor_count() { tmx_screen | sed -n 's/^ *Loop: *\([0-9]*\) :.*/\1/p'; }
count_moved_from() { [[ $(monitor_count) != "$1" ]]; }
status_line_gone() { ! tmx_screen_has "Loop:"; }
monitor_runs_on() { tmx_wait "the monitor to go on" count_moved_from "$(monitor_count)"; }
no_control_bytes() { # FILE: nothing but printable text and line ends
    ! LC_ALL=C grep -q $'[\x01-\x09\x0b-\x1f\x7f]' "$1"
}

case $case_name in
signal-*)
    name=${case_name#signal-}
    number=$(kill -l "$name") || tmx_fail "no signal $name here"
    # A sanitizer build would answer a sent fault with its own report and status; these signals are
    # about the terminal, so the sanitizer leaves them to the program.
    tmx_run 80 25 env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0" "$binary"
    in_the_monitor
    kill -s "$name" "$(tmx_pid)"
    case $name in
    PIPE | XFSZ)
        # Ignored while the program runs, so that a write fails and says so instead.
        monitor_runs_on
        tmx_send Escape
        # The menu drawn afresh has no status line; an ESC before that would be the pending key
        # that the monitor's closing discards.
        tmx_wait "the menu" status_line_gone
        tmx_send Escape
        tmx_expect_exit 0
        ;;
    HUP) tmx_expect_exit 2 ;; # the terminal went away, as at end of input
    *) tmx_expect_exit $((128 + number)) ;;
    esac
    [[ $name == PIPE || $name == XFSZ ]] || tmx_screen_has "Loop:" || tmx_fail "the monitor's screen did not stay"
    ;;
trace-reader-gone)
    mkfifo "$TMX_DIR/fifo"
    head -c 4096 "$TMX_DIR/fifo" >/dev/null &
    tmx_run 80 25 env "VANTROK_SIM=trace=$TMX_DIR/fifo" "$binary"
    in_the_monitor
    tmx_expect_exit 2
    tmx_expect_stderr "$name: trace file $TMX_DIR/fifo: write failed: Broken pipe"
    ;;
trace-beyond-the-file-size-limit)
    tmx_run 80 25 bash -c 'ulimit -f 64 && exec "$@"' limit env "VANTROK_SIM=trace=$trace" "$binary"
    in_the_monitor
    tmx_expect_exit 2
    tmx_expect_stderr "$name: trace file $trace: write failed: File too large"
    ;;
control-bytes-in-messages)
    tmx_run 80 25 env $'VANTROK_SIM=bar2=\e[?25l\e[8m' "$binary"
    tmx_expect_exit 2
    tmx_expect_stderr 'VANTROK_SIM:'
    tmx_expect_stderr '\x1b[?25l\x1b[8m'
    no_control_bytes "$TMX_RUN/stderr" || tmx_fail "a control byte reached standard error"
    # A path, quoted by the file's own message.
    tmx_run 80 25 env $'VANTROK_SIM=trace=/nonexistent\e[2J/trace' "$binary"
    tmx_expect_exit 2
    tmx_expect_stderr '/nonexistent\x1b[2J/trace'
    no_control_bytes "$TMX_RUN/stderr" || tmx_fail "a control byte reached standard error"
    ;;
message-reader-gone)
    # Standard error a FIFO nobody reads any more: the message is lost, the status stays the run's.
    mkfifo "$TMX_DIR/gone"
    exec {reader}<>"$TMX_DIR/gone" # opened both ways, so that the writer's open does not wait
    exec {writer}>"$TMX_DIR/gone"
    exec {reader}<&-
    VANTROK_SIM=colour=red "$binary" </dev/null 2>&"$writer"
    status=$?
    exec {writer}>&-
    [[ $status == 2 ]] || tmx_fail "exit status $status, expected 2"
    tmx_pass
    ;;
standard-error-closed)
    # A refused port ends the run with a message; with standard error closed it goes nowhere, and in
    # particular not into the trace, opened after the start.
    tmx_run 80 25 bash -c 'exec "$@" 2>&-' closed env \
        "VANTROK_SIM=trace=$trace bar2=0xFEB01000 bar3=0x0000E001" "$binary"
    tmx_expect_exit 2
    [[ -s $trace ]] || tmx_fail "the run wrote no trace"
    ! grep -q 'vantrok' "$trace" || tmx_fail "the message went into the trace: $(grep vantrok "$trace")"
    ;;
*)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
[[ $(tmx display -p -t "$TMX_TARGET" '#{cursor_flag}') == 1 ]] || tmx_fail "the cursor is hidden after the run"
tmx_pass
