#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Makes docs/waveform-walk.png, the README's picture of the output walk as GTKWave draws it: the walk
# recorded on virtual time (the same file every time), GTKWave on a virtual X display, a screenshot.
# Usage: tools/vcd_picture.sh [BUILD_DIR]   (default build/; needs gtkwave, xvfb, x11-apps, netpbm)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=$root/docs/waveform-walk.png
for tool in gtkwave Xvfb xwd xwdtopnm pnmtopng; do
    command -v "$tool" >/dev/null || { echo "vcd_picture: $tool is not installed (./dev deps)" >&2; exit 1; }
done
[[ -x $build/bin/vcd_scenes ]] || cmake --build "$build" --target vcd_scenes

work=$(mktemp -d)
xvfb_pid= gtkwave_pid=
cleanup() {
    [[ -n $gtkwave_pid ]] && kill "$gtkwave_pid" 2>/dev/null
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The first chip's 24 steps at 64 ms, and the second chip's first two.
"$build/bin/vcd_scenes" picture-walk "$work"

# PA1 as a byte and bit by bit, the other ports as bytes, the whole run in the window.
cat >"$work/view.tcl" <<'TCL'
gtkwave::addSignalsFromList {wires.PA1[7:0]}
gtkwave::highlightSignalsFromList {wires.PA1[7:0]}
gtkwave::/Edit/Expand
gtkwave::addSignalsFromList {wires.PB1[7:0] wires.PC1[7:0] wires.PA2[7:0] wires.PB2[7:0] wires.PC2[7:0]}
gtkwave::/Edit/UnHighlight_All
gtkwave::/Time/Zoom/Zoom_Full
TCL

width=1000 height=476
display=:$((100 + RANDOM % 800))
Xvfb "$display" -screen 0 "${width}x${height}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1
(cd "$work" && exec env DISPLAY="$display" HOME="$work" gtkwave --rcvar 'hide_sst 1' --rcvar 'splash_disable 1' \
    --rcvar "initial_window_x $width" --rcvar "initial_window_y $height" -S view.tcl picture-walk.vcd \
    >gtkwave.log 2>&1) &
gtkwave_pid=$!
# Drawn once the script has run; GTKWave says so on its output.
for _ in $(seq 100); do
    grep -q "Executing Tcl script" "$work/gtkwave.log" 2>/dev/null && break
    sleep 0.1
done
sleep 2
DISPLAY=$display xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$out"
echo "vcd_picture: wrote $out"
