# Shared by the documentation checks: a binary on a real terminal in a private tmux server, driven by keys.
#
# Source it, then: tmx_start WORKDIR COLS ROWS COMMAND; tmx_keys KEY...; tmx_wait_exit; tmx_screen;
# tmx_stop. Every wait is bounded (TMX_WAIT_S seconds) and fails loudly with the screen it saw.
# Key words: a regex after a slash (/Error) waits until the screen matches it (\s for a space),
# one after an exclamation mark (!Loop:) until it no longer does;
# Escape, Space, Enter, BSpace, Tab, F1..F12, C-x, M-x and the like are tmux key names; anything
# else is typed as it stands.

TMX_WAIT_S=${TMX_WAIT_S:-20}
# Between two keys: longer than the program's ESC timeout (40 ms), so ESC and the next key stay
# two keys and are not read as one Alt sequence.
TMX_KEY_GAP_S=0.15
TMX_POLL_S=0.05

tmx_fail() {
    echo "FAIL: $*" >&2
    if [ -n "${TMX_SOCKET:-}" ] && tmux -S "$TMX_SOCKET" has-session 2>/dev/null; then
        echo "---- screen ----" >&2
        tmux -S "$TMX_SOCKET" capture-pane -p -t "$TMX_TARGET" >&2 || true
        echo "----------------" >&2
    fi
    return 1
}

# tmx_start WORKDIR COLS ROWS COMMAND: COMMAND runs under sh in WORKDIR; its status lands in
# WORKDIR/status and the pane then stays, showing what the program left on the screen. The shell
# catches Ctrl-C and Ctrl-\ so that it outlives them to write the status; the program gets them
# with their default actions, as from any shell.
tmx_start() {
    TMX_DIR=$1
    TMX_SOCKET=$TMX_DIR/tmux.sock
    TMX_TARGET=t
    rm -f "$TMX_DIR/status"
    SHELL=/bin/sh tmux -S "$TMX_SOCKET" -f /dev/null new-session -d -s "$TMX_TARGET" -x "$2" -y "$3" \
        "trap : INT QUIT; cd '$TMX_DIR' && { $4 ; } ; echo \$? > status.tmp && mv status.tmp status && exec sleep 600" ||
        tmx_fail "cannot start tmux"
}

tmx_stop() {
    if [ -n "${TMX_SOCKET:-}" ]; then
        tmux -S "$TMX_SOCKET" kill-server 2>/dev/null || true
        rm -f "$TMX_SOCKET"
    fi
}

tmx_screen() { tmux -S "$TMX_SOCKET" capture-pane -p -t "$TMX_TARGET"; }

# 1-based column and row of the cursor.
tmx_cursor() { tmux -S "$TMX_SOCKET" display-message -p -t "$TMX_TARGET" '#{e|+:#{cursor_x},1},#{e|+:#{cursor_y},1}'; }

tmx_wait_screen() { # ERE
    local tries
    tries=$(awk -v w="$TMX_WAIT_S" -v p="$TMX_POLL_S" 'BEGIN { print int(w / p) }')
    while [ "$tries" -gt 0 ]; do
        if tmx_screen | grep -Eq -- "$1"; then return 0; fi
        if [ -f "$TMX_DIR/status" ]; then
            tmx_fail "the program ended with status $(cat "$TMX_DIR/status") before the screen showed /$1/"
            return 1
        fi
        sleep "$TMX_POLL_S"
        tries=$((tries - 1))
    done
    tmx_fail "no /$1/ on the screen within ${TMX_WAIT_S}s"
}

tmx_wait_screen_gone() { # ERE
    local tries
    tries=$(awk -v w="$TMX_WAIT_S" -v p="$TMX_POLL_S" 'BEGIN { print int(w / p) }')
    while [ "$tries" -gt 0 ]; do
        if ! tmx_screen | grep -Eq -- "$1"; then return 0; fi
        sleep "$TMX_POLL_S"
        tries=$((tries - 1))
    done
    tmx_fail "/$1/ still on the screen after ${TMX_WAIT_S}s"
}

# Waits until the program has drawn something, so that keys do not reach a terminal still cooked.
tmx_wait_drawn() { tmx_wait_screen '[^[:space:]]'; }

tmx_keys() {
    local k
    for k in "$@"; do
        case $k in
        /*) tmx_wait_screen "${k#/}" || return 1; continue ;;
        !*) tmx_wait_screen_gone "${k#!}" || return 1; continue ;;
        Escape | Space | Enter | BSpace | Tab | Up | Down | Left | Right | Home | End | PPage | NPage | \
            IC | DC | F[0-9] | F1[0-2] | C-* | M-* | S-*)
            tmux -S "$TMX_SOCKET" send-keys -t "$TMX_TARGET" "$k" ;;
        *) tmux -S "$TMX_SOCKET" send-keys -t "$TMX_TARGET" -l -- "$k" ;;
        esac
        sleep "$TMX_KEY_GAP_S"
    done
}

# Prints the status once the command has ended.
tmx_wait_exit() {
    local tries
    tries=$(awk -v w="$TMX_WAIT_S" -v p="$TMX_POLL_S" 'BEGIN { print int(w / p) }')
    while [ "$tries" -gt 0 ]; do
        if [ -f "$TMX_DIR/status" ]; then
            cat "$TMX_DIR/status"
            return 0
        fi
        sleep "$TMX_POLL_S"
        tries=$((tries - 1))
    done
    tmx_fail "the program did not end within ${TMX_WAIT_S}s"
}

# The process in the pane, for signals.
tmx_pid_of() { # NAME: the newest process of that name under the pane's shell
    local pane_pid
    pane_pid=$(tmux -S "$TMX_SOCKET" display-message -p -t "$TMX_TARGET" '#{pane_pid}')
    pgrep -n -P "$pane_pid" -x "$1"
}
