#!/usr/bin/env bash
# The command line of a binary on a real terminal: --help, --version and bad command lines answer
# at once, with their status, and leave the terminal's settings and screen and the card alone.
# usage: options.sh BINARY NAME EDITION(full|basic) CARD(simulated|hardware)
source "$(dirname "$0")/lib.sh"
# Each run gets a tmux server of its own: a new server on the socket of one still going away may fail to start.
runs=0
fresh_server() {
    tmx kill-server >/dev/null 2>&1
    runs=$((runs + 1))
    E2E_SOCKET="vantrok-e2e-$$-$runs"
}
binary=$1
name=$2
edition=$3
card=$4
trace=$E2E_DIR/trace
usage="usage: $name [--record FILE] [--trace FILE] | --help | --version"

# Runs the binary with ARGS in a pane; the status, the settings restored (e2e_expect_exit), nothing
# cleared (the pane shows the line typed before the run), and the simulated card never built.
run() { # STATUS ARGS...
    local status=$1
    shift
    fresh_server
    e2e_start 80 25 bash -c 'echo "before the run"; exec env VANTROK_SIM="trace=$0" "$@"' "$trace" "$binary" "$@"
    e2e_expect_exit "$status"
    e2e_screen_has "before the run" || e2e_fail "$*: the screen was cleared"
    [[ ! -e $trace ]] || e2e_fail "$*: the card was set up (its trace file exists)"
}
shown() { e2e_screen | grep -qxF -- "$1"; }

run 0 --help
shown "$usage" || e2e_fail "--help does not show the usage"
e2e_screen_has "More: man vantrok" || e2e_fail "--help does not point at the manual"
e2e_screen_has "$(tr a-z A-Z <<<"${edition:0:1}")${edition:1} edition" || e2e_fail "--help does not name the $edition edition"
[[ ! -s $E2E_DIR/run/stderr ]] || e2e_fail "--help wrote to standard error"
run 0 -h
shown "$usage" || e2e_fail "-h does not show the usage"

if [[ $card == simulated ]]; then back="simulated card"; else back="hardware"; fi
for version in --version -V; do
    run 0 "$version"
    e2e_screen | grep -qE "^$name [0-9]+\.[0-9]+\.[0-9]+ \($edition edition, $back\)$" ||
        e2e_fail "$version does not give the name, the version, the edition and the card"
done

# A bad command line: one line that names it, then the usage, on standard error; nothing else.
refused() { # MESSAGE ARGS...
    local message=$1
    shift
    run 2 "$@"
    printf '%s: %s\n%s\n' "$name" "$message" "$usage" | cmp -s - "$E2E_DIR/run/stderr" ||
        e2e_fail "$*: stderr is '$(cat "$E2E_DIR/run/stderr")'"
}
refused "unknown option '--frobnicate'" --frobnicate
refused "unknown option '-q'" -q
refused "unexpected argument 'now'" now
refused "--record needs a FILE" --record
refused "--trace is given twice" --trace a --trace b
e2e_pass
