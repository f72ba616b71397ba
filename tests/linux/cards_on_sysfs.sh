#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# vantrok with several cards on a fixture sysfs tree: the real binary finds every card through
# libpci, names each socket by the kernel's physical slot, and tests each in a process of its own
# that reaches its card's range file alone. The tree stands in for /sys/bus/pci in a private mount
# namespace, so the test needs root. Its range files are plain files: each card reads back what
# its own socket wrote, so every one fails, each in its own way, in its own trace.
# usage: cards_on_sysfs.sh BINARY FIXTURE_TOOL
binary=$1
fixture_tool=$2
source "$(dirname "$0")/fixture_sysfs.sh"
d=$TMX_DIR

bind_fixture_tree "$fixture_tool" 3

"$binary" --check --card all </dev/null >"$d/check" 2>&1
grep '^card: \|^tested: ' "$d/check" >"$d/cards"
diff - "$d/cards" <<'LINES' || tmx_fail "the check does not list each card in its socket: $(cat "$d/check")"
card: OK 0000:01:00.0 6666:0101 in slot 3, I/O E000-E00F (resource2), no driver
card: OK 0000:02:00.0 6666:0101 in slot 4, I/O D000-D00F (resource2), no driver
card: OK 0000:03:00.0 6666:0101, I/O C000-C00F (resource2), no driver
tested: OK slot 3: 0000:01:00.0 at E000, one of the cards tested at once
tested: OK slot 4: 0000:02:00.0 at D000, one of the cards tested at once
tested: OK 0000:03:00.0: 0000:03:00.0 at C000, one of the cards tested at once
LINES

"$binary" --card all --loopback --serial slot3=A --serial slot4=B --serial 03:00.0=C --trace "$d/run.trace" \
    </dev/null >"$d/out" 2>"$d/err"
status=$?
[[ $status == 3 ]] || tmx_fail "status $status, expected 3: $(cat "$d/out" "$d/err")"
[[ $(grep -c ': loopback: FAIL ' "$d/out") == 3 && $(tail -n 1 "$d/out") == "cards: 3 tested, 0 PASS, 3 FAIL (slot 3, slot 4, 0000:03:00.0)" ]] ||
    tmx_fail "standard output is $(cat "$d/out")"
# Each socket's ports are its card's alone: E000-E00F, D000-D00F, C000-C00F.
for pair in slot3:E slot4:D 0000-03-00.0:C; do
    file=$d/run.${pair%:*}.trace
    [[ -s $file ]] || tmx_fail "no trace $file"
    others=$(grep -E '^(in|out) ' "$file" | grep -vE "^(in|out) ${pair#*:}00[0-9A-F] " | head -3)
    [[ -z $others ]] || tmx_fail "$file has ports of another card: $others"
done
tmx_pass
