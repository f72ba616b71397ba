#!/usr/bin/env bash
# --trace on the simulator is trace= by another name: the same trace of the same run; both at once
# are refused before the terminal or a file is touched.
# usage: trace_option.sh BINARY
source "$(dirname "$0")/lib.sh"
# Each run gets a tmux server of its own: a new server on the socket of one still going away may fail to start.
runs=0
fresh_server() {
    tmx kill-server >/dev/null 2>&1
    runs=$((runs + 1))
    E2E_SOCKET="vantrok-e2e-$$-$runs"
}
binary=$1

menu_run() { # VANTROK_SIM ARGS...: the menu, then ESC
    local settings=$1
    shift
    fresh_server
    e2e_start 80 25 env "VANTROK_SIM=$settings" "$binary" "$@"
    e2e_wait_text "Choose:"
    e2e_keys Escape
    e2e_expect_exit 0
}
menu_run "switch=5A" --trace "$E2E_DIR/by-option"
menu_run "switch=5A trace=$E2E_DIR/by-setting"
[[ -s $E2E_DIR/by-option ]] || e2e_fail "--trace wrote nothing"
cmp -s "$E2E_DIR/by-option" "$E2E_DIR/by-setting" ||
    e2e_fail "the traces differ: $(diff "$E2E_DIR/by-setting" "$E2E_DIR/by-option" | head -5)"

fresh_server
e2e_start 80 25 env "VANTROK_SIM=trace=$E2E_DIR/a" "$binary" --trace "$E2E_DIR/b"
e2e_expect_exit 2
e2e_expect_stderr "VANTROK_SIM: trace= and --trace both name a trace file; give one of them"
[[ ! -e $E2E_DIR/a && ! -e $E2E_DIR/b ]] || e2e_fail "a trace file was created"
e2e_pass
