#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The terminal is the host's: no file of the product outside host/terminal.*, host/signals.*,
# host/run.* and host/prompt.* asks whether a descriptor is a terminal, reads or sets its modes or
# its size. The station asks the host (host::is_terminal, terminal_facts, the prompt).
#   tty_rule.sh SOURCE_DIR
set -euo pipefail
cd "$1"
calls='\b(isatty|tcgetattr|tcsetattr|cfmakeraw|ttyname|tcflush|tcdrain|tcsendbreak)[[:space:]]*\(|TIOCGWINSZ|TIOCSWINSZ|<termios\.h>'
found=$(grep -rnE "$calls" machine host station src sim linux programs report ship text vocabulary --include='*.cpp' --include='*.h' |
        grep -vE '^host/(terminal|signals|run|prompt)\.(cpp|h):' || true)
if [ -n "$found" ]; then
    echo "the terminal touched outside host/terminal, signals, run and prompt:"
    echo "$found"
    exit 1
fi
echo "the terminal is touched in host/ alone"
