#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The terminal shows exactly the screen model, cursor included, through wraps, overwrites, a scroll
# and a clear, and leaves it as it is at exit.
# usage: render.sh PROBE
source "$(dirname "$0")/../support/tmux.sh"
probe=$1

tmx_run 80 25 "$probe" render "$TMX_DIR/model"
for phase in 1 2 3 4; do
    tmx_wait "the model of phase $phase" test -f "$TMX_DIR/model.$phase"
    tmx_wait_shows_file "$TMX_DIR/model.$phase"
    tmx_send x
done
tmx_expect_exit 0
# The last screen stays; the cursor was inside a line, so the prompt starts on the next one.
head -n 25 "$TMX_DIR/model.4" >"$TMX_DIR/after-exit"
echo "cursor 1 13" >>"$TMX_DIR/after-exit"
tmx_wait_shows_file "$TMX_DIR/after-exit"
tmx_pass
