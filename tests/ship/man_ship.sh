#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# vantrok-ship(1) against the binary: OPTIONS lists exactly the options of --help, EXIT STATUS the
# statuses the binary ends with (each provoked), the examples marked check-example give what the
# page shows when run against a server of the test's own, and the systemd unit's command runs.
# Usage: man_ship.sh BIN_DIR PAGE
. "$(dirname "$0")/lib.sh"
bin=$(cd "$1" && pwd)
page=$2
ship=$bin/vantrok-ship
unroff() { sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\e/\\/g' -e 's/\\f[BIRP]//g'; }

# The tags (.TP's next line) of a section of the page.
tags() {
    awk -v section="$1" '
        /^\.SH / { on = ($0 == ".SH " section); next }
        on && /^\.TP/ { getline; gsub(/\\-/, "-"); gsub(/\\f[BIRP]/, ""); sub(/^\.B[RI]? /, ""); print }' "$page"
}

# ---- OPTIONS and --help ---------------------------------------------------------------------------
in_page=$(tags OPTIONS | grep -oE -- '(^|[ "])--?[a-zA-Z][a-z-]*' | tr -d ' "' | sort -u)
in_help=$("$ship" --help | grep -E '^ +-' | grep -oE -- '^ +(-[a-zA-Z], )?--[a-z-]+' | tr ', ' '\n\n' | grep . | sort -u)
same "OPTIONS (<) and --help (>) differ" "$in_page" "$in_help"

# ---- EXIT STATUS ------------------------------------------------------------------------------------
"$ship" --init --db "$PG_URL" >/dev/null
python3 "$here/records.py" write "$work/status" 1 2
"$ship" --db "$PG_URL" "$work/status/st-01.jsonl"
provoked="$?"
echo "not a record" >>"$work/status/st-01.jsonl"
"$ship" --db "$PG_URL" "$work/status/st-01.jsonl" 2>/dev/null
provoked="$provoked $?"
"$ship" --bogus 2>/dev/null
provoked="$provoked $?"
"$ship" --follow --db "$PG_URL" "$work/status" &
follower=$!
sleep 0.5
kill -TERM "$follower"
wait "$follower"
[ $? = 143 ] && provoked="$provoked 128+n"
same "EXIT STATUS (<) and the statuses provoked (>) differ" "$(tags "EXIT STATUS" | tr -d " " | sort -u)" \
    "$(echo "$provoked" | tr ' ' '\n' | sort -u)"
pg_sql postgres "SET client_min_messages = warning; DROP SCHEMA vantrok CASCADE"

# ---- the examples -----------------------------------------------------------------------------------
# Each block after a check-example mark: "$ " lines are commands (lines that start with a space go
# on with the command before), the others the output they give; an output line ending in " \" goes
# on in the next one.
awk '/^\.\\" check-example/ { n++; on = 1; next }
     on && /^\.EE/ { on = 0; next }
     on && !/^\.(EX|PP)/ { print n "\t" $0 }' "$page" | unroff >"$work/blocks"
export DB=$PG_URL PATH="$bin:$PATH"
mkdir "$work/run"
for n in $(cut -f1 "$work/blocks" | sort -un); do
    cut -f2- <(grep "^$n	" "$work/blocks") >"$work/block"
    script= want= command=
    while IFS= read -r l; do
        if [[ $l == '$ '* ]]; then
            command=${l#\$ }
            script+=$'\n'"$command"
        elif [[ $l == ' '* && -n $command ]]; then
            script+=$'\n'"$l"
        else
            command=
            want+="$l"$'\n'
        fi
    done <"$work/block"
    want=$(sed -e ':a' -e '/ \\$/{N;s/\\\n//;ba' -e '}' <<<"$want")
    got=$(cd "$work/run" && bash -c "$script" 2>&1)
    same "example $n of the page" "$want" "$got"
done

# ---- the systemd unit: its command, with this test's database and folder ----------------------------
command=$(awk '/^\.\\" check-unit/ { on = 1 } on && /^ExecStart=/ { take = 1 } take { print } take && !/\\e$/ { exit }' "$page" |
    unroff | sed -e 's/^ExecStart=//' -e 's/\\$//' | tr -d '\n')
read -ra argv <<<"$command"
argv[0]=$ship
for i in "${!argv[@]}"; do
    case ${argv[$i]} in postgresql://*) argv[$i]=$PG_URL ;; /var/log/vantrok) argv[$i]=$work/run ;; esac
done
"$ship" --init --db "$PG_URL" >/dev/null
"${argv[@]}" 2>"$work/unit.err" &
unit=$!
sleep 0.5
kill -TERM "$unit"
wait "$unit"
status=$?
[ "$status" = 143 ] || fail "the unit's command ended $status on SIGTERM, not 143 (SuccessExitStatus): $(cat "$work/unit.err")"

echo "vantrok-ship(1) against the binary: $failures failed"
[ "$failures" -eq 0 ]
