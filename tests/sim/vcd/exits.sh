#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The waveform file on every way out of vantrok-sim on a real terminal: whole and closed by the end's
# time stamp (and read by GTKWave's tools and sigrok where they are installed), the status and the
# terminal as without it; a file in use, a refused start and a bad path.
# usage: exits.sh BINARY CASE
source "$(dirname "$0")/../../support/tmux.sh"
source "$(dirname "$0")/lib.sh"
binary=$1
name=$(basename "$binary") # every message starts with the binary's own name
case_name=$2
vcd=$TMX_RUN.vcd

start() { # SETTINGS
    tmx_run 80 25 env "VANTROK_SIM=$1" "$binary"
    tmx_wait_text "Choose:"
}

# The file is whole, and closed by finish() unless a write failed.
expect_file() { # [ended]
    local said
    said=$(vcd_whole "$vcd" "${1:-}") || tmx_fail "$said"
    echo "$said"
    if vcd_have_tools && [[ ${1:-} == ended ]]; then
        said=$(vcd_gtkwave_reads "$vcd") || tmx_fail "$said"
        said=$(vcd_sigrok_reads "$vcd") || tmx_fail "$said"
    fi
}

# The time of the last change of the signal NAME, and of the end.
last_change() { # NAME
    awk -v name="$1" '$1 == "$var" && $5 == name { id = $4 } /^#/ { t = substr($0, 2) } substr($0, 2) == id && /^[01]/ { last = t } END { print last }' "$vcd"
}
end_time() { grep '^#' "$vcd" | tail -n 1 | cut -c2-; }

# A pattern for the output test's status line once its count has reached N (2 to 9): the count moves
# on every few tens of milliseconds, faster than the screen is looked at, so no one value is waited for.
loop_at_least() { echo "Loop: +([$1-9]|[1-9][0-9]+) :"; }

case $case_name in
esc)
    status_line_gone() { ! tmx_screen_has "Loop:"; }
    start "fixture=none vcd=$vcd"
    tmx_send 2
    tmx_wait_screen "$(loop_at_least 3)"
    tmx_send Escape
    # The menu is drawn afresh, without the status line, once the test is over; an ESC sent before
    # that would be the pending key that the test's closing discards.
    tmx_wait "the menu" status_line_gone
    tmx_send Escape
    tmx_expect_exit 0
    expect_file ended
    ;;
card-missing)
    tmx_run 80 25 env "VANTROK_SIM=card=absent vcd=$vcd" "$binary"
    tmx_expect_exit 1
    expect_file ended
    ;;
ctrl-c-in-the-counter-test)
    start "vcd=$vcd"
    tmx_send 4
    tmx_wait_text "Please use probe"
    sleep 0.3
    tmx_send C-c
    tmx_expect_exit 130
    expect_file ended
    # The counters' edges reach the end: OUT0 at 100 kHz changed in the last 5 microseconds.
    (($(end_time) - $(last_change OUT0) <= 6)) || tmx_fail "OUT0's last edge at $(last_change OUT0), the end at $(end_time)"
    ;;
sigterm)
    start "fixture=none vcd=$vcd"
    tmx_send 2
    tmx_wait_screen "$(loop_at_least 2)"
    kill -TERM "$(tmx_pid)"
    tmx_expect_exit 143
    expect_file ended
    ;;
sighup)
    start "vcd=$vcd"
    tmx_send 3
    tmx_wait_text "Loop:"
    kill -HUP "$(tmx_pid)"
    tmx_expect_exit 2
    expect_file ended
    ;;
refused-port)
    tmx_run 80 25 env "VANTROK_SIM=bar2=0xFEB01000 bar3=0x0000E001 vcd=$vcd" "$binary"
    tmx_expect_exit 2
    tmx_expect_stderr "refused"
    expect_file ended
    ;;
trace-write-fails)
    # A platform error that is not the waveform file's own.
    tmx_run 80 25 env "VANTROK_SIM=trace=/dev/full vcd=$vcd" "$binary"
    tmx_expect_exit 2
    tmx_expect_stderr "write failed"
    expect_file ended
    ;;
vcd-write-fails)
    # The file may grow to 12 KiB: the header goes in, the counters' first chunk does not.
    tmx_run 80 25 bash -c 'trap "" XFSZ; ulimit -f 12; exec env "VANTROK_SIM=vcd=$1" "$0"' "$binary" "$vcd"
    tmx_wait_text "Choose:"
    tmx_send 4
    tmx_expect_exit 2
    tmx_expect_stderr "$name: VCD file $vcd: write failed: File too large"
    expect_file
    (($(stat -c %s "$vcd") <= 12 * 1024)) || tmx_fail "the file grew past the limit"
    ;;
in-use)
    start "vcd=$vcd"
    mkdir -p "$TMX_DIR/second"
    tmx new-session -d -s second -x 80 -y 25 \
        bash "$TMX_HERE/run-in-pane.sh" "$TMX_DIR/second" env "VANTROK_SIM=vcd=$vcd" "$binary"
    tmx_wait "the second run to end" test -f "$TMX_DIR/second/status"
    [[ $(cat "$TMX_DIR/second/status") == 2 ]] || tmx_fail "the second run ended with $(cat "$TMX_DIR/second/status")"
    grep -qF "vantrok-sim: VCD file $vcd: another run is writing it" "$TMX_DIR/second/stderr" ||
        tmx_fail "the second run said: $(cat "$TMX_DIR/second/stderr")"
    tmx_send Escape
    tmx_expect_exit 0
    expect_file ended
    ;;
refused-terminal-keeps-an-old-file)
    printf 'an old file\n' >"$vcd"
    tmx_run 79 25 env "VANTROK_SIM=vcd=$vcd" "$binary"
    tmx_expect_exit 2
    tmx_expect_stderr "the terminal has 79 columns"
    [[ $(cat "$vcd") == "an old file" ]] || tmx_fail "the refused run changed the file"
    ;;
bad-path)
    err=$(VANTROK_SIM="vcd=$TMX_DIR/no-such-folder/w.vcd" "$binary" </dev/null 2>&1 >/dev/null)
    status=$?
    [[ $status == 2 ]] || tmx_fail "status $status"
    [[ $err == "$(basename "$binary"): VANTROK_SIM: vcd=$TMX_DIR/no-such-folder/w.vcd: cannot create it in $TMX_DIR/no-such-folder: No such file or directory" ]] ||
        tmx_fail "the message: $err"
    [[ ! -e $TMX_DIR/no-such-folder ]] || tmx_fail "something was created"
    tmx_pass
    ;;
*)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
[[ $(tmx display -p -t "$TMX_TARGET" '#{cursor_flag}') == 1 ]] || tmx_fail "the cursor is hidden after the run"
tmx_pass
