# SPDX-License-Identifier: GPL-2.0-or-later
# A program on a real terminal for the end-to-end tests, the documentation checks and the package
# check: a private tmux server with one pane, keys, and bounded waits that show the screen on failure.
#
# Source it from bash; it sets -u and pipefail. It makes TMX_DIR, a folder of its own that goes at
# exit with the server (a script that sets an EXIT trap of its own calls tmx_cleanup in it). Every
# start gets a new server on a new socket in TMX_DIR, so that it never meets one still going away.
# Without tmux the script ends at once as skipped (status 77).
#
#   TMX_WAIT_S   how long any wait may take before it fails (seconds; 20 unless set)
#   TMX_ON_FAIL  what a failure does: exit (the default: a test ends at its first failure, with
#                status 1) or return (status 1: for a check that counts its failures and goes on)
#
# Two ways to start a run; both leave the exit status in TMX_RUN/status and keep the pane, showing
# what the program left on the screen:
#   tmx_run COLS ROWS COMMAND...       COMMAND as it stands (run-in-pane.sh), recording in TMX_RUN
#                                      the terminal's settings before and after, stderr and the pid
#   tmx_start WORKDIR COLS ROWS LINE   a shell command line run in WORKDIR as an operator types it,
#                                      its stderr on the screen
# Keys: tmx_send passes its words to tmux send-keys as they are; tmx_keys WORD... types words with
# a pause after each, where /ERE waits until the screen matches ERE (\s for a space), !ERE until it
# no longer does, Escape, Space, Enter, BSpace, Tab, F1..F12, C-x, M-x and the like are tmux key
# names, and anything else is typed as it stands.

set -uo pipefail

TMX_WAIT_S=${TMX_WAIT_S:-20}
TMX_ON_FAIL=${TMX_ON_FAIL:-exit}
TMX_POLL_S=0.05
# After each key of tmx_keys: longer than the program's ESC timeout (40 ms), so that ESC and the
# next key stay two keys and are not read as one Alt sequence.
TMX_KEY_GAP_S=0.15

if ! command -v tmux >/dev/null 2>&1; then
    echo "SKIP: tmux is not installed"
    exit 77
fi

TMX_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
TMX_DIR=$(mktemp -d "${TMPDIR:-/tmp}/vantrok-tmux.XXXXXX")
TMX_RUN=$TMX_DIR/run
TMX_TARGET=run
# The servers started so far, counted in a file so that a start in a subshell counts too; the
# newest one is the current run's.
echo 0 >"$TMX_DIR/servers"
TMX_SOCKET=$TMX_DIR/tmux-0.sock

# tmux on the private server of the current run.
tmx() {
    if [[ -f $TMX_DIR/servers ]]; then TMX_SOCKET=$TMX_DIR/tmux-$(<"$TMX_DIR/servers").sock; fi
    TERM=xterm tmux -S "$TMX_SOCKET" -f "$TMX_HERE/tmux.conf" "$@"
}

tmx_stop() { tmx kill-server >/dev/null 2>&1 || true; }
tmx_cleanup() {
    if [[ -d $TMX_DIR ]]; then
        tmx_stop
        rm -rf "$TMX_DIR"
    fi
}
trap tmx_cleanup EXIT

# Says what failed, with the run's status, stderr and screen, then exits or returns (TMX_ON_FAIL).
tmx_fail() {
    echo "FAIL: $*" >&2
    if [[ -f $TMX_RUN/status ]]; then echo "exit status: $(cat "$TMX_RUN/status")" >&2; fi
    if [[ -s $TMX_RUN/stderr ]]; then
        echo "stderr:" >&2
        cat "$TMX_RUN/stderr" >&2
    fi
    if tmx has-session -t "$TMX_TARGET" 2>/dev/null; then
        echo "screen (cursor $(tmx_cursor)):" >&2
        tmx_screen | sed 's/^/|/' >&2
    fi
    [[ $TMX_ON_FAIL == return ]] && return 1
    exit 1
}

tmx_pass() {
    echo "PASS"
    exit 0
}

# A new server on a new socket, and an empty TMX_RUN.
tmx_fresh() {
    tmx_stop
    echo $(($(<"$TMX_DIR/servers") + 1)) >"$TMX_DIR/servers"
    rm -rf "$TMX_RUN"
    mkdir -p "$TMX_RUN"
}

