#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The unattended loopback and the station check through the simulator binaries: verdicts, statuses,
# no terminal needed, signals, and the same port sequence as an operator's run in a real terminal.
# usage: unattended.sh BINARY CASE [SCHEMA VALIDATOR]
source "$(dirname "$0")/../support/tmux.sh"
source "$(dirname "$0")/../support/station.sh"
binary=$1
case_name=$2
schema=${3:-}
validator=${4:-}

case $case_name in
pass)
    run "" --loopback
    expect_status 0
    expect_out "loopback: PASS 2400 steps"
    [[ ! -s $d/err ]] || tmx_fail "standard error is not empty without a terminal: $(cat "$d/err")"
    ;;
stuck0)
    run "fault=stuck0:PB2.3" --loopback --record "$d/record.jsonl"
    expect_status 3
    expect_out "loopback: FAIL 100 of 2400 steps, pin 12 (PB1.4 -> PB2.3, the 1 missing)
fault: stuck_low PB1.4->PB2.3 (reads low whatever is driven)"
    valid "$d/record.jsonl"
    grep -q '"verdict":"fail"' "$d/record.jsonl" && grep -q '"ended_by":"complete"' "$d/record.jsonl" ||
        tmx_fail "the record line is $(cat "$d/record.jsonl")"
    grep -qF '"faults":[{"kind":"stuck_low","lines":["PB1.4","PB2.3"]}],"diagnostic_steps":25' "$d/record.jsonl" ||
        tmx_fail "the record line is $(cat "$d/record.jsonl")"
    ;;
short)
    run "fault=short:PA1.0+PA1.1" --loopback --duration 2
    expect_status 3
    expect_out "loopback: FAIL 200 of 2400 steps, pins 0 (PA1.0 -> PC2.7, the 1 missing), 1 (PA1.1 -> PC2.6, the 1 missing)
fault: short PA1.0->PC2.7 with PA1.1->PC2.6 (low wins)"
    ;;
faults)
    # Each kind the simulator can make, through the binary, every record line checked by the schema.
    # The binary runs on the real clock: a rise that fails the 1 ms settle time is far longer than any
    # late wake-up of a loaded machine (which would let it pass now and then: intermittent), and one
    # that passes at 4 ms is shorter than the settle time, which is never cut short.
    need jq
    rec=$d/record.jsonl
    while IFS='|' read -r settings duration status kinds; do
        run "$settings" --loopback --duration "$duration" --record "$rec"
        expect_status "$status"
        got=$(tail -n 1 "$rec" | jq -r '[.faults[] | .kind + " " + (.lines | join(","))] | join("; ")')
        [[ $got == "$kinds" ]] || tmx_fail "$settings: the record's faults are \"$got\", expected \"$kinds\""
        # One line per fault after the verdict, the same faults.
        [[ $(($(wc -l <"$d/out") - 1)) == $(tail -n 1 "$rec" | jq '.faults | length') ]] ||
            tmx_fail "$settings: standard output is $(cat "$d/out")"
    done <<'TABLE'
fault=stuck0:PA1.0 fault=short:PB2.3+PB2.4 fault=open:PC1.0|1|3|stuck_low PA1.0,PC2.7; short PB1.3,PB2.4,PB1.4,PB2.3; high_or_open PC1.0,PA2.7
fixture=none|1|4|no_fixture 
fault=slow:PB2.3:50000|1|3|slow PB1.4,PB2.3
fault=slow:PB2.3:3000|4|0|
fault=flaky:PA2.0:20 seed=7|1|3|intermittent PC1.7,PA2.0
fault=stuck0:PB2.3@1.5|1|3|stuck_low PB1.4,PB2.3
|1|0|
TABLE
    valid "$rec"
    [[ $(jq -r 'select(.verdict == "pass") | .diagnostic_steps' "$rec" | sort -u) == 0 ]] ||
        tmx_fail "a passing card ran diagnostic steps: $(cat "$rec")"
    # The pass is in the trace, after the closing prompt's key and before the menu's ESC: the walking 0
    # at the run's settle time, then the pin whose 1 was missing at 512 ms.
    run "fault=stuck0:PB2.3 trace=$d/failing.trace" --loopback
    expect_status 3
    awk '/^getch 0D$/ { n = NR } END { print n }' "$d/failing.trace" >"$d/last_enter"
    tail -n +"$(($(cat "$d/last_enter") + 1))" "$d/failing.trace" >"$d/pass.trace"
    [[ $(grep -c '^delay 1$' "$d/pass.trace") == 24 && $(grep -c '^delay 512$' "$d/pass.trace") == 1 ]] ||
        tmx_fail "the diagnostic pass is not in the trace: $(head -40 "$d/pass.trace")"
    grep -qx 'out E000 FE' "$d/pass.trace" && [[ $(tail -n 1 "$d/pass.trace") == "getch 1B" ]] ||
        tmx_fail "the diagnostic pass is not in the trace: $(head -40 "$d/pass.trace")"
    ;;
