#!/usr/bin/env bash
# The manual pages format without a warning and fit an 80-column terminal.
# Usage: man_render.sh PAGE...   (a page may be gzip-compressed)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/doclib.sh"
need_tools groff man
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
done
echo "manual pages rendered: $failures failed"
[ "$failures" -eq 0 ]
