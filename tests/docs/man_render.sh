#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The manual pages format without a warning (groff, man, mandoc's lint) and fit an 80-column
# terminal; outside the screens and sessions they show, they fit a 72-column one.
# Usage: man_render.sh PAGE...   (a page may be gzip-compressed)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/doclib.sh"
need_tools groff man mandoc
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for page in "$@"; do
    # man -l reads compressed pages itself; groff gets the plain text.
    case $page in *.gz) gzip -dc "$page" >"$work/page" ;; *) cp "$page" "$work/page" ;; esac
    if ! groff -ww -man -Tutf8 -z "$work/page" 2>"$work/warnings" || [ -s "$work/warnings" ]; then
        echo "FAIL: $page: groff -ww warns:"; sed 's/^/    /' "$work/warnings"; failures=$((failures + 1))
    fi
    if ! MANWIDTH=80 man --warnings -l "$page" >"$work/text" 2>"$work/warnings" || [ -s "$work/warnings" ]; then
        echo "FAIL: $page: man --warnings warns:"; sed 's/^/    /' "$work/warnings"; failures=$((failures + 1))
    fi
    long=$(awk 'length > 80 { printf "    %d columns: %s\n", length, $0 }' "$work/text")
    if [ -n "$long" ]; then
        echo "FAIL: $page: lines wider than an 80-column terminal:"; echo "$long"; failures=$((failures + 1))
    fi
    [ -s "$work/text" ] || { echo "FAIL: $page: renders to nothing"; failures=$((failures + 1)); }
    # Tables and the rest of the page reflow or fit; only the example blocks (.EX to .EE), copies
    # of an 80-column screen or of a session, may be wider.
    awk '/^\.EX/ { skip = 1 } !skip { print } /^\.EE/ { skip = 0 }' "$work/page" >"$work/narrow"
    long=$(MANWIDTH=72 man -l "$work/narrow" 2>/dev/null | awk 'length > 72 { printf "    %d columns: %s\n", length, $0 }')
    if [ -n "$long" ]; then
        echo "FAIL: $page: lines outside the example blocks wider than a 72-column terminal:"; echo "$long"
        failures=$((failures + 1))
    fi
    # Style notes on source lines longer than 80 bytes are not checked: they say nothing of the
    # rendered page.
    # mandoc takes the section from the file name's last dot, so the copy keeps the page's name.
    mkdir -p "$work/lint" && cp "$work/page" "$work/lint/$(basename "$page" .gz)"
    if ! mandoc -Tlint -W style "$work/lint/$(basename "$page" .gz)" >"$work/warnings" 2>&1; then
        echo "FAIL: $page: mandoc -Tlint notes (style level or worse):"; sed 's/^/    /' "$work/warnings"; failures=$((failures + 1))
    fi
done
echo "manual pages rendered: $failures failed"
[ "$failures" -eq 0 ]