card)
    run "location=03:04.1" --loopback --card 0000:03:04.1
    expect_status 0
    run "location=03:04.1" --loopback --card 03:04.2
    expect_status 1
    expect_out "loopback: NO CARD, the card was not found"
    expect_err_has "no card 6666:0101 at 0000:03:04.2 (--card)"
    run "" --loopback --card 0001:01:00.0
    expect_status 2
    expect_err_has "domain 0001"
    ;;
signals)
    # Job control gives the background run the signals' default actions, as a service manager or
    # an ssh session without a tty does; without it bash would start it with SIGINT ignored.
    need jq
    set -m
    for sig in INT TERM USR1 ALRM XCPU; do
        rec=$d/SIG$sig.jsonl # the validator names the file
        VANTROK_SIM= "$binary" --loopback --duration 64 --record "$rec" </dev/null >"$d/out" 2>"$d/err" &
        pid=$!
        sleep 0.5
        kill -"$sig" "$pid"
        wait "$pid"
        status=$?
        want=$((128 + $(kill -l "$sig")))
        [[ $status == "$want" ]] || tmx_fail "SIG$sig: status $status, expected $want"
        grep -qE '^loopback: INCOMPLETE [0-9]+ of 2400 steps, ended by a signal$' "$d/out" ||
            tmx_fail "SIG$sig: standard output is \"$(cat "$d/out")\""
        valid "$rec"
        [[ $(jq -r '[.ended_by, .verdict, .test] | join(" ")' "$rec") == "signal incomplete loopback" ]] ||
            tmx_fail "SIG$sig: the record line is $(cat "$rec")"
        [[ $(jq -r .signal "$rec") == "SIG$sig" ]] || tmx_fail "SIG$sig: the record names $(jq .signal "$rec")"
    done
    # A hang-up (the ssh session gone) ends the run as on the terminal, with status 2, and says so.
    VANTROK_SIM= "$binary" --loopback --duration 64 </dev/null >"$d/out" 2>"$d/err" &
    pid=$!
    sleep 0.5
    kill -HUP "$pid"
    wait "$pid"
    status=$?
    [[ $status == 2 ]] || tmx_fail "SIGHUP: status $status, expected 2"
    grep -qE '^loopback: INCOMPLETE [0-9]+ of 2400 steps, ended by a hang-up$' "$d/out" ||
        tmx_fail "SIGHUP: standard output is \"$(cat "$d/out")\""
    ;;
same-as-an-operator)
    # The operator types 1 and six '+' ahead, Enter at the prompt and ESC at the menu; the unattended
    # run must make the very same accesses, waits and key reads.
    run "trace=$d/unattended.trace" --loopback
    expect_status 0
    tmx_run 80 25 env "VANTROK_SIM=trace=$d/operator.trace" "$binary"
    tmx_wait_text "Choose:"
    tmx_send -l '1++++++'
    tmx_wait_text "Press any key when ready"
    tmx_send Enter
    tmx_wait "the menu again" bash -c "! tmux -S '$TMX_SOCKET' capture-pane -p -t $TMX_TARGET | grep -qF 'Press any key'"
    tmx_send Escape
    tmx_expect_exit 0
    diff "$d/operator.trace" "$d/unattended.trace" >"$d/diff" ||
        tmx_fail "the traces differ: $(head -20 "$d/diff")"
    ;;
check)
    run "location=02:00.0" --check
    expect_status 0
    expect_out "pci: OK the simulated PCI BIOS (VANTROK_SIM)
card: OK 0000:02:00.0 6666:0101, I/O E000-E00F (simulated), no driver
tested: OK 0000:02:00.0 at E000, the first card; --card picks another
access: OK the simulated card has no range file to open
lockdown: OK none (the simulated card needs no port access)
terminal: OK none attached (--loopback and --check need none)"
    run "card=absent" --check
    expect_status 1
    grep -qx 'tested: PROBLEM no card 6666:0101 in PCI domain 0000: .*' "$d/out" || tmx_fail "$(cat "$d/out")"
    tmx_run 100 30 env TERM=xterm "$binary" --check
    tmx_expect_exit 0
    tmx_wait_text "terminal: OK 100x30, TERM=xterm"
    ;;
*)
    tmx_fail "no such case: $case_name"
    ;;
esac
tmx_pass
