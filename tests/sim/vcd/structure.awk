# SPDX-License-Identifier: GPL-2.0-or-later
# Checks that a waveform file is whole and well formed as the simulator writes it: a header with the
# date, version, timescale and signals; then time stamps that grow and changes of declared signals.
# With ended=1 the last line must be a time stamp, the mark the writer sets when the run ends.
# Usage: awk -v ended=1 -f structure.awk FILE
function bad(why) { print FILENAME ":" NR ": " why ": " $0; errors++; if (errors > 10) exit 1 }
!body {
    if ($1 == "$date" || $1 == "$version" || $1 == "$timescale") seen[$1] = 1
    if ($1 == "$var") { if ($6 != "$end" || $3 != 1) bad("bad $var"); id[$4] = 1; vars++ }
    if ($1 == "$enddefinitions") body = 1
    next
}
/^#[0-9]+$/ {
    t = substr($0, 2) + 0
    if (stamps && t <= last) bad("time does not grow")
    last = t; stamps++; final = 1
    next
}
/^\$dumpvars$/ || /^\$end$/ { final = 0; next }
/^[01xz]/ { if (!(substr($0, 2) in id)) bad("unknown identifier"); final = 0; changes++; next }
{ bad("not a line of a VCD") }
END {
    if (!body) { print FILENAME ": no $enddefinitions"; errors++ }
    for (k in seen) n++
    if (n != 3) { print FILENAME ": $date, $version or $timescale missing"; errors++ }
    if (vars != 99) { print FILENAME ": " vars " signals, not 99"; errors++ }
    if (ended && !final) { print FILENAME ": does not end with the time stamp of the end"; errors++ }
    if (!errors) print FILENAME ": " vars " signals, " stamps " time stamps, " changes " changes, up to " last
    exit errors ? 1 : 0
}
