#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# --trace on the simulator is trace= by another name: the same trace of the same run; both at once
# are refused before the terminal or a file is touched.
# usage: trace_option.sh BINARY
source "$(dirname "$0")/../support/tmux.sh"
binary=$1

menu_run() { # VANTROK_SIM ARGS...: the menu, then ESC
    local settings=$1
    shift
    tmx_run 80 25 env "VANTROK_SIM=$settings" "$binary" "$@"
    tmx_wait_text "Choose:"
    tmx_send Escape
    tmx_expect_exit 0
}
menu_run "switch=5A" --trace "$TMX_DIR/by-option"
menu_run "switch=5A trace=$TMX_DIR/by-setting"
[[ -s $TMX_DIR/by-option ]] || tmx_fail "--trace wrote nothing"
cmp -s "$TMX_DIR/by-option" "$TMX_DIR/by-setting" ||
    tmx_fail "the traces differ: $(diff "$TMX_DIR/by-setting" "$TMX_DIR/by-option" | head -5)"

tmx_run 80 25 env "VANTROK_SIM=trace=$TMX_DIR/a" "$binary" --trace "$TMX_DIR/b"
tmx_expect_exit 2
tmx_expect_stderr "VANTROK_SIM: trace= and --trace both name a trace file; give one of them"
[[ ! -e $TMX_DIR/a && ! -e $TMX_DIR/b ]] || tmx_fail "a trace file was created"
tmx_pass
