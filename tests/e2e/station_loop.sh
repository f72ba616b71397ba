#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The operator's station on a real terminal, as a barcode scanner uses it (a serial and its ending
# typed at once): the loop in the program (--repeat) card after card, a scan during a test that is
# nobody's serial, in the loop and in a shell's own loop, the scanner's endings, the prompt's
# characters as typed and its redraw after Ctrl-Z, the large verdict at the station's sizes, CHECK
# FIXTURE, and --safe-exit's reset at every way out. Every record line is checked against the
# schema by the real validator.
# usage: station_loop.sh BINARY SCHEMA VALIDATOR CASE
source "$(dirname "$0")/../support/tmux.sh"
source "$(dirname "$0")/../support/station.sh"
take_station_args "$@"
record=$d/record.jsonl
need jq

# A scan as a scanner types it: the serial and its ending at once.
scan() { # SERIAL [ENDING...]
    local serial=$1
    shift
    tmx_send -l -- "$serial"
    if (($#)); then tmx_send "$@"; else tmx_send Enter; fi
}
prompts() { local s; s=$(tmx_screen) && grep -c "^Next card's serial:" <<<"$s"; }
big_rows() { local s; s=$(tmx_screen) && grep -cE '^ +#[# ]*$' <<<"$s"; }
serials() { jq -r '.serial' "$record" | xargs; }
# The verdict of a card held with the next prompt under it.
wait_next_prompt() { tmx_wait_screen "^Next card's serial: *$"; }
loop=(--loopback --ask-serial --repeat --serial-pattern '^TV[0-9]{6}$' --record "$record")
# The binary with its standard error on the terminal, where the progress line goes.
on_screen=(bash -c 'exec "$@" 2>/dev/tty' stderr-on-the-terminal)

case $case_name in
scan-during-a-test-in-the-loop)
    tmx_run 80 25 "${on_screen[@]}" "$binary" "${loop[@]}" --duration 2
    tmx_wait_screen '^Serial: *$'
    scan TV000060
    tmx_wait_screen 'loopback: pass +[0-9]+ of 100'
    scan TV000061 # during the test: nobody's serial
    tmx_wait_screen 'typed during the test, ignored: scan the next card after the verdict'
    wait_next_prompt
    tmx_screen_has "TV000061" && tmx_fail "the scan during the test was echoed or taken"
    tmx_has_line "serial: TV000060" || tmx_fail "the verdict does not name the card tested"
    (($(big_rows) >= 14)) || tmx_fail "no large letters"
    scan TV000062
    # The old verdict is gone the moment the next serial is taken.
    tmx_wait_screen_gone 'serial: TV000060'
    tmx_wait_screen 'loopback: pass +[0-9]+ of 100'
    tmx_screen_has '#####' && tmx_fail "the last card's verdict stands while the next card is tested"
    wait_next_prompt
    tmx_has_line "serial: TV000062" || tmx_fail "the second verdict does not name its card"
    tmx_screen_has "typed during the test" && tmx_fail "the note stays for a card nobody typed during"
    tmx_send Escape
    tmx_expect_exit 0
    valid "$record"
    [[ $(serials) == "TV000060 TV000062" ]] || tmx_fail "the record's serials are $(serials)"
    expect '[.verdict, .ended_by] | join(" ")' $'pass complete\npass complete'
    # The terminal as found, with the last card's verdict lines, which say whose they are: the first
    # card's serial prompt stands above them.
    tmx_wait "the screen given back" tmx_has_line "loopback: PASS 2400 steps"
    tmx_has_line "serial: TV000062" || tmx_fail "the last verdict given back under the first card's serial alone"
    ;;
scan-during-a-test-in-a-shell-loop)
    # Today's loop in the shell: the keys typed during the run go to nobody, not to the shell.
    tmx_run_in_shell 80 25 "${on_screen[@]}" "$binary" --ask-serial --loopback --no-wait --duration 2 --record "$record"
    tmx_wait_screen '^Serial: *$'
    scan TV000070
    tmx_wait_screen 'loopback: pass +[0-9]+ of 100'
    scan $'TV\u00e41'
    tmx_shell_finish
    tmx_expect_exit 0
    tmx_send "echo shell-ok" Enter
    tmx_wait_text "shell-ok"
    tmx_screen_matches 'command not found|TV.1' && tmx_fail "the keys typed during the run reached the shell"
    tmx_has_line "typed during the test, ignored: scan the next card after the verdict" ||
        tmx_fail "the verdict does not say the keys were ignored"
    valid "$record"
    [[ $(serials) == TV000070 ]] || tmx_fail "the record's serials are $(serials)"
    ;;
