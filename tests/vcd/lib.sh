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
