#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Claims of the manual pages checked against what they describe: the pages' date and version are the
# changelog's; vantrok-sim(1) OPTIONS (and vantrok(1)'s, where the hardware binary is built) name every
# option the binary's --help lists; the memory-BAR example shows the settings it is run with; FILES
# names the udev rule where the Debian package puts it; the menu takes F1 as no key; the RECORD
# section's complete run is the loopback's 2400 steps at the default 64 ms.
# Usage: man_claims.sh BINDIR SOURCE-DIR
set -uo pipefail
set -f
here=$(cd "$(dirname "$0")" && pwd)
. "$here/doclib.sh"
doc_terminal
need_tools tmux awk groff
bindir=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
pages=$src/packaging
work=$(mktemp -d)
trap 'tmx_cleanup; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# ---- the date and the version: the changelog's newest entry ---------------------------------------
version=$(sed -n '1s/^vantrok (\([^)]*\)).*/\1/p' "$src/debian/changelog")
date=$(date -u -d "$(sed -n 's/^ -- .*>  //p' "$src/debian/changelog" | head -n 1)" +%F)
for page in vantrok vantrok-sim; do
    th=$(grep '^\.TH ' "$pages/$page.1")
    [[ $th == *" 1 $date \"vantrok $version\" "* ]] ||
        fail "$page.1: '$th' is not of the changelog's vantrok $version of $date"
done

# ---- OPTIONS: every option of --help ---------------------------------------------------------------
for binary in vantrok-sim vantrok; do
    [[ -x $bindir/$binary ]] || continue
    options=$(doc_section "$pages/$binary.1" OPTIONS)
    for option in $("$bindir/$binary" --help | grep -oE '^ +(-[a-zA-Z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+'); do
        grep -qE -- "(^|[ ,])$option([ ,.]|$)" <<<"$options" || fail "$binary.1: OPTIONS does not name $option"
    done
done

# ---- the memory-BAR example: the settings it is checked with are the ones the page shows ----------
bar=$(awk '/check-screen: vantrok-sim \| bar2=/ { sub(/.*vantrok-sim \| /, ""); sub(/ *\|.*/, ""); print }' \
    "$pages/vantrok-sim.1")
[[ -n $bar ]] || fail "vantrok-sim.1: the memory-BAR example has no check-screen settings"
grep -qF "VANTROK_SIM='$bar'" <<<"$(doc_section "$pages/vantrok-sim.1" EXAMPLES)" ||
    fail "vantrok-sim.1: the memory-BAR example does not show VANTROK_SIM='$bar'"

# ---- FILES: the udev rule where the package puts it (packaging/ci-deb.sh checks the .deb's list) ---
rule=$(doc_section "$pages/vantrok.1" FILES | grep -oE '/[^ ]*udev/rules\.d/[^ ]*')
[[ -n $rule ]] || fail "vantrok.1: FILES names no udev rule"
grep -qxF ".$rule" <(sed -n '/^want="/,/"$/p' "$src/packaging/ci-deb.sh" | tr -d '"' | sed 's/^want=//') ||
    fail "vantrok.1: FILES names $rule, which is not among the package's files in packaging/ci-deb.sh"

# ---- F1: no entry needs it, and at the menu it is no key -------------------------------------------
tmx_start "$work" 80 25 "'$bindir/vantrok-sim'" && tmx_wait_drawn || fail "the menu did not come"
before=$(tmx_screen)
tmx_keys F1 && sleep 0.3
[[ $(tmx_screen) == "$before" ]] || fail "F1 at the menu changed the screen"
tmx_keys Escape
[[ $(tmx_wait_exit) == 0 ]] || fail "ESC after F1 did not end the program with status 0"
tmx_stop
grep -q 'keep F1 for their Help' <<<"$(doc_section "$pages/vantrok.1" KEYS)" || fail "vantrok.1: KEYS has no word on F1"

# ---- RECORD: one complete run ----------------------------------------------------------------------
steps=$(VANTROK_SIM= "$bindir/vantrok-sim" --loopback | sed -n 's/^loopback: PASS \([0-9]*\) steps$/\1/p')
record=$(doc_section "$pages/vantrok.1" RECORD | tr '\n' ' ')
minutes=$(awk -v s="$steps" 'BEGIN { printf "%.1f", s * 64 / 60000 - 0.05 }')
[[ $record == *"its $steps steps at 64 milliseconds, about $minutes minutes"* ]] ||
    fail "vantrok.1: RECORD does not say a complete run is $steps steps at 64 milliseconds, about $minutes minutes"
[[ $record == *"pressed six times"*"1 millisecond"* ]] || fail "vantrok.1: RECORD does not say how + shortens the run"

echo "man claims: $failures failed"
[ "$failures" -eq 0 ]
