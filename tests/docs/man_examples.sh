#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The shell sessions a manual page shows give the output it shows: each "check-example" block is run,
# its first command on a real terminal with the keys named (when there are keys), the rest in sh,
# each in a fresh folder with the simulator binaries first on PATH.
# Usage: man_examples.sh BINDIR PAGE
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
export PATH="$bindir:$PATH"

failures=0
checked=0

# Compares what one command printed with the lines the page shows after it.
compare() { # WHAT EXPECTEDFILE GOTFILE
    if ! diff -u "$2" "$3" >"$work/diff"; then
        echo "FAIL: $page: $1"
        sed -e '1,2d' -e 's/^/    /' "$work/diff"
        return 1
    fi
}

run_block() { # KEYS BLOCKFILE
    local keys=$1 block=$2 dir count n cmd status
    dir=$(mktemp -d "$work/run.XXXX")
    # Split the block into commands (cmd.N) and what each prints (out.N); a command whose line ends
    # with a backslash goes on on the next line, as in the shell.
    count=$(awk -v d="$dir" '
        /^\$ / {
            n++; sub(/^\$ /, ""); cmd = $0
            while (cmd ~ /\\$/ && (getline more) > 0) cmd = cmd "\n" more
            print cmd > (d "/cmd." n); printf "" > (d "/out." n); next
        }
        n == 0 { print "text before the first command: " $0 > "/dev/stderr"; exit 1 }
        { print >> (d "/out." n) }
        END { print n + 0 }' "$block") || return 1

    for ((n = 1; n <= count; n++)); do
        cmd=cmd.$n
        if [ "$n" = 1 ] && [ -n "$keys" ]; then
            if [ -s "$dir/out.$n" ]; then
                echo "FAIL: $page: the command run on the terminal shows output in the page: $(cat "$dir/$cmd")"
                return 1
            fi
            tmx_stop
            # The terminal's working folder is the block's folder: tmx_start goes there.
            tmx_start "$dir" 80 25 "$(cat "$dir/$cmd")" || return 1
            tmx_wait_drawn || return 1
            # shellcheck disable=SC2086 # the key words are separate words
            tmx_keys $keys || return 1
            status=$(tmx_wait_exit) || return 1
            tmx_stop
            if [ "$status" != 0 ]; then
                echo "FAIL: $page: '$(cat "$dir/$cmd")' with keys '$keys' ended with status $status"
                return 1
            fi
        else
            (cd "$dir" && sh -c "$(cat "$dir/$cmd")" </dev/null >"$dir/got.$n" 2>&1)
            compare "\$ $(cat "$dir/$cmd")" "$dir/out.$n" "$dir/got.$n" || return 1
        fi
    done
}

doc_each_block "$page" example run_block "$work"

echo "$page: $checked examples, $failures failed"
[ "$checked" -gt 0 ] && [ "$failures" -eq 0 ]