tmx_run() { # COLS ROWS COMMAND...
    local cols=$1 rows=$2
    shift 2
    tmx_fresh
    tmx new-session -d -s "$TMX_TARGET" -x "$cols" -y "$rows" \
        bash "$TMX_HERE/run-in-pane.sh" "$TMX_RUN" "$@" || {
        tmx_fail "tmux did not start"
        return 1
    }
    tmx_wait_file pid
}

# The shell catches Ctrl-C and Ctrl-\ so that it outlives them to write the status; the program
# gets them with their default actions, as from any shell.
tmx_start() { # WORKDIR COLS ROWS LINE
    tmx_fresh
    SHELL=/bin/sh tmx new-session -d -s "$TMX_TARGET" -x "$2" -y "$3" \
        "trap : INT QUIT; cd '$1' && { $4 ; } ; echo \$? > '$TMX_RUN/status.tmp' && mv '$TMX_RUN/status.tmp' '$TMX_RUN/status' && exec sleep 600" ||
        tmx_fail "cannot start tmux"
}

# An interactive shell with job control in the pane, which runs COMMAND, so that Ctrl-Z stops it and
# fg resumes it as for an operator. The run ends with tmx_shell_finish once COMMAND is over (a list
# would go on when COMMAND stops).
tmx_run_in_shell() { # COLS ROWS COMMAND...
    local cols=$1 rows=$2
    shift 2
    tmx_fresh
    tmx new-session -d -s "$TMX_TARGET" -x "$cols" -y "$rows" env PS1='$ ' bash --norc --noprofile -i || {
        tmx_fail "tmux did not start"
        return 1
    }
    tmx_wait "the shell" tmx_screen_has '$' || return 1
    local d=$TMX_RUN
    tmx_send "stty -g >$d/stty.before" Enter
    tmx_wait "stty" test -s "$d/stty.before" || return 1
    local command
    printf -v command '%q ' "$@"
    tmx_send "clear; $command 2>$d/stderr" Enter
}

tmx_prompt_last() { [[ $(tmx_screen | grep -v '^$' | tail -n 1) == '$' ]]; }

tmx_shell_finish() {
    local d=$TMX_RUN
    tmx_wait "the shell's prompt" tmx_prompt_last || return 1
    tmx_send "echo \$? >$d/status.tmp; stty -g >$d/stty.after; mv $d/status.tmp $d/status" Enter
}

# Polls CONDITION (a command) until it succeeds; fails after TMX_WAIT_S seconds.
tmx_wait() { # WHAT CONDITION...
    local what=$1
    shift
    local deadline=$((SECONDS + TMX_WAIT_S))
    until "$@"; do
        ((SECONDS < deadline)) || {
            tmx_fail "timed out waiting for $what"
            return 1
        }
        sleep "$TMX_POLL_S"
    done
}

tmx_wait_file() { tmx_wait "$1" test -f "$TMX_RUN/$1"; }

tmx_screen() { tmx capture-pane -p -t "$TMX_TARGET"; }
# The cursor as "COL,ROW", 1-based like the program's.
tmx_cursor() { tmx display-message -p -t "$TMX_TARGET" '#{e|+:#{cursor_x},1},#{e|+:#{cursor_y},1}'; }
tmx_send() { tmx send-keys -t "$TMX_TARGET" "$@"; }
tmx_pid() { cat "$TMX_RUN/pid"; }
tmx_tty() { tmx display -p -t "$TMX_TARGET" '#{pane_tty}'; }
# The newest process of that name under the pane's shell (a run of tmx_start).
tmx_pid_of() { # NAME
    local pane_pid
    pane_pid=$(tmx display-message -p -t "$TMX_TARGET" '#{pane_pid}')
    pgrep -n -P "$pane_pid" -x "$1"
}

# The screen is taken whole before it is searched: a grep -q that stops at the first match would end
# the writer of a pipe by SIGPIPE, and pipefail would make a found text a failure.
tmx_screen_has() { local s; s=$(tmx_screen) && grep -qF -- "$1" <<<"$s"; }
tmx_has_line() { local s; s=$(tmx_screen) && grep -qxF -- "$1" <<<"$s"; }
tmx_screen_matches() { local s; s=$(tmx_screen) && grep -Eq -- "$1" <<<"$s"; }
tmx_wait_text() { tmx_wait "\"$1\" on the screen" tmx_screen_has "$1"; }

