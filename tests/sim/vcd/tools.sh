#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The waveform file of one run as GTKWave's tools and sigrok-cli read it: converted without a word,
# the channels listed, the samples agreeing with the trace at every port access, and what the run
# shows: the walking 1, a stuck wire, a short, the counters' period, the burst on PB2.
# usage: tools.sh SCENES-PROGRAM SCENE     (a scene of vcd_scenes, on virtual time)
#        tools.sh BINARY binary-walk      (vantrok-sim on a terminal, through tmux)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
program=$(realpath "$1")
scene=$2

if ! vcd_have_tools; then
    echo "SKIP: sigrok-cli, vcd2fst or fst2vcd is not installed"
    exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrok-vcd-tools.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $scene: $*"
    exit 1
}

file=$work/$scene.vcd
if [[ $scene == binary-walk ]]; then
    # As an engineer records it: the output test without the fixture, a few steps, ESC, ESC.
    . "$here/../../support/tmux.sh"
    TMX_ON_FAIL=return # a failed wait is reported by the fail after it
    trap 'tmx_cleanup; rm -rf "$work"' EXIT
    tmx_start "$work" 80 25 "VANTROK_SIM='fixture=none vcd=$file' '$program'" || fail "tmux did not start"
    tmx_wait_drawn || fail "the menu did not come"
    tmx_keys 2 + + '/Loop:\s+(3[0-9]|[4-9][0-9])\s' Escape '!Loop:' Escape || fail "the keys did not go in"
    status=$(tmx_wait_exit) || fail "the run did not end"
    [[ $status == 0 ]] || fail "exit status $status"
else
    "$program" "$scene" "$work" || fail "the scene did not run"
fi

vcd_whole "$file" ended || fail "the file is not whole"
vcd_gtkwave_reads "$file" || fail "GTKWave's tools"
vcd_sigrok_reads "$file" || fail "sigrok-cli"

wires=()
for chip in 1 2; do for port in A B C; do for bit in 0 1 2 3 4 5 6 7; do wires+=("P$port$chip[$bit]"); done; done; done

# The wires that rise, in the order they do, from sigrok's samples of the 48.
rising_wires() {
    vcd_samples "$1" "${wires[@]}" | awk -F, '
        /^; Channels/ { sub(/^; Channels \([0-9]+\/[0-9]+\): /, ""); n = split($0, name, ", "); next }
        !/^[01]/ || $0 == previous { next }
        { for (i = 1; i <= n; i++) { if (seen && $i == 1 && last[i] == 0) print name[i]; last[i] = $i } seen = 1; previous = $0 }'
}

expected_walk() { # STEPS
    for ((i = 0; i < $1; i++)); do echo "${wires[i % 48]}"; done
}

# Sample numbers at which CHANNEL changes, from sigrok's samples.
edges_of() { # FILE CHANNEL
    vcd_samples "$1" "$2" | awk '!/^[01]/ { next } { if (n++ && $1 != last) print n - 1; last = $1 }'
}

agree() { # WIRES-FOLLOW-WRITES
    vcd_samples "$file" >"$work/samples.csv" || fail "sigrok-cli -O csv"
    awk -v base=E000 -v wires="$1" -f "$here/agree.awk" "$work/$scene.times" "$work/samples.csv" "$work/$scene.trace" ||
        fail "sigrok's samples and the trace disagree"
}

case $scene in
loopback | monitor) agree 1 ;;
walk)
    agree 1
    diff <(rising_wires "$file") <(expected_walk 50) >"$work/diff" || { cat "$work/diff"; fail "the walking 1 is not there"; }
    echo "walk: 50 steps, the walking 1 from PA1[0] across all 48 wires and back"
    ;;
