#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# vantrok-sim(1)'s SETTINGS, LINES and FAULTS against the binary: the documented keys are the keys the
# parser takes, each documented default is accepted and behaves as leaving the key out, and the
# documented forms are accepted or refused as the page says.
# Usage: sim_settings.sh BINDIR PAGE
set -uo pipefail
set -f # key words and regexes are not file names
here=$(cd "$(dirname "$0")" && pwd)
. "$here/doclib.sh"
doc_terminal
need_tools tmux awk groff
bindir=$(cd "$1" && pwd)
page=$2
sim=$bindir/vantrok-sim
work=$(mktemp -d)
trap 'tmx_cleanup; rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Whether the parser takes SETTINGS. Standard input is no terminal, so an accepted setting ends at
# the terminal check, after the settings, with a message about the terminal instead.
accepted() { # SETTINGS
    local err
    err=$(VANTROK_SIM=$1 "$sim" </dev/null 2>&1 >/dev/null)
    case $err in
    *"VANTROK_SIM:"*) return 1 ;;
    *"not a terminal"*) return 0 ;;
    *) echo "FAIL: VANTROK_SIM='$1': unexpected answer: $err" >&2; return 2 ;;
    esac
}

# ---- the keys: the page's entries against the parser's own list -----------------------------------
doc_section "$page" SETTINGS >"$work/settings"
# An entry starts at the left margin of the section with KEY=...; barN stands for bar0 to bar5.
awk '/^       [a-z]+N?=/ { k = $1; sub(/=.*/, "", k); print k }' "$work/settings" |
    sed 's/^barN$/bar0 bar1 bar2 bar3 bar4 bar5/' | tr ' ' '\n' | sort >"$work/documented"
parser_list=$(VANTROK_SIM=no-such-key=1 "$sim" </dev/null 2>&1 | sed -n 's/.*; keys: //p')
[ -n "$parser_list" ] || fail "the binary's message for an unknown key lists no keys"
echo "$parser_list" | sed 's/bar0 to bar5/bar0, bar1, bar2, bar3, bar4, bar5/' | tr -d ' ' | tr ',' '\n' |
    sort >"$work/parsed"
if ! diff "$work/documented" "$work/parsed" >"$work/diff"; then
    fail "keys documented (<) and keys the parser takes (>) differ:"
    sed 's/^/    /' "$work/diff"
fi

# ---- the defaults -------------------------------------------------------------------------------
# Each entry's text, joined, then the key=value items after "Default:", or "none".
awk '
    /^       [a-z]+N?=/ { if (text != "") print text; text = $0; next }
    text != "" { text = text " " $0 }
    END { if (text != "") print text }' "$work/settings" |
    while IFS= read -r entry; do
        key=$(echo "$entry" | awk '{ k = $1; sub(/=.*/, "", k); print k }')
        case $entry in
        *"Default: none"*) echo "$key -" ;;
        *"Default:"*)
            echo "${entry#*Default:}" | grep -oE '[a-z]+[0-9]?=[^ ,]+' | sed -E 's/[.:,]$//' |
                while read -r item; do
                    k=${item%%=*}
                    [ "$k" = "$key" ] || { [ "$key" = barN ] && [ "${k#bar}" != "$k" ]; } || continue
                    echo "$k $item"
                done ;;
        *) echo "$key ?" ;;
        esac
    done >"$work/defaults"
if grep -q ' ?$' "$work/defaults"; then
    fail "entries without a Default statement: $(grep ' ?$' "$work/defaults" | cut -d' ' -f1 | xargs)"
fi
for key in $(cat "$work/parsed"); do
    grep -q "^$key " "$work/defaults" || fail "$key: no default found in the page"
done

# A run that shows what a default changes: the card lookup, the switch read and the first two pins of
# the loopback test, where PC2 bit 6 stuck low makes pin 1 fail on the loopback fixture (and pin 0
# without it). Leaving the key out and giving its documented default must trace the same.
BASE="fault=stuck0:PC2.6"
trace_run() { # EXTRA_SETTINGS OUTFILE
    tmx_stop
    tmx_start "$work" 80 25 "VANTROK_SIM='$BASE $1 trace=$2' '$sim'" || return 1
    tmx_wait_drawn && tmx_keys 1 /Error Escape x Escape || return 1
    local status
    status=$(tmx_wait_exit) || return 1
    tmx_stop
    [ "$status" = 0 ] || { echo "FAIL: '$1': status $status" >&2; return 1; }
}
trace_run "" "$work/plain.trace" || fail "the run without extra settings failed"
grep -q '^out E000 02$' "$work/plain.trace" ||
    fail "the reference run did not reach the failing pin 1 (no write of pin 1 in its trace)"
