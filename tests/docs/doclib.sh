# Shared by the documentation checks: reading the manual pages' source and their rendered text.

# The example blocks of a page (.EX to .EE) with the check comment that stands before each, as
#   #check KIND ARGS      (KIND: screen, example or none)
#   the block's lines, roff escapes turned into the characters they show
#   #end
# A block without a check comment comes out as "#missing LINE"; a check comment with no block
# after it as "#orphan LINE".
doc_blocks() { # PAGE
    awk '
    function unroff(s) {
        gsub(/\\-/, "-", s); gsub(/\\\(aq/, "\047", s); gsub(/\\\(dq/, "\"", s)
        gsub(/\\&/, "", s); gsub(/\\f[BIRP]/, "", s); gsub(/\\e/, "\\", s)
        return s
    }
    /^\.\\" check-(screen|example|none):/ {
        if (pending != "") print "#orphan " pending_line
        line = $0; sub(/^\.\\" check-/, "", line)
        kind = line; sub(/:.*/, "", kind)
        args = line; sub(/^[a-z]+: ?/, "", args)
        pending = kind " " args; pending_line = NR
        next
    }
    /^\.EX/ {
        if (pending == "") print "#missing " NR; else print "#check " pending
        pending = ""; inblock = 1
        next
    }
    /^\.EE/ { if (inblock) print "#end"; inblock = 0; next }
    inblock && /^\.\\"/ { next }
    inblock { print unroff($0) }
    END { if (pending != "") print "#orphan " pending_line }
    ' "$1"
}

# The page as a reader sees it, plain text, lines long enough not to wrap.
doc_render() { # PAGE
    groff -man -Tascii -rLL=400n -P-cbou "$1" 2>/dev/null
}

# One section of the rendered page: from its heading to the next one, heading left out.
doc_section() { # PAGE HEADING
    doc_render "$1" | awk -v h="$2" '
        /^[A-Z][A-Z ]*$/ { on = ($0 == h); next }
        on { print }'
}

need_tools() { # TOOL...
    local t
    for t in "$@"; do
        command -v "$t" >/dev/null 2>&1 || { echo "FAIL: $t is needed for this check and is not installed" >&2; exit 1; }
    done
}
