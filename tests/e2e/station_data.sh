#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The station's data on a bad day, through the simulator binary with no terminal: every record line
# whole or absent (odd file types, a full file system raced for, a line cut short), every way out
# recorded (a card whose base is a memory address, a record that fails after a pass, memory that
# runs out), every output checked (a verdict, check or help nobody can take, files shared between
# runs in other roles, standard output among the outputs). Every record line is validated.
# usage: station_data.sh BINARY SCHEMA VALIDATOR CASE
source "$(dirname "$0")/../support/tmux.sh"
source "$(dirname "$0")/../support/station.sh"
take_station_args "$@"
record=$d/record.jsonl
cd "$d" || exit 1

lines() { [[ -f $1 ]] && wc -l <"$1" || echo 0; }
need_root_mounts() {
    [[ $(id -u) == 0 ]] && unshare -m true 2>/dev/null || { echo "SKIP: no private mount namespace (needs root)"; exit 77; }
}
# A FIFO whose reader has gone, opened for writing on descriptor $gone: a write to it fails (EPIPE).
reader_gone() {
    rm -f "$d/gone"
    mkfifo "$d/gone"
    exec {reader}<>"$d/gone"
    exec {gone}>"$d/gone"
    exec {reader}<&-
}
# Starts a long unattended loopback in the background, $long its pid, once it is at the card: its
# trace has a line by then.
long_run() { # VANTROK_SIM ARGS...
    local settings=$1
    shift
    VANTROK_SIM=$settings "$binary" --loopback --duration 512 "$@" </dev/null >"$d/long.out" 2>"$d/long.err" &
    long=$!
}
wait_for_lines() { tmx_wait "$1 to have a line" test -s "$1"; }
end_long_run() {
    kill -TERM "$long"
    wait "$long"
    local status=$?
    [[ $status == 143 ]] || tmx_fail "the long run ended with $status: $(cat "$d/long.err")"
}

case $case_name in
verdict-to-dev-full)
    # The verdict is the run's answer: lost without a word it would pass for nothing wrong.
    VANTROK_SIM= "$binary" --loopback --record "$record" </dev/null >/dev/full 2>"$d/err"
    echo $? >"$d/status"
    expect_status 2
    expect_err_has "$name: cannot write the verdict to standard output: No space left on device"
    [[ $(jq -r .verdict "$record") == pass ]] || tmx_fail "the record line is $(cat "$record")"
    ;;
reader-gone)
    # SIGPIPE does not end the program: the write fails, and says so, with status 2.
    need jq
    for args in "--loopback --record $record" "--check" "--help"; do
        reader_gone
        # shellcheck disable=SC2086
        VANTROK_SIM= "$binary" $args </dev/null >&"$gone" 2>"$d/err"
        status=$?
        exec {gone}>&-
        [[ $status == 2 ]] || tmx_fail "$args: status $status, expected 2 (141 is SIGPIPE)"
        expect_err_has "cannot write"
        expect_err_has "standard output: Broken pipe"
    done
    [[ $(lines "$record") == 1 ]] || tmx_fail "the loopback wrote no record line: $(cat "$record")"
    ;;
memory-address-in-the-base-register)
    # The run starts, the switch read is refused: its line is written all the same.
    need jq
    run "bar2=0xFEB01000" --loopback --record "$record"
    expect_status 2
    expect_out "loopback: INCOMPLETE 0 of 2400 steps, ended by a platform error"
    expect_err_has "read of port 0x100C refused"
    [[ $(jq -r '[.ended_by, .steps, .base, .switch, .verdict] | map(tostring) | join(" ")' "$record") == "error 0 1000 null incomplete" ]] ||
        tmx_fail "the record line is $(cat "$record")"
    jq -e '.message | startswith("read of port 0x100C refused")' "$record" >/dev/null || tmx_fail "no message: $(cat "$record")"
    ;;
record-fails-after-a-pass)
    # The card passed; its line could not be written. The verdict says both.
    head -c 2048 /dev/zero | tr '\0' ' ' >"$record"
    echo >>"$record"
    VANTROK_SIM= bash -c 'ulimit -f 2 && exec "$@"' limit "$binary" --loopback --record "$record" </dev/null >"$d/out" 2>"$d/err"
    echo $? >"$d/status"
    expect_status 2
    expect_out "loopback: PASS 2400 steps; after the test: record file $record: write failed: File too large"
    expect_err_has "$name: record file $record: write failed: File too large"
    [[ $(lines "$record") == 1 ]] || tmx_fail "the record was changed"
    exit_valid=no
    ;;