typed-before-the-prompt)
    # Keys typed while the program starts, before the prompt is there, answer nothing.
    tmx_run 80 25 bash -c 'sleep 0.5; exec "$@"' x "$binary" --ask-serial --loopback --no-wait --record "$record"
    tmx_send -l TV000001
    tmx_send Enter
    tmx_wait_screen '^Serial: *$'
    sleep 0.3
    [[ ! -e $record ]] || tmx_fail "a serial typed before the prompt was taken"
    scan TV000002
    tmx_expect_exit 0
    [[ $(serials) == TV000002 ]] || tmx_fail "the record's serials are $(serials)"
    ;;
scanner-endings)
    # Tab, CR, LF and CR LF each end one serial, once: no empty line, no prompt taken twice.
    tmx_run 80 25 "$binary" "${loop[@]}"
    tmx_wait_screen '^Serial: *$'
    scan TV000001 Tab
    wait_next_prompt
    scan TV000002 C-j
    wait_next_prompt
    scan TV000003 C-m C-j
    wait_next_prompt
    sleep 0.3
    (($(prompts) == 1)) || tmx_fail "CR LF gave a second line"
    scan TV000004 C-m
    wait_next_prompt
    tmx_send Escape
    tmx_expect_exit 0
    valid "$record"
    [[ $(serials) == "TV000001 TV000002 TV000003 TV000004" ]] || tmx_fail "the record's serials are $(serials)"
    ;;
repeat-ended-by-esc-ctrl-c-and-a-hang-up)
    # ESC at the first prompt: nothing created.
    tmx_run 80 25 "$binary" "${loop[@]}"
    tmx_wait_screen '^Serial: *$'
    tmx_send Escape
    tmx_expect_exit 0
    [[ ! -e $record ]] || tmx_fail "ESC at the first prompt created the record"
    # Ctrl-C during the second card's test: 130, the first card's line and the second's, ended by it.
    tmx_run 80 25 "${on_screen[@]}" "$binary" "${loop[@]}" --duration 4
    tmx_wait_screen '^Serial: *$'
    scan TV000011
    wait_next_prompt
    scan TV000012
    tmx_wait_screen 'loopback: pass +[0-9]+ of 100'
    tmx_send C-c
    tmx_expect_exit 130
    # A hang-up during a test: 2, its line ended by it.
    tmx_run 80 25 "${on_screen[@]}" "$binary" "${loop[@]}" --duration 4
    tmx_wait_screen '^Serial: *$'
    scan TV000013
    tmx_wait_screen 'loopback: pass +[0-9]+ of 100'
    kill -HUP "$(tmx_pid)"
    tmx_expect_exit 2
    # Ctrl-C at the next card's prompt: 130, nothing more recorded.
    tmx_run 80 25 "$binary" "${loop[@]}"
    tmx_wait_screen '^Serial: *$'
    scan TV000014
    wait_next_prompt
    tmx_send C-c
    tmx_expect_exit 130
    valid "$record"
    expect '[.serial, .ended_by, .signal // "-"] | join(" ")' \
        $'TV000011 complete -\nTV000012 signal SIGINT\nTV000013 hangup -\nTV000014 complete -'
    # A crash at the next card's prompt, which ends the process from its handler: the alternate
    # screen left and the settings back all the same, the shell's screen under them.
    tmx_run 80 25 "$binary" "${loop[@]}"
    tmx_wait_screen '^Serial: *$'
    scan TV000015
    wait_next_prompt
    [[ $(tmx display -p -t "$TMX_TARGET" '#{alternate_on}') == 1 ]] || tmx_fail "the session is not on the alternate screen"
    kill -SEGV "$(tmx_pid)"
    [[ $(tmx_wait_exit) != 0 ]] || tmx_fail "a crash ended with status 0"
    [[ $(tmx display -p -t "$TMX_TARGET" '#{alternate_on}') == 0 ]] || tmx_fail "a crash left the alternate screen on"
    tmx_is_cooked || tmx_fail "a crash left the terminal's settings changed"
    ;;
