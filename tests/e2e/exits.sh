#!/usr/bin/env bash
# Every way in and out of a run on the terminal: the status, the message, the settings restored, the
# cursor shown; suspend, resume and resize in between.
# usage: exits.sh PROBE CASE
source "$(dirname "$0")/lib.sh"
probe=$1
case_name=$2

cursor_shown() { [[ $(tmx display -p -t e2e '#{cursor_flag}') == 1 ]]; }
counter_runs() { [[ $(e2e_screen | sed -n 3p) =~ [1-9] ]]; }
not_on_screen() { ! e2e_screen_has "$1"; }

case $case_name in
esc-inside-a-line)
    e2e_start 80 25 "$probe" midline
    e2e_wait_text "Choose:"
    e2e_keys Escape
    e2e_expect_exit 0
    printf 'Choose:\n' >"$E2E_DIR/expected"
    for _ in $(seq 2 25); do echo >>"$E2E_DIR/expected"; done
    echo "cursor 1 2" >>"$E2E_DIR/expected"
    e2e_wait_screen "$E2E_DIR/expected"
    ;;
refused-port)
    e2e_start 80 25 "$probe" port
    e2e_expect_exit 2
    e2e_expect_stderr "vantrok: port 0300 refused"
    e2e_wait_text "touching a port"
    ;;
internal-error)
    e2e_start 80 25 "$probe" throw
    e2e_expect_exit 2
    e2e_expect_stderr "vantrok: internal error: the probe threw"
    ;;
crash)
    e2e_start 80 25 "$probe" abort
    e2e_expect_exit 134 # 128 + SIGABRT, as the shell reports it
    ;;
ctrl-c-in-a-loop-that-never-waits)
    e2e_start 80 25 "$probe" busy
    e2e_wait_text "busy; ESC ends"
    e2e_wait "the counter to run" counter_runs
    e2e_keys C-c
    e2e_expect_exit 130
    [[ ! -s $E2E_DIR/run/stderr ]] || e2e_fail "Ctrl-C printed something"
    ;;
ctrl-c-in-a-delay)
    e2e_start 80 25 "$probe" waits
    e2e_wait_text "waits; ESC ends"
    e2e_keys C-c
    e2e_expect_exit 130
    ;;
sigterm)
    e2e_start 80 25 "$probe" keys
    e2e_wait_text "codes:"
    kill -TERM "$(e2e_pid)"
    e2e_expect_exit 143
    ;;
sighup)
    e2e_start 80 25 "$probe" keys
    e2e_wait_text "codes:"
    kill -HUP "$(e2e_pid)"
    e2e_expect_exit 2
    ;;
suspend-and-resume)
    e2e_start_shell 80 25 "$probe" keys
    e2e_wait_text "codes:"
    e2e_keys a
    e2e_wait "the key" e2e_has_line "codes: 61"
    e2e_keys C-z
    e2e_wait_text "Stopped"
    cursor_shown || e2e_fail "the cursor is hidden while suspended"
    e2e_keys "stty -g >$E2E_DIR/run/stty.suspended" Enter
    e2e_wait "the shell's stty" test -s "$E2E_DIR/run/stty.suspended"
    cmp -s "$E2E_DIR/run/stty.before" "$E2E_DIR/run/stty.suspended" ||
        e2e_fail "suspended with other settings than before: $(cat "$E2E_DIR/run/stty.suspended")"
    e2e_keys fg Enter
    e2e_wait "raw mode again" e2e_is_raw
    e2e_wait "the repaint" not_on_screen "Stopped"
    e2e_has_line "codes: 61" || e2e_fail "the repaint lost the screen"
    e2e_keys b
    e2e_wait "keys after the resume" e2e_has_line "codes: 61 62"
    e2e_keys Escape Escape
    e2e_shell_finish
    e2e_expect_exit 0
    ;;
resize-below-the-minimum-and-back)
    e2e_start 80 25 "$probe" keys
    e2e_wait_text "codes:"
    e2e_keys a
    e2e_wait "the key" e2e_has_line "codes: 61"
    tmx resize-window -t e2e -x 79 -y 25
    e2e_wait_text "The terminal has 79 columns and 25 rows."
    e2e_screen_has "vantrok needs at least 80 columns and 23 rows." || e2e_fail "the notice does not say what is needed"
    e2e_keys b # waits in the terminal until the size fits
    tmx resize-window -t e2e -x 80 -y 24
    e2e_wait "the repaint with the key typed meanwhile" e2e_has_line "codes: 61 62"
    e2e_screen_has "The terminal has" && e2e_fail "the notice stayed"
    e2e_keys Escape Escape
    e2e_expect_exit 0
    ;;
input-not-a-terminal)
    e2e_start 80 25 bash -c "exec \"\$0\" keys </dev/null" "$probe"
    e2e_expect_exit 2
    e2e_expect_stderr "vantrok: standard input is not a terminal"
    e2e_expect_stderr "80 columns and 23 rows"
    ;;
output-not-a-terminal)
    e2e_start 80 25 bash -c "exec \"\$0\" keys >/dev/null" "$probe"
    e2e_expect_exit 2
    e2e_expect_stderr "vantrok: standard output is not a terminal"
    ;;
79-columns)
    e2e_start 79 25 "$probe" keys
    e2e_expect_exit 2
    e2e_expect_stderr "vantrok: the terminal has 79 columns and 25 rows; vantrok needs at least 80 columns and 23 rows"
    ;;
*)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
cursor_shown || e2e_fail "the cursor is hidden after the run"
e2e_pass
