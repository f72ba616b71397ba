#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Which card, who and where, through the simulator binary on a real terminal: the serial asked for at
# the terminal (Backspace, an empty line, a refused serial, ESC), the operator's verdict after a
# judged test (P, F, ESC), the identity in the record on every way out, and the unattended
# loopback's verdict filling the screen and leaving the terminal as it was found. Every record line
# is checked against the schema by a real validator.
# usage: unit.sh BINARY SCHEMA VALIDATOR CASE
source "$(dirname "$0")/../support/tmux.sh"
source "$(dirname "$0")/../support/station.sh"
take_station_args "$@"
record=$d/record.jsonl
pattern='^SN[0-9]{4}$'
who=(--operator "Ann Lee" --fixture LB-3 --station qc-7)

need jq

# The serial, the operator, the fixture and the station's name in every line.
expect_identity() { # SERIAL COUNT
    expect '[.serial, .operator, .fixture, .host] | join("/")' "$(for ((i = 0; i < $2; i++)); do echo "$1/Ann Lee/LB-3/qc-7"; done)"
}
# Runs with the line "before the run" on the screen first, as a shell would have left it.
run_after_a_line() { # COLS ROWS COMMAND...
    local cols=$1 rows=$2
    shift 2
    tmx_run "$cols" "$rows" bash -c 'echo "before the run"; exec "$@"' x "$@"
}
screen_and_cursor() { tmx_screen; echo "cursor $(tmx_cursor)"; }
prompts() { tmx_screen | grep -c '^Serial:'; }
prompts_reach() { (($(prompts) >= $1)); }
big_rows() { tmx_screen | grep -cE '^ #[# ]*$'; }
as_plain() { diff -q "$d/menu.plain" <(screen_and_cursor) >/dev/null; }
cursor_shown() { [[ $(tmx display -p -t "$TMX_TARGET" '#{cursor_flag}') == 1 ]]; }

case $case_name in
ask-serial-and-verdicts)
    # The menu as a run without the options shows it.
    tmx_run 80 25 "$binary"
    tmx_wait_text "Choose:"
    screen_and_cursor >"$d/menu.plain"
    tmx_send Escape
    tmx_expect_exit 0

    run_after_a_line 80 25 "$binary" --ask-serial --serial-pattern "$pattern" "${who[@]}" --ask-verdict --record "$record"
    tmx_keys /Serial: S N 1 Enter "/serial 'SN1' does not match --serial-pattern '\\^SN\\[0-9\\]\\{4\\}\\$'"
    tmx_wait "the second prompt" prompts_reach 2
    tmx_keys Enter # an empty line: asked again
    tmx_wait "the third prompt" prompts_reach 3
    tmx_keys S N 1 2 x BSpace 3 4
    tmx_wait "the serial as edited" tmx_has_line "Serial: SN1234"
    [[ ! -e $record ]] || tmx_fail "the record was opened before the serial was taken"
    tmx_keys Enter /Choose:
    tmx_wait "the menu as without the options" as_plain
    # P after the output walk, F after the counter, ESC after the input monitor; x answers nothing.
    tmx_keys 2 /Loop: Escape "/Was it right\\? P: pass  F: fail  ESC: no verdict" x p /Choose:
    tmx_keys 4 /Loop: Escape "/Was it right" F /Choose:
    tmx_keys 3 /Loop: Escape "/Was it right" Escape /Choose:
    tmx_send Escape
    tmx_expect_exit 0
    valid "$record"
    expect '[.test, .verdict, .ended_by] | join(" ")' $'output pass esc\ncounter fail esc\ninput operator esc'
    expect_identity SN1234 3
    ;;
esc-at-the-serial-prompt | ctrl-c-at-the-serial-prompt)
    # Nothing is touched: the card (its trace), the record, the screen.
    run_after_a_line 80 25 env "VANTROK_SIM=trace=$d/trace" "$binary" --ask-serial --record "$record"
    tmx_keys /Serial: A B
    if [[ $case_name == esc-* ]]; then
        tmx_send Escape
        tmx_expect_exit 0
    else
        tmx_send C-c
        tmx_expect_exit 130
    fi
    [[ ! -e $record && ! -e $d/trace ]] || tmx_fail "the record or the card was touched"
    tmx_screen_has "before the run" || tmx_fail "the screen was cleared"
    cursor_shown || tmx_fail "the cursor is hidden after the run"
    ;;
