# SPDX-License-Identifier: GPL-2.0-or-later
# The value changes of a VCD as "NAME TIME VALUE" lines, one per change that changes something, so that
# two files can be compared whatever their identifiers and their order within a time stamp.
# Usage: awk -f changes.awk FILE | sort -k1,1 -k2,2n | awk -f changes.awk -v dedupe=1
dedupe {
    if ($1 != name || $3 != value) print
    name = $1
    value = $3
    next
}
$1 == "$var" { id[$4] = $5; next }
$1 == "$enddefinitions" { body = 1; next }
!body { next }
/^#/ { time = substr($0, 2) + 0; next }
/^[01xzXZ]/ {
    v = tolower(substr($0, 1, 1))
    i = substr($0, 2)
    if (i in id) last[id[i] " " time] = v
    else print "unknown identifier " i > "/dev/stderr"
}
END { if (!dedupe) for (k in last) print k " " last[k] }
