#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Every way in and out of a run on the terminal: the status, the message, the settings restored, the
# cursor shown; suspend, resume and resize in between.
# usage: exits.sh PROBE CASE
source "$(dirname "$0")/../support/tmux.sh"
probe=$1
case_name=$2

cursor_shown() { [[ $(tmx display -p -t "$TMX_TARGET" '#{cursor_flag}') == 1 ]]; }
counter_runs() { [[ $(tmx_screen | sed -n 3p) =~ [1-9] ]]; }
not_on_screen() { ! tmx_screen_has "$1"; }

case $case_name in
esc-inside-a-line)
    tmx_run 80 25 "$probe" midline
    tmx_wait_text "Choose:"
    tmx_send Escape
    tmx_expect_exit 0
    printf 'Choose:\n' >"$TMX_DIR/expected"
    for _ in $(seq 2 25); do echo >>"$TMX_DIR/expected"; done
    echo "cursor 1 2" >>"$TMX_DIR/expected"
    tmx_wait_shows_file "$TMX_DIR/expected"
    ;;
refused-port)
    tmx_run 80 25 "$probe" port
    tmx_expect_exit 2
    tmx_expect_stderr "vantrok: port 0300 refused"
    tmx_wait_text "touching a port"
    ;;
internal-error)
    tmx_run 80 25 "$probe" throw
    tmx_expect_exit 2
    tmx_expect_stderr "vantrok: internal error: the probe threw"
    ;;
crash)
    tmx_run 80 25 "$probe" abort
    tmx_expect_exit 134 # 128 + SIGABRT, as the shell reports it
    ;;
ctrl-c-in-a-loop-that-never-waits)
    tmx_run 80 25 "$probe" busy
    tmx_wait_text "busy; ESC ends"
    tmx_wait "the counter to run" counter_runs
    tmx_send C-c
    tmx_expect_exit 130
    [[ ! -s $TMX_RUN/stderr ]] || tmx_fail "Ctrl-C printed something"
    ;;
ctrl-c-in-a-delay)
    tmx_run 80 25 "$probe" waits
    tmx_wait_text "waits; ESC ends"
    tmx_send C-c
    tmx_expect_exit 130
    ;;
sigterm)
    tmx_run 80 25 "$probe" keys
    tmx_wait_text "codes:"
    kill -TERM "$(tmx_pid)"
    tmx_expect_exit 143
    ;;
sighup)
    tmx_run 80 25 "$probe" keys
    tmx_wait_text "codes:"
    kill -HUP "$(tmx_pid)"
    tmx_expect_exit 2
    ;;
suspend-and-resume)
    tmx_run_in_shell 80 25 "$probe" keys
    tmx_wait_text "codes:"
    tmx_send a
    tmx_wait "the key" tmx_has_line "codes: 61"
    tmx_send C-z
    tmx_wait_text "Stopped"
    cursor_shown || tmx_fail "the cursor is hidden while suspended"
    tmx_send "stty -g >$TMX_RUN/stty.suspended" Enter
    tmx_wait "the shell's stty" test -s "$TMX_RUN/stty.suspended"
    cmp -s "$TMX_RUN/stty.before" "$TMX_RUN/stty.suspended" ||
        tmx_fail "suspended with other settings than before: $(cat "$TMX_RUN/stty.suspended")"
    tmx_send fg Enter
    tmx_wait "raw mode again" tmx_is_raw
    tmx_wait "the repaint" not_on_screen "Stopped"
    tmx_has_line "codes: 61" || tmx_fail "the repaint lost the screen"
    tmx_send b
    tmx_wait "keys after the resume" tmx_has_line "codes: 61 62"
    tmx_send Escape Escape
    tmx_shell_finish
    tmx_expect_exit 0
    ;;
resize-below-the-minimum-and-back)
    tmx_run 80 25 "$probe" keys
    tmx_wait_text "codes:"
    tmx_send a
    tmx_wait "the key" tmx_has_line "codes: 61"
    tmx resize-window -t "$TMX_TARGET" -x 79 -y 25
    tmx_wait_text "The terminal has 79 columns and 25 rows."
    tmx_screen_has "vantrok needs at least 80 columns and 23 rows." || tmx_fail "the notice does not say what is needed"
    tmx_send b # waits in the terminal until the size fits
    tmx resize-window -t "$TMX_TARGET" -x 80 -y 24
    tmx_wait "the repaint with the key typed meanwhile" tmx_has_line "codes: 61 62"
    tmx_screen_has "The terminal has" && tmx_fail "the notice stayed"
    tmx_send Escape Escape
    tmx_expect_exit 0
    ;;
input-not-a-terminal)
    tmx_run 80 25 bash -c "exec \"\$0\" keys </dev/null" "$probe"
    tmx_expect_exit 2
    tmx_expect_stderr "vantrok: standard input is not a terminal"
    tmx_expect_stderr "80 columns and 23 rows"
    ;;
output-not-a-terminal)
    tmx_run 80 25 bash -c "exec \"\$0\" keys >/dev/null" "$probe"
    tmx_expect_exit 2
    tmx_expect_stderr "vantrok: standard output is not a terminal"
    ;;
79-columns)
    tmx_run 79 25 "$probe" keys
    tmx_expect_exit 2
    tmx_expect_stderr "vantrok: the terminal has 79 columns and 25 rows; vantrok needs at least 80 columns and 23 rows"
    ;;
*)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
cursor_shown || tmx_fail "the cursor is hidden after the run"
tmx_pass
