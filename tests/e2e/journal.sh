#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Every run recorded even when the PC dies, through the simulator binary with no terminal: runs
# killed with SIGKILL at random points (by time, and inside the journal's and the record's own
# system calls), a whole machine stopped in a private PID and mount namespace and started again
# with a new boot id, a live run and another station's runs left alone, records of 1.2.0 and 1.3.0
# read on. After each next start every run has exactly one line, lost or its own; every line is
# validated against the schema.
# usage: journal.sh BINARY SCHEMA VALIDATOR CASE
source "$(dirname "$0")/../support/tmux.sh"
source "$(dirname "$0")/../support/station.sh"
source "$(dirname "$0")/../support/record_line.sh"
take_station_args "$@"
record=$d/record.jsonl
journal=$record.journal
cd "$d" || exit 1
need jq

lines_of() {
    [[ -f $record ]] || { echo 0; return; }
    grep -c "\"serial\":\"$1\"" "$record"
    true
}
# The entries of the journal whose lost line names serial $1.
entries_of() {
    local n=0 f
    for f in "$journal"/*.json; do grep -q "\"serial\":\"$1\"" "$f" 2>/dev/null && n=$((n + 1)); done
    echo $n
}
journal_empty() { [[ -z $(ls -A "$journal" 2>/dev/null) ]] || tmx_fail "the journal still holds: $(ls -A "$journal")"; }
wait_for_entry() { tmx_wait "the entry of $1" bash -c "grep -lq '\"serial\":\"$1\"' '$journal'/*.json 2>/dev/null"; }
# A long unattended run in the background ($! its pid), of serial $1 and the station $2.
long_run() {
    VANTROK_SIM= "$binary" --loopback --duration 512 --serial "$1" --station "$2" --record "$record" \
        </dev/null >/dev/null 2>"$d/long-$1.err" &
}
killed() { kill -KILL "$1" && wait "$1" 2>/dev/null; }
# The next start of station $1: a run whose card is not there, which recovers before it looks.
next_start() {
    VANTROK_SIM=card=absent "$binary" --loopback --station "$1" --record "$record" </dev/null >/dev/null 2>"$d/next.err"
    local status=$?
    [[ $status == 1 ]] || tmx_fail "the next start of $1 ended with $status: $(cat "$d/next.err")"
}

case $case_name in
sigkill-at-random-points)
    # Seeded: the same kill points each time. Half the runs are killed after a random time, from
    # their start-up to past their end; the others inside the N-th call of one of the system calls
    # that keep the entry and write the line (strace's fault injection: the call never happens).
    need strace
    RANDOM=2718
    runs=24
    # Each call, and how many times a run makes it at most (a start that recovers the run before
    # makes more): the entry's write, sync, link and folder sync, the line's room, write and
    # sync, the entry's removal and folder sync; the files opened from the loader on (the entry's
    # unnamed file among them).
    calls=(write:4 fdatasync:3 fsync:3 linkat:1 fallocate:2 unlinkat:2 openat:40)
    for ((i = 1; i <= runs; i++)); do
        serial=SN-$i
        if ((RANDOM % 2)); then
            ms=$((RANDOM % 2800))
            how="killed after $ms ms"
            VANTROK_SIM= "$binary" --loopback --serial "$serial" --record "$record" </dev/null >/dev/null 2>"$d/run.err" &
            pid=$!
            sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
            killed "$pid"
        else
            call=${calls[RANDOM % ${#calls[@]}]}
            nth=$((RANDOM % ${call#*:} + 1))
            call=${call%:*}
            how="killed at $call number $nth"
            # A leak check cannot run under ptrace.
            VANTROK_SIM= ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace="$call" \
                -e inject="$call":signal=KILL:when="$nth" \
                "$binary" --loopback --serial "$serial" --record "$record" </dev/null >/dev/null 2>"$d/run.err"
        fi
        # What the disk holds of the run now: its entry, its line, or neither (killed before its
        # entry was in place, when the card was not touched yet).
        held[i]=$(($(entries_of "$serial") + $(lines_of "$serial")))
        told[i]=$how
    done
    next_start "$(hostname)"
    for ((i = 1; i <= runs; i++)); do
        n=$(lines_of "SN-$i")
        want=$((held[i] > 0 ? 1 : 0))
        [[ $n == "$want" ]] || tmx_fail "SN-$i (${told[i]}): $n lines, expected $want"
    done
    ((${#held[@]} == runs)) || tmx_fail "not every run was looked at"
    for ((i = 1; i <= runs; i++)); do
        echo "SN-$i ${told[i]}: $(jq -r --arg s "SN-$i" 'select(.serial == $s) | .ended_by' "$record" | xargs)"
    done
    grep -q '"ended_by":"lost"' "$record" || tmx_fail "no run was killed where it leaves a lost line"
    grep -q '"ended_by":"complete"' "$record" || tmx_fail "no run got to write its own line"
    journal_empty
    ;;
machine-stop)
    # The runs' processes killed all at once, the PID namespace they ran in with them, and the
    # journal left as they left it; the next start sees another boot id, bound over the kernel's.
    if [[ $(id -u) == 0 ]] && unshare --mount --pid --fork --mount-proc true 2>/dev/null; then
        ns=(unshare --mount --pid --fork --mount-proc)
        again=(unshare --mount --propagation private)
    elif unshare -r --mount --pid --fork --mount-proc true 2>/dev/null; then
        ns=(unshare -r --mount --pid --fork --mount-proc)
        again=(unshare -r --mount --propagation private)
    else
        echo "SKIP: neither root's nor a user's private PID and mount namespaces"
        exit 77
    fi
    cat >"$d/machine.sh" <<'MACHINE'
binary=$1; record=$2
for serial in SN-A SN-B; do
    VANTROK_SIM= "$binary" --loopback --duration 512 --serial "$serial" --record "$record" </dev/null >/dev/null 2>&1 &
done
wait
MACHINE
    "${ns[@]}" bash "$d/machine.sh" "$binary" "$record" &
    machine=$!
    wait_for_entry SN-A
    wait_for_entry SN-B
    init=$(pgrep -P "$machine")
    [[ -n $init ]] || tmx_fail "the namespace's first process is not found"
    kill -KILL "$init" # the first process of a PID namespace takes every other one with it
    wait "$machine"
    [[ $(lines_of SN-A) == 0 && $(lines_of SN-B) == 0 ]] || tmx_fail "a killed run wrote a line: $(cat "$record")"
    cat /proc/sys/kernel/random/uuid >"$d/boot_id"
    cat >"$d/boot.sh" <<'BOOT'
mount --bind "$1" /proc/sys/kernel/random/boot_id || exit 90
shift
"$@"
BOOT
    VANTROK_SIM=card=absent "${again[@]}" bash "$d/boot.sh" "$d/boot_id" "$binary" --loopback --record "$record" \
        </dev/null >/dev/null 2>"$d/next.err"
    status=$?
    [[ $status != 90 ]] || { echo "SKIP: the boot id cannot be bound over here"; exit 77; }
    [[ $status == 1 ]] || tmx_fail "the next start ended with $status: $(cat "$d/next.err")"
    for serial in SN-A SN-B; do
        [[ $(lines_of $serial) == 1 ]] || tmx_fail "$serial: $(lines_of $serial) lines"
        grep -q "serial $serial, .*never ended (its boot is over): written as lost" "$d/next.err" ||
            tmx_fail "the next start did not say $serial was lost with its boot: $(cat "$d/next.err")"
    done
    [[ $(jq -r 'select(.ended_by == "lost") | .serial' "$record" | sort | xargs) == "SN-A SN-B" ]] ||
        tmx_fail "the lost lines are $(grep lost "$record")"
    journal_empty
    ;;
other-stations-and-a-live-run)
    # Two stations share the record, one of them with a '/' in its name; each takes its own lost
    # runs alone, and a run still going is nobody's to take.
    long_run LIVE qc-1
    live=$!
    long_run DEAD qc-1
    dead=$!
    long_run OTHER line/3
    other=$!
    for serial in LIVE DEAD OTHER; do wait_for_entry $serial; done
    killed "$dead"
    killed "$other"
    next_start qc-1
    [[ $(lines_of DEAD) == 1 && $(lines_of LIVE) == 0 && $(lines_of OTHER) == 0 ]] ||
        tmx_fail "after qc-1's start: $(cat "$record")"
    grep -qF "serial DEAD, started" "$d/next.err" || tmx_fail "the lost run was not said: $(cat "$d/next.err")"
    [[ $(entries_of LIVE) == 1 && $(entries_of OTHER) == 1 ]] || tmx_fail "an entry went: $(ls "$journal")"
    kill -TERM "$live"
    wait "$live"
    [[ $(jq -r 'select(.serial == "LIVE") | .ended_by' "$record") == signal ]] ||
        tmx_fail "the live run's own line is not there: $(cat "$record")"
    next_start line/3
    [[ $(jq -r 'select(.serial == "OTHER") | [.host, .ended_by] | join(" ")' "$record") == "line/3 lost" ]] ||
        tmx_fail "line/3's lost run: $(cat "$record")"
    next_start qc-1
    for serial in LIVE DEAD OTHER; do [[ $(lines_of $serial) == 1 ]] || tmx_fail "$serial: $(lines_of $serial) lines"; done
    journal_empty
    ;;
menu-session-killed-inside-a-test)
    # A session at the menu on a real terminal: each test keeps its entry while it runs; killed
    # inside the second, the first test has its own line and the second its lost one.
    tmx_run 80 25 env VANTROK_SIM= "$binary" --record "$record" --serial MENU --operator ann
    tmx_wait_text "Choose:"
    tmx_send 3
    tmx_wait "the input test's entry" bash -c "grep -lq '\"key\":\"3\"' '$journal'/*.json 2>/dev/null"
    tmx_send Escape
    tmx_wait "the input test's line" test -s "$record"
    [[ -z $(ls -A "$journal") ]] || tmx_fail "the input test's entry outlived its line: $(ls "$journal")"
    tmx_send 2
    tmx_wait "the output test's entry" bash -c "grep -lq '\"key\":\"2\"' '$journal'/*.json 2>/dev/null"
    kill -KILL "$(tmx_pid)"
    tmx_wait_end
    next_start "$(hostname)"
    [[ $(jq -r 'select(.serial == "MENU") | [.test, .ended_by, .operator] | join(" ")' "$record" | xargs) == \
        "input esc ann output lost ann" ]] || tmx_fail "the session's lines: $(cat "$record")"
    journal_empty
    ;;
old-records-read-on)
    # A record of 1.2.0 and 1.3.0 lines, without run ids: the new runs append to it, the journal's
    # look for a run's line reads over them, and the report reads every line.
    printf '{"event":"card_missing","time":"2026-12-24T08:00:00.000Z","host":"qc-1","program":"vantrok","version":"1.2.0","edition":"full","simulated":false,"bios_function":"B102","bios_status":"86","location":null}\n' >"$record"
    loopback_line qc-1 2026-12-24T09:00:00.000Z SN-OLD pass >>"$record"
    long_run KILLED "$(hostname)"
    pid=$!
    wait_for_entry KILLED
    killed "$pid"
    run "" --loopback --serial NEW --record "$record"
    expect_status 0
    [[ $(jq -r '.run_id // "none"' "$record" | head -n 2 | xargs) == "none none" ]] || tmx_fail "an old line was changed"
    [[ $(jq -r 'select(.run_id) | .serial' "$record" | xargs) == "KILLED NEW" ]] || tmx_fail "the record is $(cat "$record")"
    report=$(dirname "$binary")/vantrok-report
    grep -v '"ended_by":"lost"' "$record" >"$d/judged.jsonl"
    "$report" --strict --json "$d/judged.jsonl" >"$d/report.json" 2>"$d/report.err" ||
        tmx_fail "the report does not read the old lines beside the new: $(cat "$d/report.err")"
    [[ $(jq .lines "$d/report.json") == 3 ]] || tmx_fail "the report read $(jq .lines "$d/report.json") lines"
    journal_empty
    ;;
*)
    tmx_fail "no such case: $case_name"
    ;;
esac
valid "$record"
tmx_pass
