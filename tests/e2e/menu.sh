#!/usr/bin/env bash
# The program on the simulated card in a real terminal: the menu screen whole, the keys it takes and
# swallows, every entry in and out, and the ways the program ends.
# usage: menu.sh BINARY full|basic CASE
source "$(dirname "$0")/lib.sh"
binary=$1
edition=$2
case_name=$3

# The menu's margin and rows as the program defines them (MENU_MARGIN and CHOOSE_ROW in
# src/vantrok.h), written out here so that this check stays independent of the program's own names.
margin='                     '
trace=$E2E_DIR/trace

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

menu=$E2E_DIR/menu
write_menu "$menu" 005A
start() { e2e_start 80 25 env "VANTROK_SIM=switch=5A trace=$trace" "$binary"; }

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
not_the_menu() { ! e2e_shows_file "$menu"; }
test_running_or_back() { not_the_menu || cycles_above "$1"; }
closing_or_back() { e2e_screen_has "Press any key when ready" || cycles_above "$1"; }

# Enters an entry with KEYS, leaves the test with ESC (and the loopback's closing key), and waits for
# the menu again. Works as well for a test routine that returns at once.
enter_and_leave() {
    local before
    before=$(cycles)
    e2e_keys "$@"
    e2e_wait "the test of $* to run or to return" test_running_or_back "$before"
    if ! cycles_above "$before"; then
        e2e_keys Escape
        e2e_wait "the test of $* to end" closing_or_back "$before"
        cycles_above "$before" || e2e_keys Space
    fi
    e2e_wait "the menu after $*" cycles_above "$before"
    e2e_wait_screen "$menu"
}

case $case_name in
menu-and-esc)
    start
    e2e_wait_screen "$menu"
    e2e_keys Escape
    e2e_expect_exit 0
    # The menu stays; the shell's prompt comes on the row below "Choose:".
    sed '$d' "$menu" >"$E2E_DIR/after"
    echo "cursor 1 $(($(tail -n 1 "$menu" | cut -d' ' -f3) + 1))" >>"$E2E_DIR/after"
    e2e_wait_screen "$E2E_DIR/after"
    ;;
ignored-keys)
    start
    e2e_wait_screen "$menu"
    ignored=(x 9 0 Space Enter Tab BSpace F1 F2 Up PPage M-a)
    [[ $edition == basic ]] && ignored+=(5 6 7 8)
    before=$(keys_read)
    e2e_keys "${ignored[@]}"
    # F1, F2, Up, PgUp and Alt+A are two codes each; the rest one.
    e2e_wait "every ignored key read" keys_read_reach $((before + ${#ignored[@]} + 5))
    e2e_wait_screen "$menu"
    ((${#ignored[@]} > 0 && $(cycles) == 1)) || e2e_fail "an ignored key started something"
    e2e_keys Escape
    e2e_expect_exit 0
    ;;
every-entry)
    start
    e2e_wait_screen "$menu"
    for entry in "${entries[@]}"; do enter_and_leave "$entry"; done
    e2e_keys Escape
    e2e_expect_exit 0
    ;;
alt-n-starts-entry-1)
    start
    e2e_wait_screen "$menu"
    enter_and_leave M-n
    grep -q '^getch 31$' "$trace" || e2e_fail "Alt+N did not give the scan code 31"
    e2e_keys Escape
    e2e_expect_exit 0
    ;;
ctrl-c-inside-a-test)
    start
    e2e_wait_screen "$menu"
    e2e_keys 3 # the input monitor: a loop that never waits
    e2e_wait "the input monitor" e2e_screen_has "Loop:"
    e2e_keys C-c
    e2e_expect_exit 130
    e2e_screen_has "Loop:" || e2e_fail "the test's screen did not stay"
    [[ $(tail -c 1 "$trace") == "" ]] || e2e_fail "the trace ends inside a line"
    ;;
card-missing)
    e2e_start 80 25 env "VANTROK_SIM=card=absent" "$binary"
    e2e_expect_exit 1
    { echo "Can not find PCI 8255/8253 card."; for _ in $(seq 2 25); do echo; done; echo "cursor 1 2"; } >"$E2E_DIR/expected"
    e2e_wait_screen "$E2E_DIR/expected"
    ;;
refused-port)
    # A memory register ahead of the I/O one: the program takes its low bits as the base.
    e2e_start 80 25 env "VANTROK_SIM=bar2=0xFEB01000 bar3=0x0000E001" "$binary"
    e2e_expect_exit 2
    e2e_expect_stderr "vantrok: port"
    e2e_expect_stderr "refused"
    ;;
79-columns)
    e2e_start 79 25 env "VANTROK_SIM=trace=$trace" "$binary"
    e2e_expect_exit 2
    e2e_expect_stderr "vantrok: the terminal has 79 columns and 25 rows; vantrok needs at least 80 columns and 23 rows"
    [[ ! -s $trace ]] || e2e_fail "the program ran on a refused terminal"
    ;;
input-not-a-terminal)
    e2e_start 80 25 bash -c "exec \"\$0\" </dev/null" "$binary"
    e2e_expect_exit 2
    e2e_expect_stderr "vantrok: standard input is not a terminal"
    ;;
*)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
[[ $(tmx display -p -t e2e '#{cursor_flag}') == 1 ]] || e2e_fail "the cursor is hidden after the run"
e2e_pass
