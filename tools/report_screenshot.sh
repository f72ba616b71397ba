#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Makes docs/report.png, the README's picture of vantrok-report's page: a simulated fleet's records
# (six stations, two weeks, a few per cent of the cards failing and tested again, written by
# bench_fleet in the record's format), the page made from them, and a headless Chromium's screenshot.
# Usage: tools/report_screenshot.sh [BUILD_DIR]   (default build/; needs chromium-headless-shell)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=$root/docs/report.png
browser=/usr/bin/chromium-headless-shell
[[ -x $browser ]] || { echo "report_screenshot: chromium-headless-shell is not installed (./dev deps)" >&2; exit 1; }
cmake --build "$build" --target vantrok-report bench_fleet >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/bench_fleet" write "$work/records" 1 6 14 >/dev/null
"$build/bin/vantrok-report" -o "$work/report.html" "$work/records"

flags=(--headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update
       --disable-sync --user-data-dir="$work/profile" --hide-scrollbars --window-size=1000,2700)
[[ $(id -u) -ne 0 ]] || flags+=(--no-sandbox) # Chromium's sandbox refuses to run as root
"$browser" "${flags[@]}" --screenshot="$out" "file://$work/report.html" >/dev/null 2>&1
echo "report_screenshot: wrote $out"
