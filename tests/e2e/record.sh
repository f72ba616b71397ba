#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The station's record written by the simulator binary on a real terminal: a line per test run on
# every way out, the card not found, files that cannot be written, two runs on one file. Every line
# produced is checked against the schema by a real validator.
# usage: record.sh BINARY SCHEMA VALIDATOR CASE
source "$(dirname "$0")/../support/tmux.sh"
source "$(dirname "$0")/../support/station.sh"
take_station_args "$@"
record=$TMX_DIR/record.jsonl

need jq

start() { # SETTINGS [ARGS...]
    local settings=$1
    shift
    tmx_run 80 25 env "VANTROK_SIM=$settings" "$binary" --record "$record" "$@"
}
lines() { [[ -f $record ]] && wc -l <"$record" || echo 0; }
lines_reach() { (($(lines) >= $1)); }
menu_again() { tmx_wait "the menu after the test" tmx_screen_has "Choose:"; }

case $case_name in
good-loopback-at-duration-1)
    start ""
    tmx_wait_text "Choose:"
    tmx_send 1 + + + + + +
    tmx_wait_text "Press any key when ready"
    tmx_send x
    tmx_wait "the line" lines_reach 1
    tmx_send Escape
    tmx_expect_exit 0
    expect '[.event, .test, .verdict, .ended_by, .steps, .duration] | @tsv' $'test\tloopback\tpass\tcomplete\t2400\t1'
    expect '.failing_pins | length' 0
    ;;
stuck-low-at-the-first-error-then-esc)
    start "fault=stuck0:PB2.3"
    tmx_wait_text "Choose:"
    tmx_send 1
    tmx_wait_text "Error"
    tmx_send Escape
    tmx_wait_text "Press any key when ready"
    tmx_send x
    menu_again
    tmx_send Escape
    tmx_expect_exit 0
    expect '[.verdict, .ended_by, .failing_steps_total] | @tsv' $'fail\tesc\t1'
    expect '.failing_pins[] | [.pin, .output_line, .input_line, .one_missing] | @tsv' $'12\tPB1.4\tPB2.3\ttrue'
    ;;
ctrl-c-inside-a-test | sigterm-inside-a-test | hangup-inside-a-test)
    start "fault=stuck0:PB2.3"
    tmx_wait_text "Choose:"
    tmx_send 1
    tmx_wait_text "Error" # held at pin 12 of pass 1
    case $case_name in
    ctrl-c-*) tmx_send C-c; status=130; how=$'signal\tSIGINT' ;;
    sigterm-*) kill -TERM "$(tmx_pid)"; status=143; how=$'signal\tSIGTERM' ;;
    hangup-*) kill -HUP "$(tmx_pid)"; status=2; how=$'hangup\tnull' ;;
    esac
    tmx_expect_exit "$status"
    expect '[.ended_by, .signal] | @tsv' "${how/null/}"
    expect '[.verdict, .steps, .failing_steps[0].pin] | @tsv' $'fail\t13\t12'
    ;;
card-absent)
    start "card=absent"
    tmx_expect_exit 1
    expect '[.event, .bios_function, .bios_status] | @tsv' $'card_missing\tB102\t86'
    ;;
folder-that-does-not-exist)
    # Refused before the terminal is touched: the line typed before the run stays, nothing is created.
    tmx_run 80 25 bash -c 'echo "before the run"; exec "$@"' x "$binary" --record "$TMX_DIR/none/r.jsonl"
    tmx_expect_exit 2
    tmx_expect_stderr "$name: record file $TMX_DIR/none/r.jsonl: cannot create it in $TMX_DIR/none"
    tmx_screen_has "before the run" || tmx_fail "the terminal was cleared"
    [[ ! -e $TMX_DIR/none ]] || tmx_fail "something was created"
    tmx_pass
    ;;