record-not-a-regular-file)
    # Refused before the card is touched: no verdict, nothing written; a FIFO with no reader does not hang.
    mkfifo "$d/fifo"
    python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$d/sock"
    for what in "fifo:a FIFO" "sock:a socket" "/dev/zero:a device"; do
        path=${what%%:*}
        [[ $path == /* ]] || path=$d/$path
        VANTROK_SIM= timeout 20 "$binary" --loopback --record "$path" </dev/null >"$d/out" 2>"$d/err"
        echo $? >"$d/status"
        expect_status 2
        expect_err_has "$name: record file $path: it is ${what#*:}, not a regular file"
        expect_out ""
    done
    run "" --loopback --record /dev/null # a record that keeps nothing, as asked
    expect_status 0
    exit_valid=no
    ;;
full-file-system-raced-for)
    # Two stations race for a full file system's last bytes, the first one's write held back
    # (strace) until the second has started its own: the line that fits is whole, the other one
    # absent with its message, and the next station's line, once there is room again, is whole
    # (neither racer has room for its journal entry: each says so at its end).
    need strace
    need_root_mounts
    cat >"$d/inner.sh" <<'INNER'
set -u
binary=$1; d=$2; mnt=$d/mnt
mkdir -p "$mnt"
mount -t tmpfs -o size=16k tmpfs "$mnt" || exit 90
# Two pages: once they are freed, the next station's journal entry takes one while it runs, its
# line the other.
head -c 8192 /dev/zero >"$mnt/filler"
# The record fills its first page and most of its second: room for one line of a card not found
# (the size of the first one, and a little), not for two.
VANTROK_SIM=card=absent "$binary" --loopback --record "$mnt/r.jsonl" >/dev/null 2>&1
size=$(stat -c %s "$mnt/r.jsonl")
bare=$(jq -c '.host = ""' "$mnt/r.jsonl" | wc -c)
host=$(head -c $((8192 - (size + 16) - size - bare)) /dev/zero | tr '\0' h)
jq -c --arg h "$host" '.host = $h' "$mnt/r.jsonl" >"$d/second"
cat "$d/second" >>"$mnt/r.jsonl"
rm -f "$d/strace.log"
# A leak check cannot run under ptrace, and its failure would change the held run's status.
VANTROK_SIM=card=absent ASAN_OPTIONS=detect_leaks=0 strace -o "$d/strace.log" -e trace=write \
    -e inject=write:delay_enter=1000000:when=1 \
    "$binary" --loopback --record "$mnt/r.jsonl" >"$d/a.out" 2>"$d/a.err" &
a=$!
# The first station in its held-back write.
for _ in $(seq 200); do
    pid=$(pgrep -P $a) && [[ $(cut -d' ' -f1 /proc/"$pid"/syscall 2>/dev/null) == 1 ]] && break
    sleep 0.05
done
VANTROK_SIM=card=absent "$binary" --loopback --record "$mnt/r.jsonl" >"$d/b.out" 2>"$d/b.err"
echo $? >"$d/b.status"
wait $a
echo $? >"$d/a.status"
cp "$mnt/r.jsonl" "$d/raced.jsonl"
rm "$mnt/filler"
VANTROK_SIM=card=absent "$binary" --loopback --record "$mnt/r.jsonl" >/dev/null 2>&1
echo $? >"$d/c.status"
cp "$mnt/r.jsonl" "$d/record.jsonl"
INNER
    unshare -m --propagation private bash "$d/inner.sh" "$binary" "$d" || tmx_fail "the tmpfs could not be set up"
    valid "$d/raced.jsonl"
    statuses="$(cat "$d/a.status") $(cat "$d/b.status")"
    [[ $statuses == "1 2" || $statuses == "2 1" ]] || tmx_fail "statuses $statuses, expected one 1 (the card not found) and one 2"
    grep -qF "write failed: No space left on device" "$d/a.err" "$d/b.err" || tmx_fail "no station said the write failed"
    [[ $(lines "$d/raced.jsonl") == 3 ]] || tmx_fail "$(lines "$d/raced.jsonl") lines after the race, expected 3"
    [[ $(cat "$d/c.status") == 1 ]] || tmx_fail "the next station ended with $(cat "$d/c.status")"
    [[ $(lines "$record") == 4 ]] || tmx_fail "$(lines "$record") lines in the end, expected 4"
    ;;
a-line-cut-short)
    # A station that died in its write (or an older program) left part of a line: it stands alone
    # as one unreadable line, and the next station's line is whole.
    run "card=absent" --loopback --record "$record"
    head -c 40 "$record" >"$d/cut"
    cat "$d/cut" >>"$record"
    run "card=absent" --loopback --record "$record"
    expect_status 1
    [[ $(lines "$record") == 3 ]] || tmx_fail "$(lines "$record") lines, expected 3"
    sed -n 2p "$record" | cmp -s - <(cat "$d/cut" && echo) || tmx_fail "the part is not a line of its own: $(sed -n 2p "$record")"
    sed 2d "$record" >"$d/whole.jsonl"
    valid "$d/whole.jsonl"
    exit_valid=no
    ;;
files-in-another-runs-role)
    # A file in use by another run in another role is refused, whichever role comes first, and keeps
    # what it has.
    run "card=absent" --loopback --record "$record"
    before=$(cat "$record")
    long_run "" --record "$record" --trace "$d/a.trace"
    wait_for_lines "$d/a.trace"
    run "" --loopback --trace "$record"
    expect_status 2
    expect_err_has "$name: trace file $record: another run is writing it"
    run "vcd=$record" --loopback
    expect_status 2
    expect_err_has "VCD file $record: another run is writing it"
    [[ $(head -n 1 "$record") == "$before" ]] || tmx_fail "the record lost its line"
    run "" --loopback --record "$d/a.trace"
    expect_status 2
    expect_err_has "$name: record file $d/a.trace: another run is writing it as its trace or VCD file"
    end_long_run
    long_run "vcd=$d/a.vcd" --trace "$d/b.trace"
    wait_for_lines "$d/b.trace"
    run "" --loopback --record "$d/a.vcd"
    expect_status 2
    expect_err_has "record file $d/a.vcd: another run is writing it as its trace or VCD file"
    end_long_run
    ;;
standard-output-among-the-outputs)
    # The verdict's pipe or file is one of the run's outputs: a VCD or trace there is refused.
    for settings_and_args in "vcd=/dev/stdout:" ":--trace /dev/stdout"; do
        settings=${settings_and_args%%:*}
        # shellcheck disable=SC2086
        VANTROK_SIM=$settings "$binary" --loopback ${settings_and_args#*:} </dev/null 2>"$d/err" | cat >"$d/out"
        status=${PIPESTATUS[0]}
        [[ $status == 2 ]] || tmx_fail "$settings_and_args: status $status, expected 2"
        expect_err_has "is the standard output"
        expect_out ""
    done
    run "vcd=/dev/null" --loopback --trace "$d/t" # /dev/null takes what nobody wants
    expect_status 0
    exit_valid=no
    ;;
one-new-file-spelled-two-ways)
    run "vcd=new.vcd trace=./new.vcd" --loopback
    expect_status 2
    expect_err_has "are one file"
    [[ ! -e $d/new.vcd ]] || tmx_fail "new.vcd was created"
    exit_valid=no
    ;;
every-ending-signal)
    # Every signal that ends a run, sent to a real run once it is at the card: its line names it, by
    # a name the schema takes. Job control gives the background runs the signals' default actions.
    need jq
    set -m
    for name in INT QUIT USR1 USR2 ALRM TERM STKFLT XCPU VTALRM PROF IO PWR RTMIN RTMIN+{1..15} RTMAX-{14..1} RTMAX; do
        rm -f "$d/a.trace"
        long_run "" --record "$record" --trace "$d/a.trace"
        wait_for_lines "$d/a.trace"
        kill -s "$name" "$long"
        wait "$long"
        status=$?
        [[ $status == $((128 + $(kill -l "$name"))) ]] || tmx_fail "SIG$name: status $status"
        [[ $(tail -n 1 "$record" | jq -r '[.ended_by, .signal] | join(" ")') == "signal SIG$name" ]] ||
            tmx_fail "SIG$name: the line is $(tail -n 1 "$record")"
    done
    [[ $(lines "$record") == 43 ]] || tmx_fail "$(lines "$record") lines, expected 43"
    ;;
out-of-memory)
    # From the least the loader takes upwards: a message and status 2, or the whole run; never an
    # abort, and every line the runs wrote whole and valid.
    # g++ links the runtime (libasan) and leaves its calls undefined; clang's exports the runtime.
    if nm -D "$binary" 2>/dev/null | grep ' __asan_' >/dev/null; then # not -q: nm would die of SIGPIPE
        echo "SKIP: a sanitizer's shadow memory needs no limit"
        exit 77
    fi
    loads() { (ulimit -v "$1" && exec "$binary" --version) >/dev/null 2>&1; [[ $? != 127 ]]; }
    limit=2048
    until loads $limit; do
        limit=$((limit + 64))
        ((limit < 65536)) || tmx_fail "the binary does not start under any limit"
    done
    said=0
    for ((step = 0; step < 64; step++)); do
        VANTROK_SIM=fault=stuck1:PB2.3 bash -c 'ulimit -v $1 && shift && exec "$@"' limit $((limit + 64 * step)) \
            "$binary" --loopback --record "$record" </dev/null >"$d/out" 2>"$d/err"
        status=$?
        case $status in
        3) break ;; # enough memory for the whole run
        2) grep -qF "out of memory" "$d/err" || tmx_fail "status 2 under $((limit + 64 * step)) KiB without the reason: $(cat "$d/err")"
           said=$((said + 1)) ;;
        127) ;; # the loader itself
        *) tmx_fail "status $status under $((limit + 64 * step)) KiB: $(cat "$d/err")" ;;
        esac
    done
    [[ $status == 3 ]] || tmx_fail "no limit let the run go to its end"
    ((said > 0)) || tmx_fail "no limit ran out of memory"
    ;;
*)
    tmx_fail "no such case: $case_name"
    ;;
esac
if [[ ${exit_valid:-yes} == yes && -s $record ]]; then valid "$record"; fi
tmx_pass
