# SPDX-License-Identifier: GPL-2.0-or-later
# Checks sigrok's samples of a waveform file against the trace of the same run, at every port access:
# each in of an input port reads what the wires carry at that time, each out to an output port shows
# on the pins' drive and, with wires=1, on the wires. The ports' directions are followed from the
# mode words in the trace.
# Usage: awk -v base=E000 -v wires=1|0 -f agree.awk TIMES CSV TRACE
# TIMES: the microsecond of each in and out line of TRACE; CSV: sigrok-cli -O csv of the file, one
# sample a microsecond.

function hex(s,    i, v, c) {
    v = 0
    s = toupper(s)
    for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789ABCDEF", substr(s, i, 1)) - 1
    return v
}
function bit(v, b) { return int(v / 2 ^ b) % 2 }
function line_name(chip, port, b) { return "P" substr("ABC", port + 1, 1) (chip + 1) "[" b "]" }
function value_of(name) {
    if (!(name in column)) { print "no channel " name; bad++; return "?" }
    return fields[column[name]]
}

BEGIN { FS = ","; phase = 0; mode[0] = 155; mode[1] = 155 } # 9B: every port an input

FILENAME == ARGV[1] { time[++ntimes] = $1 + 0; wanted[$1 + 0] = 1; next }

FILENAME == ARGV[2] {
    if ($0 ~ /^; Channels/) {
        sub(/^; Channels \([0-9]+\/[0-9]+\): /, "")
        n = split($0, names, ", ")
        for (i = 1; i <= n; i++) column[names[i]] = i
        next
    }
    if ($0 !~ /^[01]/) next
    if (sample in wanted) row[sample] = $0
    sample++
    next
}

{ split($0, word, " ") }
word[1] == "in" || word[1] == "out" {
    k++
    if (!(k in time)) { print "more accesses in the trace than times"; bad++; exit }
    t = time[k]
    if (!(t in row)) { print "no sample at " t " us (the file has " sample ")"; bad++; exit }
    split(row[t], fields, ",")
    access = word[1]
    offset = hex(word[2]) - hex(base)
    value = hex(word[3])
    if (offset == 3 || offset == 7) {
        if (access == "out" && value >= 128) mode[int(offset / 4)] = value
        next
    }
    if (offset < 0 || offset > 6) next
    chip = int(offset / 4)
    port = offset % 4
    for (b = 0; b < 8; b++) {
        dir = port == 0 ? 16 : port == 1 ? 2 : b >= 4 ? 8 : 1
        input = int(mode[chip] / dir) % 2 # the direction bit of the line's group
        name = line_name(chip, port, b)
        if (access == "in" && input) {
            checked++
            if (value_of(name) != bit(value, b)) { print $0 " at " t " us: " name " is " value_of(name); bad++ }
        }
        if (access == "out" && !input) {
            checked++
            if (value_of(name "_drive") != bit(value, b)) { print $0 " at " t " us: " name "_drive is " value_of(name "_drive"); bad++ }
            if (wires && value_of(name) != bit(value, b)) { print $0 " at " t " us: " name " is " value_of(name); bad++ }
        }
        if (bad > 20) exit
    }
}

END {
    if (k != ntimes && !bad) { print "the trace has " k " accesses, the times " ntimes; bad++ }
    if (!checked && !bad) { print "nothing was checked"; bad++ }
    if (!bad) print "agree: " k " accesses, " checked " line levels checked"
    exit bad ? 1 : 0
}
