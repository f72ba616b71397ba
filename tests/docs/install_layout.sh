#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# `cmake --install` puts the binaries, the manual pages and the udev rule where a station looks for
# them, each once, and the installed pages open by name, the basic editions' (links) included.
# Usage: install_layout.sh BUILDDIR HARDWARE(ON|OFF)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
hardware=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"

expected="bin/vantrok-sim bin/vantrok-basic-sim bin/vantrok-report bin/vantrok-ship
share/man/man1/vantrok.1.gz share/man/man1/vantrok-basic.1.gz
share/man/man1/vantrok-sim.1.gz share/man/man1/vantrok-basic-sim.1.gz share/man/man1/vantrok-report.1.gz
share/man/man1/vantrok-ship.1.gz
share/vantrok/vantrok-record.schema.json"
if [ "$hardware" = ON ]; then
    expected="$expected bin/vantrok bin/vantrok-basic lib/udev/rules.d/60-vantrok.rules"
fi
want=$(echo $expected | tr ' ' '\n' | sort)
got=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort)
if [ "$want" != "$got" ]; then
    fail "installed files differ from the expected ones:"
    diff <(echo "$want") <(echo "$got") | sed 's/^/    /'
fi
for f in $(echo "$expected" | tr ' ' '\n' | grep '^bin/'); do
    [ -x "$prefix/$f" ] || fail "$f is not executable"
done
# A basic edition's page is a link to its family's, beside it (ln, not a .so stub).
for pair in vantrok-basic:vantrok vantrok-basic-sim:vantrok-sim; do
    link=$prefix/share/man/man1/${pair%%:*}.1.gz
    [ -L "$link" ] && [ "$(readlink "$link")" = "${pair#*:}.1.gz" ] ||
        fail "share/man/man1/${pair%%:*}.1.gz is not a link to ${pair#*:}.1.gz"
done

# Installed once: a second install rule for the same file would show twice in the manifest.
twice=$(sort "$build/install_manifest.txt" | uniq -d)
[ -z "$twice" ] || fail "installed more than once: $twice"

# Each page opens by its name, and an edition's page is its family's.
for name in vantrok vantrok-basic vantrok-sim vantrok-basic-sim vantrok-report vantrok-ship; do
    text=$(MANPATH="$prefix/share/man" MANWIDTH=80 man --warnings "$name" 2>"$prefix/warnings")
    [ -s "$prefix/warnings" ] && fail "man $name warns: $(cat "$prefix/warnings")"
    case $name in *-sim) family=VANTROK-SIM ;; vantrok-report) family=VANTROK-REPORT ;; vantrok-ship) family=VANTROK-SHIP ;; *) family=VANTROK ;; esac
    # The first line without a pipe: under pipefail, head's early exit would fail the writer.
    [[ ${text%%$'\n'*} == "$family(1)"* ]] || fail "man $name does not show the $family(1) page"
done
bash "$here/man_render.sh" "$prefix"/share/man/man1/vantrok.1.gz "$prefix"/share/man/man1/vantrok-sim.1.gz \
    "$prefix"/share/man/man1/vantrok-report.1.gz "$prefix"/share/man/man1/vantrok-ship.1.gz ||
    failures=$((failures + 1))

echo "install layout: $failures failed"
[ "$failures" -eq 0 ]
