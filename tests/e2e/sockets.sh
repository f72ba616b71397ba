#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Several cards at once through the simulator binary: every socket's verdict line and record line
# (checked against the schema by a real validator) with its own serial, the one status of each mix
# of verdicts, a fault on one card named on that card only, a socket's process killed mid-run, a
# signal to the parent, the serials asked for per socket, the screen at 80x25, files per socket,
# the check, and what is refused.
# usage: sockets.sh BINARY SCHEMA VALIDATOR CASE
source "$(dirname "$0")/../support/tmux.sh"
source "$(dirname "$0")/../support/station.sh"
take_station_args "$@"
record=$d/record.jsonl

need jq

# --serial slotK=SN-K for the slots 3 to N+2 (the simulator's card k is in slot k+2).
serials() { # N
    local k
    for ((k = 3; k <= $1 + 2; k++)); do printf -- '--serial slot%d=SN-%d ' "$k" "$k"; done
}
# The record's lines without their times, by socket: what two runs of the same cards share.
timeless() { # FILE: the lines without what differs from run to run (times, the runs' ids)
    jq -c 'del(.started, .ended, .time, .run_id)' "$1" | sort
}
# The children of a process, and whether it has as many as N.
children_of() { cat "/proc/$1/task/$1/children" 2>/dev/null; }
has_children() { # PID N
    local kids
    read -r -a kids <<<"$(children_of "$1")"
    ((${#kids[@]} >= $2))
}
# N children of PID, each catching SIGTERM: their runs under way, each to record itself.
children_catch_term() { # PID N
    local kids kid caught
    read -r -a kids <<<"$(children_of "$1")"
    ((${#kids[@]} >= $2)) || return 1
    for kid in "${kids[@]}"; do
        caught=$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$kid/status" 2>/dev/null) || return 1
        [[ -n $caught ]] && ((16#$caught >> 14 & 1)) || return 1 # bit 14: SIGTERM (15)
    done
}

case $case_name in
cards-1 | cards-2 | cards-4 | cards-8)
    n=${case_name#cards-}
    # shellcheck disable=SC2046 # the serials are words
    run "cards=$n" --card all --loopback --record "$record" $(serials "$n")
    expect_status 0
    want=""
    for ((k = 3; k <= n + 2; k++)); do want+="slot $k: loopback: PASS 2400 steps"$'\n'; done
    expect_out "${want}cards: $n tested, $n PASS"
    valid "$record"
    [[ $(wc -l <"$record") == "$n" ]] || tmx_fail "$(wc -l <"$record") record lines for $n cards"
    # Each line its socket's: the serial, the card's location and I/O base (E000, D000, ...).
    got=$(jq -r '[.socket, .serial, .location, .base, .verdict, .ended_by] | join(" ")' "$record" | sort -V)
    want=""
    for ((k = 1; k <= n; k++)); do
        want+=$(printf 'slot %d SN-%d 0000:%02x:00.0 %X000 pass complete' $((k + 2)) $((k + 2)) "$k" $((15 - k)))$'\n'
    done
    [[ $got == "${want%$'\n'}" ]] || tmx_fail "the record lines are
$got
expected
${want%$'\n'}"
    ;;
statuses)
    # The one status of each mix, worst first: 2 an error > 3 a fail > 4 not tested > 1 a card named
    # and not there > 0; and the summary that says so.
    while IFS='|' read -r settings cards given status summary; do
        # shellcheck disable=SC2086 # the serials are words
        run "$settings" --card "$cards" --loopback $given
        expect_status "$status"
        [[ $(tail -n 1 "$d/out") == "$summary" ]] || tmx_fail "$settings $cards: the summary is \"$(tail -n 1 "$d/out")\", expected \"$summary\""
    done <<'TABLE'
cards=3|all|--serial slot3=A --serial slot4=B --serial slot5=C|0|cards: 3 tested, 3 PASS
cards=3 card2.fault=stuck0:PB2.3|all|--serial slot3=A --serial slot4=B --serial slot5=C|3|cards: 3 tested, 2 PASS, 1 FAIL (slot 4)
cards=3|all|--serial slot3=A --serial 5=C|4|cards: 2 tested, 2 PASS, 1 NOT TESTED (slot 4)
cards=2|01:00.0,02:00.0,07:00.0|--serial slot3=A --serial 02:00.0=B|1|cards: 2 tested, 2 PASS, 1 NO CARD (0000:07:00.0)
cards=3 card3.bar2=0|all|--serial slot3=A --serial slot4=B --serial slot5=C|2|cards: 3 tested, 2 PASS, 1 ERROR (slot 5)
cards=3 card1.fault=stuck0:PA1.0|01:00.0,02:00.0,09:00.0|--serial slot3=A|3|cards: 1 tested, 0 PASS, 1 FAIL (slot 3), 1 NO CARD (0000:09:00.0), 1 NOT TESTED (slot 4)
cards=2|01:00.0,02:00.0,09:00.0|--serial slot3=A|4|cards: 1 tested, 1 PASS, 1 NO CARD (0000:09:00.0), 1 NOT TESTED (slot 4)
cards=3 card1.bar2=0 card2.fault=stuck0:PA1.0|all|--serial slot3=A --serial slot4=B|2|cards: 2 tested, 0 PASS, 1 FAIL (slot 4), 1 ERROR (slot 3), 1 NOT TESTED (slot 5)
cards=3 card2.fixture=none|all|--serial slot3=A --serial slot4=B --serial slot5=C|4|cards: 2 tested, 2 PASS, 1 CHECK FIXTURE (slot 4)
cards=3 card2.fixture=none card3.fault=stuck0:PA1.0|all|--serial slot3=A --serial slot4=B --serial slot5=C|3|cards: 2 tested, 1 PASS, 1 FAIL (slot 5), 1 CHECK FIXTURE (slot 4)
TABLE
    # The card named and not there leaves its line, as one card not found does, with its socket.
    run "cards=1" --card 01:00.0,07:00.0 --loopback --serial slot3=A --record "$record"
    expect_status 1
    valid "$record"
    expect 'select(.event == "card_missing") | [.socket, .bios_status] | join(" ")' "0000:07:00.0 86"
    expect_err_has "$name: 0000:07:00.0: no card 6666:0101 at 0000:07:00.0 (--card)"
    # No card at all: the record's line of a card not found, and the summary.
    run "card=absent" --card all --loopback --record "$d/none.jsonl"
    expect_status 1
    expect_out "cards: 0 tested, 0 PASS"
    record=$d/none.jsonl
    valid "$record"
    expect '[.event, .bios_status, .socket] | tostring' '["card_missing","86",null]'
    ;;
fault-on-card-2)
    # shellcheck disable=SC2046
    run "cards=4 card2.fault=stuck0:PB2.3 trace=$d/run.trace" --card all --loopback --record "$record" $(serials 4)
    expect_status 3
    expect_out "slot 3: loopback: PASS 2400 steps
slot 4: loopback: FAIL 100 of 2400 steps, pin 12 (PB1.4 -> PB2.3, the 1 missing)
slot 4: fault: stuck_low PB1.4->PB2.3 (reads low whatever is driven)
slot 5: loopback: PASS 2400 steps
slot 6: loopback: PASS 2400 steps
cards: 4 tested, 3 PASS, 1 FAIL (slot 4)"
    valid "$record"
    expect 'select(.faults != []) | [.socket, .serial, (.faults[] | .kind + " " + (.lines | join(",")))] | join(" ")' \
        "slot 4 SN-4 stuck_low PB1.4,PB2.3"
    [[ $(jq -r 'select(.verdict == "pass") | .socket' "$record" | sort | paste -sd,) == "slot 3,slot 5,slot 6" ]] ||
        tmx_fail "the passing cards are $(jq -r .socket "$record")"
    # Each socket's trace holds its own card's ports and its own diagnosis.
    for k in 3 4 5 6; do
        base=$(printf '%X' $((0xE000 - (k - 3) * 0x1000)))
        [[ $(grep -E '^(in|out) ' "$d/run.slot$k.trace" | grep -cv " ${base:0:2}0[0-9A-F] ") == 0 ]] ||
            tmx_fail "slot $k's trace has ports outside ${base}-${base:0:2}0F: $(grep -E '^(in|out) ' "$d/run.slot$k.trace" | grep -v " ${base:0:2}0" | head -3)"
    done
    [[ $(grep -c '^delay 512$' "$d/run.slot4.trace") == 1 && $(grep -c '^delay 512$' "$d/run.slot3.trace") == 0 ]] ||
        tmx_fail "the diagnosis is not in the failing card's trace alone"
    ;;
kill)
    # One socket's process killed with SIGKILL mid-run: the parent writes its line; the other
    # sockets' verdicts and lines are those of a run without the kill.
    settings="cards=4 card3.fault=short:PA1.0+PA1.1"
    # shellcheck disable=SC2046
    run "$settings" --card all --loopback --duration 2 --record "$d/whole.jsonl" $(serials 4)
    expect_status 3
    cp "$d/out" "$d/whole.out"
    # shellcheck disable=SC2046
    VANTROK_SIM=$settings "$binary" --card all --loopback --duration 2 --record "$record" $(serials 4) \
        </dev/null >"$d/out" 2>"$d/err" &
    parent=$!
    tmx_wait "the sockets' processes" has_children "$parent" 4
    read -r -a kids <<<"$(children_of "$parent")"
    ((${#kids[@]} == 4)) || tmx_fail "${#kids[@]} processes for 4 sockets"
    kill -KILL "${kids[1]}" # one socket's
    wait "$parent"
    echo $? >"$d/status"
    expect_status 2
    valid "$record"
    # The killed one, whichever socket it was, has the parent's line with its own serial.
    killed=$(jq -r 'select(.signal == "SIGKILL") | .socket' "$record")
    [[ $killed =~ ^slot\ [3-6]$ ]] || tmx_fail "the sockets ended by SIGKILL: '$killed'"
    k=${killed#slot }
    expect 'select(.signal == "SIGKILL") | [.serial, .ended_by, .test] | join(" ")' "SN-$k signal loopback"
    # What the parent heard of its steps: none failed yet, or some (the card with the short).
    grep -qE "^$killed: loopback: (INCOMPLETE [0-9]+ of 2400|FAIL [0-9]+ of [0-9]+) steps.*, ended by SIGKILL\$" "$d/out" ||
        tmx_fail "$killed's line is $(grep "^$killed" "$d/out")"
    diff <(grep -v "^$killed:\|^cards:" "$d/whole.out") <(grep -v "^$killed:\|^cards:" "$d/out") >"$d/diff" ||
        tmx_fail "the other sockets' verdicts differ: $(cat "$d/diff")"
    diff <(timeless "$d/whole.jsonl" | grep -v "\"socket\":\"$killed\"") \
        <(timeless "$record" | grep -v "\"socket\":\"$killed\"") >"$d/diff" ||
        tmx_fail "the other sockets' record lines differ: $(cat "$d/diff")"
    grep -qE "^cards: 4 tested, .*1 INCOMPLETE \($killed\)\$" "$d/out" || tmx_fail "the summary is $(tail -n 1 "$d/out")"
    # The killed socket's run has its one line, the parent's, under the id its process kept its
    # journal entry by: the next start on the record finds no lost run to write.
    run "" --loopback --serial SN-next --record "$record"
    expect_status 0
    expect 'select(.serial == "SN-'"$k"'") | .ended_by' "signal"
    [[ $(jq -s 'map(select(.ended_by == "lost")) | length' "$record") == 0 ]] ||
        tmx_fail "a lost line was written for a run the parent recorded: $(jq -c 'select(.ended_by == "lost")' "$record")"
    [[ -z $(ls -A "$record.journal") ]] || tmx_fail "journal entries left: $(ls "$record.journal")"
    ;;
lost)
    # The whole PC gone in the middle of several cards' runs (the parent and every socket's process
    # killed at once): the next start writes each socket's run as lost, once, with its socket.
    # shellcheck disable=SC2046
    VANTROK_SIM="cards=3" "$binary" --card all --loopback --duration 16 --record "$record" $(serials 3) \
        </dev/null >"$d/out" 2>"$d/err" &
    parent=$!
    tmx_wait "the sockets' processes" has_children "$parent" 3
    read -r -a kids <<<"$(children_of "$parent")"
    tmx_wait "the sockets' journal entries" eval '(($(ls "$record.journal" 2>/dev/null | wc -l) == 3))'
    kill -KILL "$parent" "${kids[@]}"
    wait "$parent" 2>/dev/null
    for pid in "${kids[@]}"; do tmx_wait "socket process $pid gone" eval "! kill -0 $pid 2>/dev/null"; done
    run "" --loopback --serial SN-next --record "$record"
    expect_status 0
    valid "$record"
    got=$(jq -r 'select(.ended_by == "lost") | .socket + " " + .serial' "$record" | sort | tr '\n' ,)
    [[ $got == "slot 3 SN-3,slot 4 SN-4,slot 5 SN-5," ]] || tmx_fail "the lost lines are '$got'"
    run "" --loopback --serial SN-after --record "$record"
    [[ $(jq -s 'map(select(.ended_by == "lost")) | length' "$record") == 3 ]] || tmx_fail "a lost run written twice"
    ;;
signal-to-the-parent)
    # A SIGTERM to the parent reaches every socket's process, and each records itself.
    set -m
    # shellcheck disable=SC2046
    VANTROK_SIM=cards=3 "$binary" --card all --loopback --duration 4 --record "$record" $(serials 3) \
        </dev/null >"$d/out" 2>"$d/err" &
    parent=$!
    tmx_wait "the sockets' processes, each catching SIGTERM" children_catch_term "$parent" 3
    kill -TERM "$parent"
    wait "$parent"
    status=$?
    [[ $status == 143 ]] || tmx_fail "status $status, expected 143"
    valid "$record"
    [[ $(jq -r '[.ended_by, .signal] | join(" ")' "$record" | sort -u) == "signal SIGTERM" &&
        $(wc -l <"$record") == 3 ]] || tmx_fail "the record lines are $(cat "$record")"
    [[ $(grep -c 'ended by a signal$' "$d/out") == 3 ]] || tmx_fail "standard output is $(cat "$d/out")"
    ;;
ask-serial)
    # Each socket's serial asked for in slot order, checked by the pattern, a serial given twice
    # refused; ESC at a prompt ends the run with nothing created.
    tmx_run 80 25 env VANTROK_SIM=cards=3 "$binary" --card all --loopback --ask-serial \
        --serial-pattern '^TV[0-9]{6}$' --record "$record"
    tmx_keys "/Serial of the card in slot 3 \\(0000:01:00.0\\):" TV000061 Enter \
        "/Serial of the card in slot 4 \\(0000:02:00.0\\):" TV000061 Enter \
        "/TV000061 is already the serial of the card in slot 3" TV61 Enter \
        "/serial 'TV61' does not match --serial-pattern" TV000062 Enter \
        "/Serial of the card in slot 5 \\(0000:03:00.0\\):" TV000063 Enter \
        "/Press any key"
    tmx_send x
    tmx_expect_exit 0
    valid "$record"
    [[ $(jq -r '[.socket, .serial] | join(" ")' "$record" | sort) == $'slot 3 TV000061\nslot 4 TV000062\nslot 5 TV000063' ]] ||
        tmx_fail "the serials by socket are $(jq -c '[.socket, .serial]' "$record")"
    rm -f "$record"
    tmx_run 80 25 env "VANTROK_SIM=cards=2 trace=$d/t" "$binary" --card all --loopback --ask-serial --record "$record"
    tmx_keys "/slot 3 \\(0000:01:00.0\\):" A Enter "/slot 4 \\(0000:02:00.0\\):" Escape
    tmx_expect_exit 0
    [[ ! -e $record && -z $(ls "$d" | grep '^t\.') ]] || tmx_fail "a file was made before every serial was given"
    ;;
screen-4 | screen-8)
    # On a terminal: a row per socket while the cards run, then their verdicts until a key; the
    # terminal as it was found after it.
    n=${case_name#screen-}
    # shellcheck disable=SC2046
    tmx_run 80 25 env "VANTROK_SIM=cards=$n card2.fault=stuck0:PB2.3" "$binary" --card all --loopback --duration 2 \
        $(serials "$n")
    tmx_wait_screen '^ slot 3 +SN-3 +(pass +[0-9]+ of 100|starting)'
    rows() { tmx_screen | grep -cE '^ slot [0-9]+ +SN-[0-9]+ +(starting|pass|done|diagnosing|PASS|FAIL)'; }
    [[ $(rows) == "$n" ]] || tmx_fail "$(rows) rows of progress for $n sockets"
    tmx_wait_screen "Press any key"
    if ((n == 4)); then
        tmx_has_line "slot 3              slot 4              slot 5              slot 6" ||
            tmx_fail "the sockets are not side by side"
        big=$(tmx_screen | grep -cE '^#')
        ((big == 14)) || tmx_fail "$big rows of large letters, expected 14, as one card's at 80x25"
        tmx_screen_has "serial: SN-4" && tmx_screen_has "fault: stuck_low" || tmx_fail "slot 4's verdict is not shown"
    else
        for ((k = 3; k <= n + 2; k++)); do
            word=PASS
            ((k == 4)) && word=FAIL
            tmx_screen_matches "^ slot $k +SN-$k +$word\$" || tmx_fail "no row for slot $k with $word"
        done
        tmx_screen_has "    fault: stuck_low PB1.4->PB2.3" || tmx_fail "slot 4's fault is not under it"
    fi
    [[ $(tmx_screen | wc -l) -le 25 ]] || tmx_fail "more than the screen"
    tmx_send x
    tmx_expect_exit 3
    tmx_wait_text "cards: $n tested, $((n - 1)) PASS, 1 FAIL (slot 4)"
    tmx_screen_has "slot 4: fault: stuck_low PB1.4->PB2.3" || tmx_fail "the lines are not on the terminal after the verdicts"
    ;;
files)
    # --trace and vcd= give a file per socket, the socket before the extension; the waveforms are
    # each card's own, with their save files.
    run "cards=2 card2.fixture=none vcd=$d/walk.vcd" --card all --loopback --trace "$d/run" --serial slot3=A --serial slot4=B
    expect_status 4 # the card without its fixture is not tested
    for f in run.slot3 run.slot4 walk.slot3.vcd walk.slot4.vcd walk.slot3.gtkw walk.slot4.gtkw; do
        [[ -s $d/$f ]] || tmx_fail "no $f: $(ls "$d")"
    done
    [[ ! -e $d/run && ! -e $d/walk.vcd ]] || tmx_fail "a file of the names as given was made: $(ls "$d")"
    grep -q 'settings: .*cards=2 card=present location=01:00.0 slot=3 ' "$d/walk.slot3.vcd" &&
        grep -q 'location=02:00.0 slot=4 .* fixture=none' "$d/walk.slot4.vcd" ||
        tmx_fail "the waveform files do not name their cards: $(grep settings "$d"/walk.*.vcd)"
    grep -q '^out E003 80$' "$d/run.slot3" && grep -q '^out D003 80$' "$d/run.slot4" || tmx_fail "the traces are not each card's"
    # A socket's file that another run holds is refused before any card is touched.
    run "cards=2" --card all --loopback --trace "$d/x.log" --record "$d/x.slot4.log" --serial slot3=A --serial slot4=B
    expect_status 2
    expect_err_has "the record file and the trace file are one file"
    [[ ! -e $d/x.slot3.log ]] || tmx_fail "a file was made before the files were checked"
    ;;
check)
    run "cards=3 card2.slot=none" --check --card all
    expect_status 0
    expect_out "pci: OK the simulated PCI BIOS (VANTROK_SIM)
card: OK 0000:01:00.0 6666:0101 in slot 3, I/O E000-E00F (simulated), no driver
card: OK 0000:02:00.0 6666:0101, I/O D000-D00F (simulated), no driver
card: OK 0000:03:00.0 6666:0101 in slot 5, I/O C000-C00F (simulated), no driver
tested: OK slot 3: 0000:01:00.0 at E000, one of the cards tested at once
access: OK slot 3: the simulated card has no range file to open
tested: OK slot 5: 0000:03:00.0 at C000, one of the cards tested at once
access: OK slot 5: the simulated card has no range file to open
tested: OK 0000:02:00.0: 0000:02:00.0 at D000, one of the cards tested at once
access: OK 0000:02:00.0: the simulated card has no range file to open
lockdown: OK none (the simulated card needs no port access)
terminal: OK none attached (--loopback and --check need none)"
    run "cards=2" --check --card 02:00.0,05:00.0
    expect_status 1
    grep -qx 'tested: PROBLEM 0000:05:00.0: no card 6666:0101 at 0000:05:00.0 (--card): .*' "$d/out" || tmx_fail "$(cat "$d/out")"
    ;;
station-at-80x25)
    # A station of four at 80x25, as an operator meets it: each socket's prompt with the rule in
    # words, a scan during the runs thrown away, a fault, a card without its fixture (CHECK FIXTURE,
    # in its colour), each card reset at its end (--safe-exit), every socket's line in the record.
    tmx_run 80 25 env "VANTROK_SIM=cards=4 card2.fault=open:PA1.0 card3.fixture=none trace=$d/t" "$binary" \
        --card all --loopback --duration 4 --ask-serial --serial-pattern '^TV[0-9]{6}$' \
        --serial-hint 'TV and six digits' --safe-exit --record "$record"
    tmx_keys "/Serial of the card in slot 3 \\(0000:01:00.0\\) \\(TV and six digits\\):" TV61 Enter \
        "/TV61 is not a serial here: TV and six digits" TV000061 Enter \
        "/slot 4 \\(0000:02:00.0\\) \\(TV and six digits\\):" TV000062 Enter \
        "/slot 5 \\(0000:03:00.0\\)" TV000063 Enter "/slot 6 \\(0000:04:00.0\\)" TV000064 Enter
    tmx_wait_screen '^ slot 3 +TV000061 +pass +[0-9]+ of 100'
    tmx_send -l TV000099
    tmx_send Enter
    tmx_wait_screen "Press any key"
    tmx_screen_lacks TV000099 || tmx_fail "the scan during the runs was echoed"
    tmx_screen_has "typed during the test, ignored: scan the next card after the verdict" ||
        tmx_fail "the scan during the runs is not said"
    tmx_screen_has "CHECK FIXTURE" && tmx_screen_has "not tested: the" || tmx_fail "slot 5 is not CHECK FIXTURE"
    # The fault by its kind and wires in the narrow column, what was seen after the verdicts.
    tmx_screen_matches "^.{20}high_or_open " && tmx_screen_matches "^.{20}PA1\.0->PC2\.7 " ||
        tmx_fail "slot 4's fault is not shown"
    tmx capture-pane -e -p -t "$TMX_TARGET" | grep -qF '33mCHECK FIXTURE' ||
        tmx_fail "CHECK FIXTURE is not in yellow"
    [[ $(tmx_screen | grep -cE '^#') == 14 ]] || tmx_fail "the large letters are not 14 rows"
    tmx_send x
    tmx_expect_exit 3
    tmx_wait_text "cards: 3 tested, 2 PASS, 1 FAIL (slot 4), 1 CHECK FIXTURE (slot 5)"
    tmx capture-pane -p -J -S -200 -t "$TMX_TARGET" |
        grep -qF "slot 4: fault: high_or_open PA1.0->PC2.7 (reads high whatever is driven" ||
        tmx_fail "the fault's whole line is not on the terminal after the verdicts"
    valid "$record"
    [[ $(jq -r '[.socket, .serial, .verdict, ([.faults[].kind] | join(","))] | join(" ")' "$record" | sort) == \
        $'slot 3 TV000061 pass \nslot 4 TV000062 fail high_or_open\nslot 5 TV000063 fail no_fixture\nslot 6 TV000064 pass ' ]] ||
        tmx_fail "the record is $(jq -c '[.socket, .serial, .verdict, .faults]' "$record")"
    # Every card reset at its run's end, each through its own ports.
    for k in 3 4 5 6; do
        b=$(printf '%X' $((0xE - (k - 3))))
        want="out ${b}003 9B"$'\n'"out ${b}007 9B"$'\n'"out ${b}00B 36"$'\n'"out ${b}00B 76"$'\n'"out ${b}00B B6"
        [[ $(grep -v '^\(delay\|getch\)' "$d/t.slot$k" | tail -n 5) == "$want" ]] ||
            tmx_fail "slot $k's trace does not end with its card's reset: $(tail -n 5 "$d/t.slot$k" | xargs)"
    done
    ;;
in-the-background)
    # Started in the background from a shell, the run leaves the terminal to the shell (a change to
    # its settings would stop it) and ends as in the foreground, its rows on the terminal.
    tmx_run_in_shell 80 25 true
    tmx_wait "the shell" tmx_prompt_last
    tmx_send "VANTROK_SIM=cards=2 $(printf '%q' "$binary") --card all --loopback --duration 2 --serial slot3=A \
--serial slot4=B >$d/out & wait \$!; echo \$? >$d/bg.status" Enter
    tmx_wait "the run in the background" test -s "$d/bg.status"
    [[ $(cat "$d/bg.status") == 0 ]] || tmx_fail "status $(cat "$d/bg.status") in the background"
    [[ $(tail -n 1 "$d/out") == "cards: 2 tested, 2 PASS" ]] || tmx_fail "standard output is $(cat "$d/out")"
    tmx_send "stty -g >$d/stty.after" Enter
    tmx_wait "stty" test -s "$d/stty.after"
    cmp -s "$d/stty.after" "$TMX_RUN/stty.before" || tmx_fail "the terminal's settings changed"
    ;;
refusals)
    while IFS='|' read -r args message; do
        # shellcheck disable=SC2086
        run "cards=2" $args
        expect_status 2
        expect_err_has "$message"
    done <<'TABLE'
--card all --loopback --serial TV1|--serial 'TV1' names no socket
--card all --loopback --serial slot9=TV1|--serial slot9=TV1 names no socket of the cards tested: slot 3, slot 4
--card all --loopback --serial slot3=TV1 --serial 3=TV2|--serial gives slot 3 two serials (as slot3 and as 3)
--card all --loopback --serial slot3=TV1 --serial slot4=TV1|each card has a serial of its own
--card all|give them with --loopback
--card all --loopback --ask-verdict --record r|--ask-verdict asks after the menu's tests 2 to 8
--card all --loopback --ask-serial --repeat|--repeat tests one card after another in one socket, and --card all or --card LOC,LOC,... several cards at once, once: give one of them
--card 01:00.0,02:00.0 --loopback --ask-serial --repeat|give one of them
TABLE
    ;;
verdicts-to-dev-full)
    # The verdicts are the run's answer: none written is status 2 and says so; the record has every
    # socket's line all the same.
    VANTROK_SIM=cards=2 "$binary" --card all --loopback --serial slot3=A --serial slot4=B --record "$record" \
        </dev/null >/dev/full 2>"$d/err"
    echo $? >"$d/status"
    expect_status 2
    expect_err_has "$name: cannot write the verdicts to standard output: No space left on device"
    valid "$record"
    [[ $(wc -l <"$record") == 2 ]] || tmx_fail "the record is $(cat "$record")"
    ;;
one-card)
    # Without --card all every run is as it was; its record line names the card's socket too.
    run "cards=2" --loopback --serial TV1 --record "$record"
    expect_status 0
    expect_out "loopback: PASS 2400 steps"
    valid "$record"
    expect '[.socket, .location, .serial] | join(" ")' "slot 3 0000:01:00.0 TV1"
    run "cards=2 card2.slot=none" --loopback --card 02:00.0 --record "$d/two.jsonl"
    expect_status 0
    record=$d/two.jsonl
    expect '[.socket, .base] | join(" ")' "0000:02:00.0 D000"
    ;;
*)
    tmx_fail "no case $case_name"
    ;;
esac
tmx_pass