repeat-needs-the-loopback-and-the-prompt)
    for args in "--repeat" "--loopback --repeat" "--ask-serial --repeat" "--loopback --ask-serial --repeat --no-wait"; do
        # shellcheck disable=SC2086 # the words are options
        "$binary" $args </dev/null >"$d/out" 2>"$d/err"
        status=$?
        [[ $status == 2 ]] || tmx_fail "$args: status $status"
        grep -q -- "--repeat" "$d/err" || tmx_fail "$args: the message does not name --repeat: $(cat "$d/err")"
    done
    ;;
prompt-keeps-characters-and-comes-back-after-ctrl-z)
    tmx_run_in_shell 80 25 "$binary" --ask-serial --loopback --no-wait --serial-pattern '^.{6}$' --record "$record"
    tmx_wait_screen '^Serial: *$'
    tmx_send -l $'T\u200bV'             # a zero-width space is refused as it is typed
    tmx_send -l $'\u20ac123\u0416'      # the euro sign and a Cyrillic Zhe, as they are
    tmx_wait "the line as typed" tmx_has_line $'Serial: TV\u20ac123\u0416'
    tmx_send C-z
    tmx_wait_text "Stopped"
    tmx_send fg Enter
    tmx_wait "the prompt drawn again with its text" tmx_screen_matches $'^Serial: TV\u20ac123\u0416$'
    tmx_send BSpace
    tmx_send Enter
    tmx_shell_finish
    tmx_expect_exit 0
    valid "$record"
    [[ $(serials) == $'TV\u20ac123' ]] || tmx_fail "the record's serial is $(serials)"
    ;;
large-verdict-at-the-stations-sizes)
    # The letters at their size whatever the fault, the fault line whole, the short summary.
    while IFS='|' read -r size settings rows line; do
        tmx_run "${size%x*}" "${size#*x}" env "VANTROK_SIM=$settings" "$binary" --loopback --serial TV000095 --no-wait
        tmx_wait_end
        (($(big_rows) == rows)) || tmx_fail "$size $settings: $(big_rows) rows of letters, expected $rows"
        tmx_screen_has "$line" || tmx_fail "$size $settings: no \"$line\""
        tmx_has_line "serial: TV000095" || tmx_fail "$size $settings: no serial"
    done <<'TABLE'
80x24||14|loopback: PASS 2400 steps
80x25|fault=open:PA1.0|14|23 of 24 pins wrong in 2300 of 2400 steps; every pin in the verdict line
132x43|fault=open:PA1.0|28|fault: high_or_open PA1.0->PC2.7 (reads high whatever is driven: stuck high, or open at either end)
80x24|fault=stuck1:PC2.7 fault=open:PB1.2|14|fault: high_or_open PB1.2->PB2.5 (reads high whatever is driven: stuck high, or
TABLE
    ;;
check-fixture)
    tmx_run 80 25 env VANTROK_SIM=fixture=none "$binary" --loopback --serial TV000096 --no-wait --record "$record"
    tmx_expect_exit 4
    (($(big_rows) == 14)) || tmx_fail "no large letters"
    tmx_screen_matches '^ +### +# +# +#####' || tmx_fail "the letters are not CHECK FIXTURE"
    tmx_has_line "not tested: the fixture answered nothing, every wire read high" || tmx_fail "no word on what happened"
    tmx_screen_has "check: the loopback fixture plugged in and seated" || tmx_fail "no word on what to check"
    valid "$record"
    expect '[.verdict, (.faults | map(.kind) | join(","))] | join(" ")' "fail no_fixture"
    ;;
