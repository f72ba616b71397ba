#!/usr/bin/env bash
# The program's ends on bad days, through the binary in a real terminal: each signal whose default
# ends a process, a trace that cannot be written, control bytes in what a message quotes, standard
# error closed. Whatever the end, the terminal's settings are as before and the status is defined.
# usage: endings.sh BINARY CASE   (CASE: signal-NAME, e.g. signal-USR1 or signal-RTMIN+1, or a name below)
source "$(dirname "$0")/lib.sh"
binary=$1
case_name=$2

trace=$E2E_DIR/trace
ulimit -c 0 # the crashes asked for below leave no core files behind

in_the_monitor() {
    e2e_wait_text "Choose:"
    e2e_keys 3
    e2e_wait "the input monitor" e2e_screen_has "Loop:"
}
monitor_count() { e2e_screen | sed -n 's/^ *Loop: *\([0-9]*\) :.*/\1/p'; }
count_moved_from() { [[ $(monitor_count) != "$1" ]]; }
status_line_gone() { ! e2e_screen_has "Loop:"; }
monitor_runs_on() { e2e_wait "the monitor to go on" count_moved_from "$(monitor_count)"; }
no_control_bytes() { # FILE: nothing but printable text and line ends
    ! LC_ALL=C grep -q $'[\x01-\x09\x0b-\x1f\x7f]' "$1"
}

case $case_name in
signal-*)
    name=${case_name#signal-}
    number=$(kill -l "$name") || e2e_fail "no signal $name here"
    # A sanitizer build would answer a sent fault with its own report and status; these signals are
    # about the terminal, so the sanitizer leaves them to the program.
    e2e_start 80 25 env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0" "$binary"
    in_the_monitor
    kill -s "$name" "$(e2e_pid)"
    case $name in
    PIPE | XFSZ)
        # Ignored while the program runs, so that a write fails and says so instead.
        monitor_runs_on
        e2e_keys Escape
        # The menu drawn afresh has no status line; an ESC before that would be the pending key
        # that the monitor's closing discards.
        e2e_wait "the menu" status_line_gone
        e2e_keys Escape
        e2e_expect_exit 0
        ;;
    HUP) e2e_expect_exit 2 ;; # the terminal went away, as at end of input
    *) e2e_expect_exit $((128 + number)) ;;
    esac
    [[ $name == PIPE || $name == XFSZ ]] || e2e_screen_has "Loop:" || e2e_fail "the monitor's screen did not stay"
    ;;
trace-reader-gone)
    mkfifo "$E2E_DIR/fifo"
    head -c 4096 "$E2E_DIR/fifo" >/dev/null &
    e2e_start 80 25 env "VANTROK_SIM=trace=$E2E_DIR/fifo" "$binary"
    in_the_monitor
    e2e_expect_exit 2
    e2e_expect_stderr "vantrok: trace file $E2E_DIR/fifo: write failed: Broken pipe"
    ;;
trace-beyond-the-file-size-limit)
    e2e_start 80 25 bash -c 'ulimit -f 64 && exec "$@"' limit env "VANTROK_SIM=trace=$trace" "$binary"
    in_the_monitor
    e2e_expect_exit 2
    e2e_expect_stderr "vantrok: trace file $trace: write failed: File too large"
    ;;
control-bytes-in-messages)
    e2e_start 80 25 env $'VANTROK_SIM=bar2=\e[?25l\e[8m' "$binary"
    e2e_expect_exit 2
    e2e_expect_stderr 'VANTROK_SIM:'
    e2e_expect_stderr '\x1b[?25l\x1b[8m'
    no_control_bytes "$E2E_DIR/run/stderr" || e2e_fail "a control byte reached standard error"
    # A path, quoted by the file's own message.
    e2e_start 80 25 env $'VANTROK_SIM=trace=/nonexistent\e[2J/trace' "$binary"
    e2e_expect_exit 2
    e2e_expect_stderr '/nonexistent\x1b[2J/trace'
    no_control_bytes "$E2E_DIR/run/stderr" || e2e_fail "a control byte reached standard error"
    ;;
message-reader-gone)
    # Standard error a FIFO nobody reads any more: the message is lost, the status stays the run's.
    mkfifo "$E2E_DIR/gone"
    exec {reader}<>"$E2E_DIR/gone" # opened both ways, so that the writer's open does not wait
    exec {writer}>"$E2E_DIR/gone"
    exec {reader}<&-
    VANTROK_SIM=colour=red "$binary" </dev/null 2>&"$writer"
    status=$?
    exec {writer}>&-
    [[ $status == 2 ]] || e2e_fail "exit status $status, expected 2"
    e2e_pass
    ;;
standard-error-closed)
    # A refused port ends the run with a message; with standard error closed it goes nowhere, and in
    # particular not into the trace, opened after the start.
    e2e_start 80 25 bash -c 'exec "$@" 2>&-' closed env \
        "VANTROK_SIM=trace=$trace bar2=0xFEB01000 bar3=0x0000E001" "$binary"
    e2e_expect_exit 2
    [[ -s $trace ]] || e2e_fail "the run wrote no trace"
    ! grep -q 'vantrok' "$trace" || e2e_fail "the message went into the trace: $(grep vantrok "$trace")"
    ;;
*)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
[[ $(tmx display -p -t e2e '#{cursor_flag}') == 1 ]] || e2e_fail "the cursor is hidden after the run"
e2e_pass
