#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# vantrok --trace on a fixture sysfs tree: the real binary, through libpci, writes the PCI BIOS calls
# and port accesses of a menu cycle in the trace's documented form. The tree stands in for
# /sys/bus/pci in a private mount namespace, so the test needs root.
# usage: trace_on_sysfs.sh BINARY FIXTURE_TOOL
binary=$1
fixture_tool=$2
source "$(dirname "$0")/fixture_sysfs.sh"
trace=$TMX_DIR/menu.trace

bind_fixture_tree "$fixture_tool"

tmx_run 80 25 "$binary" --trace "$trace"
tmx_wait_text "I/O Switch: 005A"
tmx_send Escape
tmx_expect_exit 0

# The documented forms (see vantrok-sim(1), TRACE), and this cycle's lines in order.
form='^((in|out) [0-9A-F]{4} [0-9A-F]{2}|delay [0-9]+|getch [0-9A-F]{2}|int1a( [a-d]x=[0-9A-F]{4}){4} si=[0-9A-F]{4} di=[0-9A-F]{4} ->( [a-d]x=[0-9A-F]{4}){4} cf=[01])$'
bad=$(grep -cvE "$form" "$trace")
((bad == 0)) || tmx_fail "lines in no documented form: $(grep -vE "$form" "$trace" | head -3)"
[[ $(cut -d' ' -f1-2 "$trace" | sed 's/ ax=/:/') == $'int1a:B101\nint1a:B102\nint1a:B10A\nin E00C\ngetch 1B' ]] ||
    tmx_fail "the trace is not the menu cycle: $(cat "$trace")"
grep -qx 'in E00C 5A' "$trace" || tmx_fail "the switch read is not traced with its value"
grep -q '^int1a ax=B102 .* -> ax=.... bx=0100 ' "$trace" || tmx_fail "the device search does not give 0100 in the trace"
tmx_pass
