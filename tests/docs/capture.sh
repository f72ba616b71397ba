#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Shows what a simulator binary puts on an 80x25 terminal after a key script, and how it ended; for
# writing the manuals and by hand.
# Usage: capture.sh BINDIR BINARY 'VANTROK_SIM settings' KEY...   (keys as tmx_keys in tests/support/tmux.sh takes them)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/tmux.sh"
bindir=$(cd "$1" && pwd)
binary=$2
settings=$3
shift 3
work=$(mktemp -d)
trap 'tmx_cleanup; rm -rf "$work"' EXIT
tmx_start "$work" 80 25 "VANTROK_SIM='$settings' '$bindir/$binary'"
tmx_wait_drawn
tmx_keys "$@"
sleep 0.3
tmx_screen
echo "cursor $(tmx_cursor)"
if [ -f "$TMX_RUN/status" ]; then echo "status $(cat "$TMX_RUN/status")"; else echo "status (running)"; fi
