#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The screens a manual page shows are the screens the program draws: each "check-screen" block is
# looked for on a real terminal running the named simulator binary with the given settings and keys.
# Usage: man_screens.sh BINDIR PAGE
set -uo pipefail
set -f # key words and regexes are not file names
here=$(cd "$(dirname "$0")" && pwd)
. "$here/doclib.sh"
doc_terminal
need_tools tmux awk
bindir=$(cd "$1" && pwd)
page=$2
work=$(mktemp -d)
trap 'tmx_cleanup; rm -rf "$work"' EXIT

failures=0
checked=0

trim() { sed -e 's/[[:space:]]*$//'; }
# Counters move while the screen is looked at: "mask=loop" compares them as "#".
mask() { if [ "$1" = yes ]; then sed -E 's/Loop: +[0-9]+/Loop: #/g'; else cat; fi; }

# Whether the block stands on the screen: at row ROW, or anywhere when ROW is empty.
block_on_screen() { # BLOCKFILE SCREENFILE ROW
    awk -v row="$3" '
        NR == FNR { want[++n] = $0; next }
        { got[++m] = $0 }
        END {
            first = row != "" ? row : 1; last = row != "" ? row : m - n + 1
            for (r = first; r <= last; r++) {
                ok = 1
                for (i = 1; i <= n; i++) if (got[r + i - 1] != want[i]) { ok = 0; break }
                if (ok) exit 0
            }
            exit 1
        }' "$1" "$2"
}

check_screen() { # ARGS BLOCKFILE
    local args=$1 block=$2 binary settings keys flags row="" cursor="" masked=no shown=no f
    IFS='|' read -r binary settings keys flags <<<"$args"
    binary=$(echo "$binary" | xargs)
    settings=$(echo "$settings" | sed -e 's/^ *//' -e 's/ *$//')
    for f in $flags; do
        case $f in
        row=*) row=${f#row=} ;;
        cursor=*) cursor=${f#cursor=} ;;
        mask=loop) masked=yes ;;
        *) echo "FAIL: $page: unknown flag $f in check-screen: $args"; return 1 ;;
        esac
    done
    mask "$masked" <"$block" | trim >"$work/want"

    tmx_stop
    tmx_start "$work" 80 25 "VANTROK_SIM='$settings' '$bindir/$binary'" || return 1
    # A program that ends at once (card missing, refused port) leaves its screen behind.
    local tries=100
    while [ "$tries" -gt 0 ] && ! tmx_screen_matches '[^[:space:]]' && [ ! -f "$TMX_RUN/status" ]; do
        sleep 0.05
        tries=$((tries - 1))
    done
    # shellcheck disable=SC2086 # the key words are separate words
    tmx_keys $keys || return 1
    tries=$(awk -v w="$TMX_WAIT_S" 'BEGIN { print int(w / 0.05) }')
    while [ "$tries" -gt 0 ]; do
        tmx_screen | mask "$masked" | trim >"$work/got"
        # The cursor is placed after the rows are drawn: it is waited for as they are.
        if block_on_screen "$work/want" "$work/got" "$row"; then
            [ -z "$cursor" ] || [ "$(tmx_cursor)" = "$cursor" ] && return 0
            shown=yes
        fi
        sleep 0.05
        tries=$((tries - 1))
    done
    if [ "$shown" = yes ]; then
        echo "FAIL: $page: [$args]: cursor at $(tmx_cursor), the page says $cursor"
        return 1
    fi
    echo "FAIL: $page: [$args]: the screen does not show the page's block${row:+ at row $row}"
    echo "---- the page ----"; cat "$work/want"
    echo "---- the screen ----"; cat "$work/got"
    return 1
}

doc_each_block "$page" screen check_screen "$work"

echo "$page: $checked screens, $failures failed"
[ "$checked" -gt 0 ] && [ "$failures" -eq 0 ]
