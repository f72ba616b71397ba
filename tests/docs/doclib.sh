# SPDX-License-Identifier: GPL-2.0-or-later
# Shared by the documentation checks: reading the manual pages' source and their rendered text.

DOC_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The checks' terminal: tests/support/tmux.sh with failed waits that return, so that a check counts
# its failures and goes on. Called at the top level, before any check.
doc_terminal() {
    . "$DOC_HERE/../support/tmux.sh"
    TMX_ON_FAIL=return
}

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

# Runs HANDLER ARGS BLOCKFILE on every example block of PAGE whose check comment is KIND, adding
# to the caller's `checked` and `failures`; a block without a check comment, or a check comment
# without a block, is a failure of its own.
doc_each_block() { # PAGE KIND HANDLER WORKDIR
    local page=$1 want=$2 handler=$3 work=$4 line rest kind="" args=""
    doc_blocks "$page" >"$work/blocks"
    if grep -q '^#\(missing\|orphan\)' "$work/blocks"; then
        echo "FAIL: $page: example blocks without a check comment, or check comments without a block:"
        grep '^#\(missing\|orphan\)' "$work/blocks"
        failures=$((failures + 1))
    fi
    while IFS= read -r line; do
        case $line in
        "#check "*)
            rest=${line#\#check }
            kind=${rest%% *}
            args=${rest#* }
            : >"$work/block"
            ;;
        "#end")
            if [ "$kind" = "$want" ]; then
                checked=$((checked + 1))
                "$handler" "$args" "$work/block" || failures=$((failures + 1))
            fi
            kind=""
            ;;
        *) [ -n "$kind" ] && printf '%s\n' "$line" >>"$work/block" ;;
        esac
    done <"$work/blocks"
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
