#!/usr/bin/env bash
# The terminal shows exactly the screen model, cursor included, through wraps, overwrites, a scroll
# and a clear, and leaves it as it is at exit.
# usage: render.sh PROBE
source "$(dirname "$0")/lib.sh"
probe=$1

e2e_start 80 25 "$probe" render "$E2E_DIR/model"
for phase in 1 2 3 4; do
    e2e_wait "the model of phase $phase" test -f "$E2E_DIR/model.$phase"
    e2e_wait_screen "$E2E_DIR/model.$phase"
    e2e_keys x
done
e2e_expect_exit 0
# The last screen stays; the cursor was inside a line, so the prompt starts on the next one.
head -n 25 "$E2E_DIR/model.4" >"$E2E_DIR/after-exit"
echo "cursor 1 13" >>"$E2E_DIR/after-exit"
e2e_wait_screen "$E2E_DIR/after-exit"
e2e_pass
