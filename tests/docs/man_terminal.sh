#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# vantrok(1)'s EXIT STATUS, TERMINAL and menu keys, and the README's exit-status table, against the
# simulator binaries: every documented status is provoked as the page says, and no other is listed.
# Usage: man_terminal.sh BINDIR PAGE README
set -uo pipefail
set -f # key words and regexes are not file names
here=$(cd "$(dirname "$0")" && pwd)
. "$here/doclib.sh"
doc_terminal
need_tools tmux awk groff
bindir=$(cd "$1" && pwd)
page=$2
readme=$3
work=$(mktemp -d)
trap 'tmx_cleanup; rm -rf "$work"' EXIT
failures=0
provoked=" "

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Ends with the status the case expects, and that status counts as shown.
expect_status() { # CASE EXPECTED GOT
    if [ "$3" = "$2" ]; then
        provoked="$provoked$2 "
    else
        fail "$1: status ${3:-none}, the page says $2"
    fi
}

# A run on an 80x25 terminal (or the size given), ended by keys or by what the program meets.
on_terminal() { # CASE EXPECTED SETTINGS COMMAND_SUFFIX SIZE KEY...
    local what=$1 expected=$2 settings=$3 suffix=$4 size=$5 status
    shift 5
    tmx_stop
    tmx_start "$work" "${size%x*}" "${size#*x}" "VANTROK_SIM='$settings' '$bindir/vantrok-sim' $suffix" ||
        { fail "$what: tmux"; return 1; }
    if [ "$#" -gt 0 ]; then tmx_wait_drawn && tmx_keys "$@" || { fail "$what: keys"; return 1; }; fi
    status=$(tmx_wait_exit) || { fail "$what: did not end"; return 1; }
    expect_status "$what" "$expected" "$status"
}

signal_run() { # CASE EXPECTED SIGNAL
    local pid status
    tmx_stop
    tmx_start "$work" 80 25 "'$bindir/vantrok-sim'" || { fail "$1: tmux"; return; }
    tmx_wait_drawn || { fail "$1: no menu"; return; }
    pid=$(tmx_pid_of vantrok-sim) || { fail "$1: no process"; return; }
    kill -s "$3" "$pid"
    status=$(tmx_wait_exit) || { fail "$1: did not end"; return; }
    expect_status "$1" "$2" "$status"
}

# ---- 0: ESC at the menu, which stays, with the shell's prompt to start on the next line ------------
on_terminal "ESC at the menu" 0 "" "" 80x25 Escape
# Row 16: the full edition's CHOOSE_ROW (src/vantrok.h).
grep -q 'Choose:$' <<<"$(tmx_screen | sed -n 16p)" || fail "after ESC the menu is no longer on the screen"
[ "$(tmx_cursor)" = "1,17" ] || fail "after ESC the cursor is at $(tmx_cursor), not at the start of the next line"
for edition in vantrok-basic-sim; do
    tmx_stop
    tmx_start "$work" 80 25 "'$bindir/$edition'" && tmx_wait_drawn && tmx_keys Escape
    expect_status "$edition, ESC at the menu" 0 "$(tmx_wait_exit)"
done

# ---- 1: the card not found ----------------------------------------------------------------------
on_terminal "card=absent" 1 "card=absent" "" 80x25
on_terminal "bios=absent" 1 "bios=absent" "" 80x25
on_terminal "location=00:00.0" 1 "location=00:00.0" "" 80x25

# ---- 2: platform errors, each with its message ---------------------------------------------------
err=$(VANTROK_SIM=colour=red "$bindir/vantrok-sim" </dev/null 2>&1 >/dev/null)
expect_status "bad VANTROK_SIM" 2 "$?"
case $err in *'unknown key "colour"'*) ;; *) fail "bad VANTROK_SIM: message '$err'" ;; esac

err=$("$bindir/vantrok-sim" </dev/null 2>&1 >/dev/null)
expect_status "standard input not a terminal" 2 "$?"
case $err in *"standard input is not a terminal"*) ;; *) fail "stdin not a terminal: message '$err'" ;; esac

on_terminal "standard output not a terminal" 2 "" "> /dev/null 2> err.txt" 80x25
grep -q "standard output is not a terminal" "$work/err.txt" || fail "stdout not a terminal: message '$(cat "$work/err.txt")'"

on_terminal "79 columns" 2 "" "" 79x25
grep -q "79 columns and 25 rows" <<<"$(tmx_screen | tr -d '\n')" || fail "79 columns: the message does not say what the terminal has"
on_terminal "22 rows" 2 "" "" 80x22
grep -q "80 columns and 22 rows" <<<"$(tmx_screen | tr -d '\n')" || fail "22 rows: the message does not say what the terminal has"
on_terminal "80x23 is enough" 0 "" "" 80x23 Escape

on_terminal "a refused port" 2 "bar2=0x0000D000 bar3=0x0000E001" "" 80x25
tmx_screen_matches "D00C.*refused" || fail "a refused port: no message naming the port"