dev-full)
    # A device keeps no lines: refused as the record before the terminal is touched.
    tmx_run 80 25 bash -c 'echo "before the run"; exec "$@"' x "$binary" --record /dev/full
    tmx_expect_exit 2
    tmx_expect_stderr "$name: record file /dev/full: it is a device, not a regular file"
    tmx_screen_has "before the run" || tmx_fail "the terminal was cleared"
    tmx_pass
    ;;
rotated-and-removed)
    # logrotate renames the record, a cleaner removes it: each next line goes to the file the path
    # names then.
    start ""
    one_test() { # LINES: runs the input test and waits for its line
        tmx_wait_text "Choose:"
        tmx_send 3
        tmx_wait_text "Loop:"
        tmx_send Escape
        tmx_wait "line $1" lines_reach "$1"
    }
    one_test 1
    mv "$record" "$record.1"
    one_test 1
    mv "$record" "$record.2"
    : >"$record" # logrotate's create
    one_test 1
    rm "$record"
    one_test 1
    tmx_wait_text "Choose:"
    tmx_send Escape
    tmx_expect_exit 0
    for f in "$record.1" "$record.2" "$record"; do
        [[ $(wc -l <"$f") == 1 ]] || tmx_fail "$f holds $(wc -l <"$f") lines, expected 1"
        valid "$f"
    done
    ;;
full-file-system)
    # A small tmpfs of its own, filled up, in a private mount namespace; the record then sits on it.
    [[ $(id -u) == 0 ]] && unshare -m true 2>/dev/null || { echo "SKIP: no private mount namespace (needs root)"; exit 77; }
    inner=$TMX_DIR/inner.sh
    cat >"$inner" <<'INNER'
set -u
mnt=$1; out=$2; shift 2
mount -t tmpfs -o size=16k tmpfs "$mnt" || exit 90
dd if=/dev/zero of="$mnt/filler" bs=1k count=64 2>/dev/null
"$@" --record "$mnt/r.jsonl"
status=$?
cp "$mnt/r.jsonl" "$out" 2>/dev/null
exit $status
INNER
    mkdir -p "$TMX_DIR/mnt"
    tmx_run 80 25 unshare -m --propagation private bash "$inner" "$TMX_DIR/mnt" "$record" "$binary"
    tmx_wait_text "Choose:"
    tmx_send 2
    tmx_wait_text "Loop:"
    tmx_send Escape
    tmx_expect_exit 2
    tmx_expect_stderr "$name: record file $TMX_DIR/mnt/r.jsonl: write failed: No space left on device"
    # Nor was there room for the test's journal entry: the test ran all the same, and it is said.
    tmx_expect_stderr "No space left on device; had the run never ended, it would have left no line"
    [[ ! -s $record ]] || valid "$record" # whole lines or nothing
    tmx_pass
    ;;
two-runs-on-one-file)
    # Two stations' runs appending to one file at once: every line whole.
    runs=12
    tmx_run 80 25 "$binary" --record "$record"
    tmx new-session -d -s other -x 80 -y 25 "$binary" --record "$record" || tmx_fail "tmux did not start the second run"
    tmx_wait_text "Choose:"
    tmx_wait "the second menu" bash -c "tmux -S '$TMX_SOCKET' capture-pane -p -t other | grep -q Choose:"
    for ((i = 0; i < runs; i++)); do
        for pane in "$TMX_TARGET" other; do tmx send-keys -t "$pane" 3; done
        sleep 0.1
        for pane in "$TMX_TARGET" other; do tmx send-keys -t "$pane" Escape; done
        sleep 0.15
    done
    tmx_wait "every line" lines_reach $((2 * runs))
    for pane in "$TMX_TARGET" other; do tmx send-keys -t "$pane" Escape; done
    tmx_expect_exit 0
    [[ $(lines) -eq $((2 * runs)) ]] || tmx_fail "$(lines) lines, expected $((2 * runs))"
    ;;
*)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
valid "$record"
tmx_pass