safe-exit-at-every-way-out)
    # The trace ends with the reset writes, for every test key and every way out; the waveforms show
    # every pin released.
    reset=$'out E003 9B\nout E007 9B\nout E00B 36\nout E00B 76\nout E00B B6'
    ends_with_reset() { # WHAT
        [[ $(grep -v '^\(delay\|getch\)' "$d/t.trace" | tail -n 5) == "$reset" ]] ||
            tmx_fail "$1: the trace does not end with the reset: $(tail -n 8 "$d/t.trace" | xargs)"
    }
    for key in 1 2 3 4 5 6 7 8; do
        tmx_run 80 25 env "VANTROK_SIM=trace=$d/t.trace" "$binary" --safe-exit
        tmx_keys /Choose: "$key" /Loop Escape
        [[ $key == 1 ]] && tmx_keys "/Press any key" x # the loopback's closing prompt
        tmx_keys '!Loop:' Escape
        tmx_expect_exit 0
        ends_with_reset "key $key, ESC"
        # The test's own end puts the card back before the menu comes.
        grep -q -- "$(head -c 11 <<<"$reset")" "$d/t.trace" || tmx_fail "key $key: no reset"
    done
    for way in C-c TERM HUP; do
        tmx_run 80 25 env "VANTROK_SIM=trace=$d/t.trace" "$binary" --safe-exit
        tmx_keys /Choose: 2 /Loop
        case $way in
        C-c) tmx_send C-c; expected=130 ;;
        TERM) kill -TERM "$(tmx_pid)"; expected=143 ;;
        HUP) kill -HUP "$(tmx_pid)"; expected=2 ;;
        esac
        tmx_expect_exit "$expected"
        ends_with_reset "$way in the output test"
    done
    # A platform error inside a test: the waveform file beyond the size limit in the counter test,
    # whose outputs toggle at 100 kHz.
    tmx_run 80 25 bash -c 'ulimit -f 200 && exec "$@"' limit env "VANTROK_SIM=trace=$d/t.trace vcd=$d/big.vcd" \
        "$binary" --safe-exit
    tmx_keys /Choose: 4
    tmx_expect_exit 2
    ends_with_reset "a platform error in the input test"
    # The unattended loopback, its diagnostic pass included, and the waveforms after it.
    VANTROK_SIM="fault=stuck0:PB2.3 trace=$d/t.trace vcd=$d/w.vcd" "$binary" --loopback --safe-exit </dev/null >/dev/null 2>&1
    ends_with_reset "the unattended loopback"
    released=$(awk '/\$var/ && /_drive/ { id[$4] = $5 } /^[01xz]/ { v = substr($0, 1, 1); c = substr($0, 2); if (c in id) last[c] = v }
        /^b/ { split($0, p, " "); if (p[2] in id) last[p[2]] = substr(p[1], 2) }
        END { for (c in id) if (last[c] !~ /^z+$/) print id[c] "=" last[c] }' "$d/w.vcd")
    [[ -z $released ]] || tmx_fail "pins still driven after the reset: $released"
    # Without the option the trace is as it was: the output walk's last pattern stays.
    tmx_run 80 25 env "VANTROK_SIM=trace=$d/t.trace" "$binary"
    tmx_keys /Choose: 2 /Loop Escape !Loop: Escape
    tmx_expect_exit 0
    grep -q '^out E007 9B$' "$d/t.trace" && tmx_fail "a reset without --safe-exit"
    ;;
*)
    tmx_fail "no such case: $case_name"
    ;;
esac
tmx_pass