on_terminal "a trace file that cannot be created" 2 "trace=/nonexistent-folder/t" "" 80x25

# ---- 3: the unattended loopback found a fault, with no terminal --------------------------------
VANTROK_SIM=fault=stuck0:PB2.3 "$bindir/vantrok-sim" --loopback </dev/null >/dev/null 2>&1
expect_status "--loopback on a faulty card" 3 "$?"

# ---- 4: the unattended loopback could not judge the card: the fixture answered nothing ----------
VANTROK_SIM=fixture=none "$bindir/vantrok-sim" --loopback </dev/null >/dev/null 2>&1
expect_status "--loopback without the fixture" 4 "$?"

# ---- 4: several cards at once, one of them not tested (no serial was given for it) ---------------
VANTROK_SIM=cards=2 "$bindir/vantrok-sim" --card all --loopback --serial slot3=A </dev/null >/dev/null 2>&1
expect_status "--card all, a card without its serial" 4 "$?"

# ---- signals ------------------------------------------------------------------------------------
signal_run "SIGHUP" 2 HUP
on_terminal "Ctrl-C" 130 "" "" 80x25 C-c
tmx_stop
tmx_start "$work" 80 25 "'$bindir/vantrok-sim'" && tmx_wait_drawn
tmx send-keys -t "$TMX_TARGET" -H 1c # Ctrl-\: tmux has no name for it
expect_status "Ctrl-\\" 131 "$(tmx_wait_exit)"
signal_run "SIGTERM" 143 TERM
on_terminal "Ctrl-C inside a test" 130 "" "" 80x25 3 /Loop C-c

# ---- a terminal made smaller says so, waits, and the screen comes back ------------------------------
tmx_stop
tmx_start "$work" 80 25 "'$bindir/vantrok-sim'" && tmx_wait_drawn
tmx resize-window -t "$TMX_TARGET" -x 70 -y 25
tmx_wait_screen "70 columns and 25 rows" >/dev/null 2>&1 || fail "made smaller: no message saying the size"
tmx resize-window -t "$TMX_TARGET" -x 80 -y 25
tmx_wait_screen "Choose:" >/dev/null 2>&1 || fail "made large again: the menu did not come back"
tmx_keys 1
tmx_wait_screen "Testing Pin" >/dev/null 2>&1 || fail "made large again: the program does not go on"

# ---- menu keys: what each starts, seen in the first words written to the card ----------------------
menu_key() { # BINARY KEY... : prints the trace's port writes after the keys, then ESC
    tmx_stop
    rm -f "$work/keys.trace"
    tmx_start "$work" 80 25 "VANTROK_SIM='trace=keys.trace' '$bindir/$1'" && tmx_wait_drawn || return 1
    shift
    tmx_keys "$@" || return 1
    status=$(tmx_wait_exit) || return 1
    [ "$status" = 0 ] || { echo "status $status"; return 1; }
    { grep '^out' "$work/keys.trace" || true; } | head -2 | xargs
}
while IFS='|' read -r binary keys words why; do
    # shellcheck disable=SC2086 # the key words are separate words
    got=$(menu_key "$binary" $keys) || { fail "$binary, keys $keys: $got"; continue; }
    [ "$got" = "$words" ] || fail "$binary, keys $keys: writes '$got', expected '$words' ($why)"
done <<'TABLE'
vantrok-sim|5 /Loop Escape !Loop: Escape|out E003 99 out E001 01|5: the 8 relay 8 photo board test
vantrok-sim|6 /Loop Escape !Loop: Escape|out E003 99 out E001 01|6: the same test as 5
vantrok-sim|7 /Loop Escape !Loop: Escape|out E003 89 out E000 01|7: the 16 relay board test
vantrok-sim|M-m /Loop Escape !Loop: Escape|out E003 80 out E007 80|Alt+M is scan code 32, the code of 2: the output test
vantrok-sim|9 0 a Space Enter F1 Escape||other keys at the menu start nothing
vantrok-basic-sim|5 6 7 8 Escape||5 to 8 name nothing in the basic edition
TABLE

# ---- the documented lists against what was provoked ----------------------------------------------
documented=$(doc_section "$page" "EXIT STATUS" | awk '/^       [0-9]+( |$)/ { print $1 }' | sort -n | xargs)
in_readme=$(awk '/^## Exit statuses/ { on = 1; next } /^## / { on = 0 } on && /^\| *[0-9]+ *\|/ {
    gsub(/[| ]/, " "); print $1 }' "$readme" | sort -n | xargs)
shown=$(echo "$provoked" | tr ' ' '\n' | grep . | sort -nu | xargs)
[ "$documented" = "$shown" ] || fail "statuses in $page: '$documented'; shown here: '$shown'"
[ "$in_readme" = "$shown" ] || fail "statuses in the README: '$in_readme'; shown here: '$shown'"

echo "exit statuses and terminal: $failures failed"
[ "$failures" -eq 0 ]
