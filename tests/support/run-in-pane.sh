#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs one binary in a tmux pane (tmx_run in tmux.sh) and records what the tests check afterwards.
# usage: run-in-pane.sh RESULT-DIR COMMAND...
# The shell catches the job-control and ending signals so that it outlives the binary, which gets
# them with their default actions as from any shell.
d=$1
shift
trap ':' INT QUIT TERM TSTP
stty -g >"$d/stty.before"
(
    echo "$BASHPID" >"$d/pid.tmp" && mv "$d/pid.tmp" "$d/pid"
    exec "$@"
) 2>"$d/stderr"
echo $? >"$d/status.tmp"
stty -g >"$d/stty.after"
mv "$d/status.tmp" "$d/status"
exec sleep 3600
