#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The program on the simulated card in a real terminal: the menu screen whole, the keys it takes and
# swallows, every entry in and out, and the ways the program ends.
# usage: menu.sh BINARY full|basic CASE
source "$(dirname "$0")/../support/tmux.sh"
binary=$1
name=$(basename "$binary") # every message starts with the binary's own name
edition=$2
case_name=$3

# The menu's margin and rows as the program defines them (MENU_MARGIN and CHOOSE_ROW in
# src/vantrok.h), written out here so that this check stays independent of the program's own names.
margin='                     '
trace=$TMX_DIR/trace

# The menu screen as the program draws it: rows, then the cursor behind "Choose:".
write_menu() { # FILE SWITCH-DIGITS
    {
        if [[ $edition == basic ]]; then printf '\n\n\n'; fi
        echo "${margin}TALVERON I/O CARD Q.C. Program V1.2"
        echo "${margin}==================================="
        echo
        echo "${margin}I/O Address: E000"
        echo "${margin}I/O Switch: $2"
        echo
        if [[ $edition == full ]]; then
            for line in "(1): 8255 Loopback" "(2): Output" "(3): Input" "(4): Counter (8253)" \
                "(5): 8 relay 8 photo terminal board" "(6): 8 SSR 8 logic output terminal board" \
                "(7): 16 relay terminal board" "(8): 16 photo terminal board"; do
                echo "$margin$line"
            done
        else
            for line in "(1): 8255 Loopback test" "(2): Output Test" "(3): Input Test" "(4): Counter Test (8253)"; do
                echo "$margin$line"
            done
        fi
        echo "${margin}ESC: EXIT"
        echo "${margin}Choose:"
    } >"$1"
    local used
    used=$(wc -l <"$1")
    for _ in $(seq $((used + 1)) 25); do echo >>"$1"; done
    echo "cursor 29 $used" >>"$1"
}

if [[ $edition == full ]]; then entries=(1 2 3 4 5 6 7 8); else entries=(1 2 3 4); fi

menu=$TMX_DIR/menu
write_menu "$menu" 005A
start() { tmx_run 80 25 env "VANTROK_SIM=switch=5A trace=$trace" "$binary"; }

# How many menu cycles have begun (each starts with the PCI BIOS check), and the keys read.
count() { # PATTERN
    local n
    n=$(grep -c "$1" "$trace" 2>/dev/null)
    echo "${n:-0}"
}
cycles() { count '^int1a ax=B101'; }
keys_read() { count '^getch '; }
cycles_above() { (($(cycles) > $1)); }
keys_read_reach() { (($(keys_read) >= $1)); }
not_the_menu() { ! tmx_shows_file "$menu"; }
test_running_or_back() { not_the_menu || cycles_above "$1"; }
closing_or_back() { tmx_screen_has "Press any key when ready" || cycles_above "$1"; }

# Enters an entry with KEYS, leaves the test with ESC (and the loopback's closing key), and waits for
# the menu again. Works as well for a test routine that returns at once.
enter_and_leave() {
    local before
    before=$(cycles)
    tmx_send "$@"
    tmx_wait "the test of $* to run or to return" test_running_or_back "$before"
    if ! cycles_above "$before"; then
        tmx_send Escape
        tmx_wait "the test of $* to end" closing_or_back "$before"
        cycles_above "$before" || tmx_send Space
    fi
    tmx_wait "the menu after $*" cycles_above "$before"
    tmx_wait_shows_file "$menu"
}

case $case_name in
menu-and-esc)
    start
    tmx_wait_shows_file "$menu"
    tmx_send Escape
    tmx_expect_exit 0
    # The menu stays; the shell's prompt comes on the row below "Choose:".
    sed '$d' "$menu" >"$TMX_DIR/after"
    echo "cursor 1 $(($(tail -n 1 "$menu" | cut -d' ' -f3) + 1))" >>"$TMX_DIR/after"
    tmx_wait_shows_file "$TMX_DIR/after"
    ;;
ignored-keys)
    start
    tmx_wait_shows_file "$menu"
    ignored=(x 9 0 Space Enter Tab BSpace F1 F2 Up PPage M-a)
    [[ $edition == basic ]] && ignored+=(5 6 7 8)
    before=$(keys_read)
    tmx_send "${ignored[@]}"
    # F1, F2, Up, PgUp and Alt+A are two codes each; the rest one.
    tmx_wait "every ignored key read" keys_read_reach $((before + ${#ignored[@]} + 5))
    tmx_wait_shows_file "$menu"
    ((${#ignored[@]} > 0 && $(cycles) == 1)) || tmx_fail "an ignored key started something"
    tmx_send Escape
    tmx_expect_exit 0
    ;;
every-entry)
    start
    tmx_wait_shows_file "$menu"
    for entry in "${entries[@]}"; do enter_and_leave "$entry"; done
    tmx_send Escape
    tmx_expect_exit 0
    ;;
alt-n-starts-entry-1)
    start
    tmx_wait_shows_file "$menu"
    enter_and_leave M-n
    grep -q '^getch 31$' "$trace" || tmx_fail "Alt+N did not give the scan code 31"
    tmx_send Escape
    tmx_expect_exit 0
    ;;
ctrl-c-inside-a-test)
    start
    tmx_wait_shows_file "$menu"
    tmx_send 3 # the input monitor: a loop that never waits
    tmx_wait "the input monitor" tmx_screen_has "Loop:"
    tmx_send C-c
    tmx_expect_exit 130
    tmx_screen_has "Loop:" || tmx_fail "the test's screen did not stay"
    [[ $(tail -c 1 "$trace") == "" ]] || tmx_fail "the trace ends inside a line"
    ;;
card-missing)
    tmx_run 80 25 env "VANTROK_SIM=card=absent" "$binary"
    tmx_expect_exit 1
    { echo "Can not find PCI 8255/8253 card."; for _ in $(seq 2 25); do echo; done; echo "cursor 1 2"; } >"$TMX_DIR/expected"
    tmx_wait_shows_file "$TMX_DIR/expected"
    ;;
refused-port)
    # A memory register ahead of the I/O one: the program takes its low bits as the base.
    tmx_run 80 25 env "VANTROK_SIM=bar2=0xFEB01000 bar3=0x0000E001" "$binary"
    tmx_expect_exit 2
    tmx_expect_stderr "$name: port"
    tmx_expect_stderr "refused"
    ;;
79-columns)
    tmx_run 79 25 env "VANTROK_SIM=trace=$trace" "$binary"
    tmx_expect_exit 2
    tmx_expect_stderr "$name: the terminal has 79 columns and 25 rows; vantrok needs at least 80 columns and 23 rows"
    [[ ! -s $trace ]] || tmx_fail "the program ran on a refused terminal"
    ;;
input-not-a-terminal)
    tmx_run 80 25 bash -c "exec \"\$0\" </dev/null" "$binary"
    tmx_expect_exit 2
    tmx_expect_stderr "$name: standard input is not a terminal"
    ;;
*)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
[[ $(tmx display -p -t "$TMX_TARGET" '#{cursor_flag}') == 1 ]] || tmx_fail "the cursor is hidden after the run"
tmx_pass