# Waits until the screen matches ERE; fails soon if the program ends without showing it. A program
# may draw and end between a look at the screen and the look for its status, and tmux may show its
# last output after the status is written: the screen it left gets a second to show it.
tmx_wait_screen() { # ERE
    local deadline=$((SECONDS + TMX_WAIT_S)) looks
    until tmx_screen_matches "$1"; do
        if [[ -f $TMX_RUN/status ]]; then
            for ((looks = 0; looks < 20; looks++)); do
                sleep "$TMX_POLL_S"
                tmx_screen_matches "$1" && return 0
            done
            tmx_fail "the program ended with status $(cat "$TMX_RUN/status") before the screen showed /$1/"
            return 1
        fi
        ((SECONDS < deadline)) || {
            tmx_fail "no /$1/ on the screen within ${TMX_WAIT_S}s"
            return 1
        }
        sleep "$TMX_POLL_S"
    done
}

tmx_screen_lacks() { ! tmx_screen_matches "$1"; }
tmx_wait_screen_gone() { tmx_wait "/$1/ to leave the screen" tmx_screen_lacks "$1"; } # ERE

# Waits until the program has drawn something, so that keys do not reach a terminal still cooked.
tmx_wait_drawn() { tmx_wait_screen '[^[:space:]]'; }

tmx_keys() { # WORD...
    local k
    for k in "$@"; do
        case $k in
        /*) tmx_wait_screen "${k#/}" || return 1; continue ;;
        !*) tmx_wait_screen_gone "${k#!}" || return 1; continue ;;
        Escape | Space | Enter | BSpace | Tab | Up | Down | Left | Right | Home | End | PPage | NPage | \
            IC | DC | F[0-9] | F1[0-2] | C-* | M-* | S-*)
            tmx_send "$k" ;;
        *) tmx_send -l -- "$k" ;;
        esac
        sleep "$TMX_KEY_GAP_S"
    done
}

# The screen and cursor, compared whole with FILE (its rows, then "cursor COL ROW").
tmx_shows_file() { # FILE
    diff -q <(tmx_screen; echo "cursor $(tmx_cursor | tr , ' ')") "$1" >/dev/null
}
tmx_wait_shows_file() { # FILE
    local deadline=$((SECONDS + TMX_WAIT_S))
    until tmx_shows_file "$1"; do
        if ((SECONDS >= deadline)); then
            diff <(cat "$1") <(tmx_screen; echo "cursor $(tmx_cursor | tr , ' ')") >&2
            tmx_fail "the screen is not as expected (diff: expected < > shown)"
            return 1
        fi
        sleep "$TMX_POLL_S"
    done
}

tmx_wait_end() { tmx_wait "the program to end" test -f "$TMX_RUN/status"; }
# Prints the exit status once the run has ended.
tmx_wait_exit() { tmx_wait_end && cat "$TMX_RUN/status"; }

# Waits for a run of tmx_run to end; checks its exit status and that the terminal's settings are as
# before.
tmx_expect_exit() { # STATUS
    tmx_wait_end || return 1 # not in a subshell, where a failure would end only the subshell
    local got
    got=$(cat "$TMX_RUN/status")
    [[ $got == "$1" ]] || {
        tmx_fail "exit status $got, expected $1"
        return 1
    }
    cmp -s "$TMX_RUN/stty.before" "$TMX_RUN/stty.after" || {
        tmx_fail "terminal settings changed: $(cat "$TMX_RUN/stty.before") -> $(cat "$TMX_RUN/stty.after")"
        return 1
    }
}

tmx_expect_stderr() { # TEXT
    grep -qF -- "$1" "$TMX_RUN/stderr" || tmx_fail "stderr does not say \"$1\""
}

# The settings of the pane's terminal, as seen from outside while the program runs.
tmx_stty() { stty -F "$(tmx_tty)" "$@"; }
tmx_is_raw() { local s; s=$(tmx_stty -a) && grep -q -- ' -icanon' <<<"$s" && grep -q -- ' -echo ' <<<"$s"; }
tmx_is_cooked() { tmx_stty -g | cmp -s - "$TMX_RUN/stty.before"; }
