# SPDX-License-Identifier: GPL-2.0-or-later
# What the report's script tests share, sourced by them after set -uo pipefail, with the binaries'
# folder as their first argument: $report, the binary; $work, a folder removed at the end;
# fail WHAT, a failure counted in $failures; expect STATUS WHAT -- COMMAND..., the command run with
# its standard output in $work/out and its standard error in $work/err, and its status checked.
report=$1/vantrok-report
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expect() {
    local want=$1 what=$2
    shift 3
    "$@" >"$work/out" 2>"$work/err"
    local got=$?
    [ "$got" = "$want" ] || fail "$what: status $got, not $want (stderr: $(head -c 300 "$work/err"))"
}