while read -r key item; do
    [ "$item" = - ] && continue
    if ! accepted "$item"; then
        fail "$item, documented as the default of $key, is refused"
        continue
    fi
    trace_run "$item" "$work/with.trace" || { fail "the run with $item failed"; continue; }
    cmp -s "$work/plain.trace" "$work/with.trace" ||
        fail "$item, documented as the default, traces otherwise than leaving $key out"
done <"$work/defaults"

# ---- documented forms ---------------------------------------------------------------------------
expect() { # accept|refuse SETTINGS WHY
    accepted "$2"
    local got=$?
    [ "$got" = 2 ] && { failures=$((failures + 1)); return; }
    if [ "$1" = accept ] && [ "$got" != 0 ]; then fail "'$2' is refused: $3"; fi
    if [ "$1" = refuse ] && [ "$got" = 0 ]; then fail "'$2' is accepted: $3"; fi
}
for chip in 1 2; do
    for port in A B C; do
        expect accept "in=P$port$chip:5A" "PORT is PA1, PB1, PC1, PA2, PB2 or PC2"
        for bit in 0 1 2 3 4 5 6 7; do
            expect accept "fault=stuck0:P$port$chip.$bit" "lines are PA1.0 to PC2.7"
        done
    done
done
while IFS='|' read -r verdict settings why; do
    expect "$verdict" "$settings" "$why"
done <<'TABLE'
accept|fault=stuck1:PA1.0|a fault kind
accept|fault=open:PC2.7|a fault kind
accept|fault=short:PB2.3+PB2.4|a fault kind
accept|fault=stuck0:PA1.0 fault=stuck0:PA1.1 fault=short:PA1.0+PA1.1|fault repeats; shorts add to a stuck line
accept|in=PA1:00 in=PB1:FF|in repeats, once per port
accept|switch=5A,bios=present|items are separated by commas too
accept|switch=5A  bios=present|runs of spaces separate
accept|bar0=FFFFFFFF|up to 8 hex digits
accept|bar0=0x0000E001|0x allowed
accept|location=01:1F.7|device 00-1F, function 0-7
accept|clock=1|clock is 1 to 10000000
accept|clock=10000000|clock is 1 to 10000000
accept|fault=slow:PB2.3:2000|a slow rise in microseconds
accept|fault=slow:PB2.3:60000000|up to a minute
accept|fault=flaky:PA1.0:2 fault=flaky:PA1.1:1000000|one read in N, N 2 to 1000000
accept|fault=stuck0:PB2.3@1.5|@SECONDS after any fault
accept|fault=short:PA1.0+PA1.1@0.000000001 fault=flaky:PC2.0:7@1000000|up to 9 places, at most 1000000
accept|seed=0|seed is 0 to 4294967295
accept|seed=4294967295|seed is 0 to 4294967295
refuse|fault=slow:PB2.3|US is required
refuse|fault=slow:PB2.3:0|US is 1 to 60000000
refuse|fault=slow:PB2.3:60000001|US is 1 to 60000000
refuse|fault=flaky:PB2.3:1|N is 2 to 1000000
refuse|fault=flaky:PB2.3:1000001|N is 2 to 1000000
refuse|fault=stuck0:PB2.3@|SECONDS is required after @
refuse|fault=stuck0:PB2.3@1.|a place after the point
refuse|fault=stuck0:PB2.3@0.1234567891|up to 9 places
refuse|fault=stuck0:PB2.3@1000000.5|at most 1000000
refuse|fault=stuck0:PB2.3@-1|decimal
refuse|fault=slow:PB2.3:10 fault=flaky:PB2.3:5|one of stuck0, stuck1, open, slow and flaky per line
refuse|seed=4294967296|seed is 0 to 4294967295
refuse|seed=x|decimal
refuse|fault=stuck0:PD1.0|no such port
refuse|fault=stuck0:PA3.0|two chips
refuse|fault=stuck0:PA1.8|bits 0 to 7
refuse|fault=stuck0:pa1.0|upper case
refuse|fault=broken:PA1.0|the documented kinds only
refuse|fault=stuck0:PA1.0 fault=open:PA1.0|one of stuck0, stuck1 and open per line
refuse|in=PA1:00 in=PA1:FF|once per port
refuse|in=PD1:00|no such port
refuse|switch=00 switch=01|every key but fault and in once
refuse|switch=100|one byte
refuse|bar6=0|registers 0 to 5
refuse|bar0=123456789|up to 8 hex digits
refuse|location=01:20.0|device 00-1F
refuse|location=01:00.8|function 0-7
refuse|clock=0|clock is 1 to 10000000
refuse|clock=10000001|clock is 1 to 10000000
refuse|fixture=open|loopback or none
refuse|bios=yes|present or absent
refuse|card=yes|present or absent
TABLE

echo "$page: settings checked, $failures failed"
[ "$failures" -eq 0 ]