binary-walk)
    # GTKWave's save file beside it, and the README's and the page's sigrok-cli picture of it.
    vcd_gtkwave_save_opens "${file%.vcd}.gtkw" "$file"
    case $? in 0) ;; 77) echo "gtkwave or Xvfb not installed: the save file not opened" ;; *) fail "the GTKWave save file" ;; esac
    readme_ascii=$(grep -o "^sigrok-cli .* -O ascii[^ ]*" "$here/../../../README.md")
    # The page's, one command over two lines.
    page_ascii=$(awk '/^sigrok.*downsample/ { joined = 1 } joined { sub(/ *\\e$/, ""); sub(/^ +/, ""); line = line (line ? " " : "") $0 }
                      joined && /ascii/ { print line; exit }' "$here/../../../packaging/vantrok-sim.1" |
        sed 's/\\-/-/g; s/\\(aq/'"'"'/g')
    [[ -n $readme_ascii && $readme_ascii == "$page_ascii" ]] ||
        fail "the README's and the page's sigrok-cli pictures differ: '$readme_ascii', '$page_ascii'"
    (cd "$work" && eval "${readme_ascii//walk.vcd/$scene.vcd}") >"$work/ascii" 2>&1 || fail "the README's sigrok-cli: $(cat "$work/ascii")"
    lines=$(wc -l <"$work/ascii")
    widest=$(awk '{ if (length > w) w = length } END { print w + 0 }' "$work/ascii")
    ((lines <= 24 && widest <= 80)) || fail "the README's sigrok-cli picture is $lines lines of up to $widest columns"
    # (the lines float high until the test sets the ports: the picture may start high)
    grep -q '^PA1\[1\]:.*[.]/"*\\' "$work/ascii" || fail "the picture shows no step of PA1[1]: $(cat "$work/ascii")"
    echo "sigrok-cli -O ascii: $lines lines of up to $widest columns"
    rising_wires "$file" >"$work/rising"
    steps=$(wc -l <"$work/rising")
    ((steps >= 30)) || fail "only $steps steps in the file"
    diff "$work/rising" <(expected_walk "$steps") >"$work/diff" || { cat "$work/diff"; fail "the walking 1 is not there"; }
    echo "binary walk: $steps steps of the walking 1 in order"
    ;;
stuck)
    agree 0
    vcd_samples "$file" 'PB2[3]' 'PB1[4]' 'PB1[4]_drive' | awk -F, '
        !/^[01]/ { next }
        { if ($1 != 0 || $2 != 0) wire_high++; if ($3 == 1 && last != 1) pulses++; if ($3 == 1) high++; last = $3 }
        END {
            print "stuck: PB2[3] and PB1[4] high in " wire_high + 0 " samples; PB1[4]_drive pulses " pulses + 0 " times, " high + 0 " samples high"
            exit !(wire_high == 0 && pulses == 1 && high > 0)
        }' || fail "the stuck wire does not show"
    ;;
short)
    vcd_samples "$file" 'PA1[0]' 'PA1[1]' | awk -F, '!/^[01]/ { next } { n++; if ($1 != $2) d++ } END { print "short: " d + 0 " of " n " samples differ"; exit d > 0 }' ||
        fail "the shorted wires differ"
    # GTKWave keeps the fight that sigrok reads as low: both wires x for steps 1 and 2.
    awk -f "$here/changes.awk" "$file.fst.vcd" | sort -k1,1 -k2,2n | awk -v dedupe=1 -f "$here/changes.awk" >"$work/changes"
    for w in 'PA1[0]' 'PA1[1]'; do awk -v w="$w" '$1 == w { printf " %s:%s", $2, $3 }' "$work/changes"; echo; done >"$work/short"
    [[ $(sort -u "$work/short" | wc -l) == 1 && $(head -1 "$work/short") == *:x* ]] ||
        fail "GTKWave's view of the shorted wires: $(cat "$work/short")"
    echo "short: in GTKWave both are$(head -1 "$work/short")"
    ;;
counter)
    for out in OUT0 OUT1 OUT2; do
        edges_of "$file" "$out" | awk -v out="$out" '
            { if (n++) { gap[$1 - last]++ } last = $1 }
            END { for (g in gap) s = s " " g " (" gap[g] " times)"; print out ": " n " edges, apart by" s; exit !(n >= 30 && length(gap) == 1 && (5000 in gap)) }' ||
            fail "$out is not a square wave of 10 ms"
    done
    ;;
counter-1mhz)
    agree 1
    for out in OUT0 OUT1 OUT2; do
        edges_of "$file" "$out" | awk -v out="$out" '
            { if (n++) { gap[$1 - last]++ } last = $1 }
            END { for (g in gap) s = s " " g " (" gap[g] " times)"; print out ": " n " edges, apart by" s; exit !(n >= 1000 && length(gap) == 1 && (5 in gap)) }' ||
            fail "$out is not a square wave of 10 us"
    done
    pulses=$(grep -c '^out E005 2A$' "$work/$scene.trace")
    changes=$(edges_of "$file" 'PB2[0]' | wc -l)
    echo "burst: $pulses low pulses written to PB2, PB2[0] changes $changes times"
    ((pulses >= 10 && changes == 2 * pulses)) || fail "the burst on PB2 does not show pulse for pulse"
    ;;
*) fail "no such scene" ;;
esac
echo "PASS"
