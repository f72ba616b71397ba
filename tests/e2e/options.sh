#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The command line of a binary on a real terminal: --help, --version and bad command lines answer
# at once, with their status, and leave the terminal's settings and screen and the card alone.
# usage: options.sh BINARY NAME EDITION(full|basic) CARD(simulated|hardware)
source "$(dirname "$0")/../support/tmux.sh"
binary=$1
name=$2
edition=$3
card=$4
trace=$TMX_DIR/trace
usage="usage: $name [--record FILE] [--trace FILE] | --help | --version"

# Runs the binary with ARGS in a pane; the status, the settings restored (tmx_expect_exit), nothing
# cleared (the pane shows the line typed before the run), and the simulated card never built.
run() { # STATUS ARGS...
    local status=$1
    shift
    # Tall enough for the whole help under the line typed before it.
    tmx_run 80 60 bash -c 'echo "before the run"; exec env VANTROK_SIM="trace=$0" "$@"' "$trace" "$binary" "$@"
    tmx_expect_exit "$status"
    tmx_screen_has "before the run" || tmx_fail "$*: the screen was cleared"
    [[ ! -e $trace ]] || tmx_fail "$*: the card was set up (its trace file exists)"
}
shown() { tmx_has_line "$1"; }

run 0 --help
shown "$usage" || tmx_fail "--help does not show the usage"
tmx_screen_has "More: man vantrok" || tmx_fail "--help does not point at the manual"
tmx_screen_has "$(tr a-z A-Z <<<"${edition:0:1}")${edition:1} edition" || tmx_fail "--help does not name the $edition edition"
[[ ! -s $TMX_RUN/stderr ]] || tmx_fail "--help wrote to standard error"
run 0 -h
shown "$usage" || tmx_fail "-h does not show the usage"

if [[ $card == simulated ]]; then back="simulated card"; else back="hardware"; fi
for version in --version -V; do
    run 0 "$version"
    tmx_screen_matches "^$name [0-9]+\.[0-9]+\.[0-9]+ \($edition edition, $back\)$" ||
        tmx_fail "$version does not give the name, the version, the edition and the card"
done

# A bad command line: one line that names it, then the usage, on standard error; nothing else.
refused() { # MESSAGE ARGS...
    local message=$1
    shift
    run 2 "$@"
    printf '%s: %s\n%s\n' "$name" "$message" "$usage" | cmp -s - "$TMX_RUN/stderr" ||
        tmx_fail "$*: stderr is '$(cat "$TMX_RUN/stderr")'"
}
refused "unknown option '--frobnicate'" --frobnicate
refused "unknown option '-q'" -q
refused "unexpected argument 'now'" now
refused "--record needs a FILE" --record
refused "--trace is given twice" --trace a --trace b
# The unit's values: each refused before the terminal or the card is touched.
rule=": give 1 to 64 printable characters"
not_text=" has a control character, a format character (zero-width or bidirectional) or a byte that is not UTF-8$rule"
long=$(printf 'S%.0s' {1..65})
refused "--serial is empty$rule" --serial ""
refused "--serial '$long' has 65 characters$rule" --serial "$long"
refused "--operator 'ann\\x1b[2J'$not_text" --operator $'ann\e[2J'
refused "--fixture 'LB\\x093'$not_text" --fixture $'LB\t3'
refused "--station 'qc\\xff'$not_text" --station $'qc\xff'
refused "--serial 'SN12' does not match --serial-pattern '^SN[0-9]{4}\$'" --serial SN12 --serial-pattern '^SN[0-9]{4}$'
refused "--serial-pattern '(' is refused: missing ): ( (RE2's syntax: POSIX extended regular expressions and Perl's classes, without back-references)" --serial-pattern '('
refused "--serial-pattern 'a{1,30000}' is refused: invalid repetition size: {1,30000} (a pattern may take at most 1024 KiB to match, and repeat at most 1000 times)" --serial-pattern 'a{1,30000}'
refused "--ask-verdict records the operator's verdict: give it with --record" --ask-verdict
tmx_pass