ask-serial-without-a-terminal)
    VANTROK_SIM= "$binary" --ask-serial --loopback </dev/null >"$d/out" 2>"$d/err"
    status=$?
    [[ $status == 2 ]] || tmx_fail "status $status, expected 2"
    [[ $(cat "$d/err") == "$name: --ask-serial reads the serial at a terminal: standard input is not one" ]] ||
        tmx_fail "standard error is \"$(cat "$d/err")\""
    [[ ! -s $d/out ]] || tmx_fail "the loopback ran: $(cat "$d/out")"
    ;;
scan-to-test-with-the-verdict-piped)
    # A station's loop: the prompt on the terminal (standard error), the verdict line into a pipe,
    # and no large letters where standard output is not a terminal.
    tmx_run 80 25 bash -c 'exec "$@" 2>/dev/tty | cat >"$0"' "$d/out" "$binary" --ask-serial --loopback "${who[@]}" \
        --record "$record"
    tmx_keys /Serial: S N 7 Enter
    tmx_expect_exit 0
    [[ $(cat "$d/out") == "loopback: PASS 2400 steps" ]] || tmx_fail "standard output is \"$(cat "$d/out")\""
    (($(big_rows) == 0)) || tmx_fail "the large letters went to a terminal that did not ask for them"
    valid "$record"
    expect_identity SN7 1
    ;;
large-pass-until-a-key)
    # A key, or Ctrl-C at the wait: the verdict stands and the terminal comes back either way.
    for key in x C-c; do
        run_after_a_line 80 25 "$binary" --loopback --serial SN-1 --record "$record"
        tmx_wait_text "Press any key"
        (($(big_rows) >= 7)) || tmx_fail "no large letters"
        tmx_has_line "serial: SN-1" && tmx_has_line "loopback: PASS 2400 steps" || tmx_fail "the serial or the verdict is missing"
        tmx_screen_has "before the run" && tmx_fail "the large verdict does not fill the screen"
        tmx_send "$key"
        tmx_expect_exit 0
        # As found: the lines before and the verdict line, the cursor shown, on the line after them.
        [[ $(tmx_screen | grep -v '^$') == $'before the run\nloopback: PASS 2400 steps' ]] ||
            tmx_fail "$key: the terminal is not as it was found"
        [[ $(tmx_cursor) == 1,3 ]] || tmx_fail "$key: the cursor is at $(tmx_cursor)"
        cursor_shown || tmx_fail "$key: the cursor is hidden after the run"
    done
    valid "$record"
    ;;
large-fail-at-once)
    run_after_a_line 80 25 env VANTROK_SIM=fault=stuck0:PB2.3 "$binary" --loopback --serial SN-2 --no-wait
    tmx_expect_exit 3
    (($(big_rows) >= 7)) || tmx_fail "no large letters"
    tmx_has_line "serial: SN-2" || tmx_fail "no serial"
    # The big verdict's summary counts the pins; the verdict line names them, on standard output.
    tmx_has_line "1 of 24 pins wrong in 100 of 2400 steps; every pin in the verdict line" || tmx_fail "no summary"
    tmx_has_line "fault: stuck_low PB1.4->PB2.3 (reads low whatever is driven)" || tmx_fail "no fault line"
    tmx_screen_has "Press any key" && tmx_fail "--no-wait asks for a key"
    cursor_shown || tmx_fail "the cursor is hidden after the run"
    ;;
identity-on-every-way-out)
    # The card not found, Ctrl-C and a hang-up inside a test, a platform error inside a test (the
    # trace beyond the file-size limit), and the unattended loopback: each line has who and where.
    args=(--serial SN-9 "${who[@]}" --record "$record")
    tmx_run 80 25 env VANTROK_SIM=card=absent "$binary" "${args[@]}"
    tmx_expect_exit 1
    tmx_run 80 25 env VANTROK_SIM=fault=stuck0:PB2.3 "$binary" "${args[@]}"
    tmx_keys /Choose: 1 /Error C-c
    tmx_expect_exit 130
    tmx_run 80 25 env VANTROK_SIM=fault=stuck0:PB2.3 "$binary" "${args[@]}"
    tmx_keys /Choose: 1 /Error
    kill -HUP "$(tmx_pid)"
    tmx_expect_exit 2
    tmx_run 80 25 bash -c 'ulimit -f 64 && exec "$@"' limit "$binary" --trace "$d/trace" "${args[@]}"
    tmx_keys /Choose: 3
    tmx_expect_exit 2
    VANTROK_SIM= "$binary" --loopback "${args[@]}" </dev/null >/dev/null 2>&1
    valid "$record"
    expect '[.event, .ended_by // "-"] | join(" ")' $'card_missing -\ntest signal\ntest hangup\ntest error\ntest complete'
    expect_identity SN-9 5
    ;;
*)
    tmx_fail "no such case: $case_name"
    ;;
esac
tmx_pass
