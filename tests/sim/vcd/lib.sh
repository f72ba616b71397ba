# SPDX-License-Identifier: GPL-2.0-or-later
# Checks of a waveform file, by our own structure check and by the tools its readers use (sourced).
VCD_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# vcd_whole FILE [ended]: whole lines, well formed; with "ended", closed by the end's time stamp.
vcd_whole() {
    local file=$1 ended=0
    [[ ${2:-} == ended ]] && ended=1
    [[ -s $file ]] || { echo "$file: missing or empty"; return 1; }
    [[ $(tail -c 1 "$file" | od -An -c | tr -d ' ') == '\n' ]] || { echo "$file: ends inside a line"; return 1; }
    awk -v ended=$ended -f "$VCD_HERE/structure.awk" "$file"
}

vcd_have_tools() { command -v sigrok-cli >/dev/null && command -v vcd2fst >/dev/null && command -v fst2vcd >/dev/null; }

# vcd_gtkwave_reads FILE: vcd2fst converts it without a word, and fst2vcd gives back every change
# (in FILE.fst.vcd).
vcd_gtkwave_reads() {
    local file=$1 fst=$1.fst
    local said
    said=$(vcd2fst "$file" "$fst" 2>&1) || { echo "vcd2fst failed on $file: $said"; return 1; }
    [[ -z $said ]] || { echo "vcd2fst said about $file: $said"; return 1; }
    said=$(fst2vcd "$fst" 2>&1 >"$fst.vcd") || { echo "fst2vcd failed: $said"; return 1; }
    [[ -z $said ]] || { echo "fst2vcd said: $said"; return 1; }
    local ours theirs
    ours=$(awk -f "$VCD_HERE/changes.awk" "$file" | sort -k1,1 -k2,2n | awk -v dedupe=1 -f "$VCD_HERE/changes.awk")
    theirs=$(awk -f "$VCD_HERE/changes.awk" "$fst.vcd" | sort -k1,1 -k2,2n | awk -v dedupe=1 -f "$VCD_HERE/changes.awk")
    if [[ $ours != "$theirs" ]]; then
        echo "GTKWave's FST of $file holds other changes (< ours, > GTKWave's):"
        diff <(echo "$ours") <(echo "$theirs") | head -20
        return 1
    fi
    echo "GTKWave: $file converts without a warning, $(echo "$ours" | wc -l) changes kept"
}

# The 99 channel names in the file's order: port by port, bit 7 first.
vcd_expected_channels() {
    local scope chip port bit
    for scope in "" _drive; do
        for chip in 1 2; do
            for port in A B C; do
                for bit in 7 6 5 4 3 2 1 0; do echo "P$port$chip[$bit]$scope"; done
            done
        done
    done
    echo OUT0; echo OUT1; echo OUT2
}

# vcd_sigrok_reads FILE: sigrok-cli lists the 99 channels by name and reads every sample without a word.
vcd_sigrok_reads() {
    local file=$1 shown said
    shown=$(sigrok-cli -I vcd -i "$file" --show 2>&1) || { echo "sigrok-cli --show failed: $shown"; return 1; }
    if ! diff <(echo "$shown" | sed -n 's/^- \(.*\): logic$/\1/p') <(vcd_expected_channels) >/dev/null; then
        echo "sigrok-cli lists other channels for $file:"
        echo "$shown" | head -20
        return 1
    fi
    said=$(sigrok-cli -I vcd -i "$file" -O null 2>&1 >/dev/null)
    [[ -z $said ]] || { echo "sigrok-cli said about $file: $said"; return 1; }
    echo "sigrok: $file has the 99 channels, $(echo "$shown" | sed -n 's/^Logic sample count: //p') samples"
}

# vcd_samples FILE CHANNEL...: sigrok's samples of those channels (all without any) as CSV.
vcd_samples() {
    local file=$1
    shift
    local list=()
    (($#)) && list=(-C "$(IFS=,; echo "$*")")
    sigrok-cli -I vcd -i "$file" -O csv "${list[@]}"
}

# vcd_gtkwave_save_opens SAVEFILE VCDFILE: GTKWave (on a virtual X display) opens the save file
# without a warning, on VCDFILE, with the ports as bytes, the 48 wires and the counters shown, and
# the whole run in its window (its end inside the window's last quarter). Skips (77) without
# gtkwave or Xvfb.
vcd_gtkwave_save_opens() {
    local save=$1 vcd=$2 dir display_file xvfb gw said range shown
    command -v gtkwave >/dev/null && command -v Xvfb >/dev/null || return 77
    dir=$(mktemp -d "${TMPDIR:-/tmp}/vantrok-gtkw.XXXXXX")
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>/dev/null &
    xvfb=$!
    for _ in $(seq 100); do [[ -s $dir/display ]] && break; sleep 0.05; done
    cat >"$dir/ask.tcl" <<'TCL'
puts "RANGE [gtkwave::getWindowStartTime] [gtkwave::getWindowEndTime] [gtkwave::getMaxTime]"
puts "SHOWN [gtkwave::getDisplayedSignals]"
puts "DUMP [gtkwave::getDumpFileName]"
gtkwave::/File/Quit
TCL
    (cd "$dir" && HOME=$dir DISPLAY=":$(head -n 1 "$dir/display")" timeout 30 gtkwave --rcvar 'splash_disable 1' \
        -S ask.tcl "$save" >"$dir/log" 2>&1)
    gw=$?
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    said=$(grep -iE 'warning|error|not found|cannot|could not' "$dir/log")
    range=$(sed -n 's/^RANGE //p' "$dir/log")
    shown=$(sed -n 's/^SHOWN //p' "$dir/log" | tr ' ' '\n')
    local dump
    dump=$(sed -n 's/^DUMP //p' "$dir/log")
    cp "$dir/log" "$save.log"
    rm -rf "$dir"
    [[ $gw == 0 && -z $said ]] || { echo "GTKWave on $save ended $gw, saying: $said"; return 1; }
    [[ $dump == "$(realpath "$vcd")" ]] || { echo "GTKWave opened $dump, not $vcd"; return 1; }
    local want port bit
    want=$(for port in PA1 PB1 PC1 PA2 PB2 PC2; do echo "wires.$port[7:0]"; done
        for port in PA1 PB1 PC1 PA2 PB2 PC2; do for bit in 0 1 2 3 4 5 6 7; do echo "wires.$port[$bit]"; done; done
        echo pit.OUT0; echo pit.OUT1; echo pit.OUT2)
    [[ $shown == "$want" ]] || { echo "GTKWave shows other signals:"; diff <(echo "$want") <(echo "$shown") | head; return 1; }
    read -r start end max <<<"$range"
    [[ $start == 0 && -n $max ]] && ((max > 0 && end >= max && end * 4 <= max * 5)) ||
        { echo "GTKWave's window shows $start to $end of a run of $max: not the whole run fitted"; return 1; }
    echo "GTKWave: $save opens $vcd with $(echo "$shown" | wc -l) signals, the window 0 to $end of $max"
}
