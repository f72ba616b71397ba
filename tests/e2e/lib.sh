# Helpers of the end-to-end tests: a private tmux server, a pane running one binary, bounded waits.
# Sourced by each test script; a test calls e2e_start, drives the pane, and ends with e2e_pass.

set -uo pipefail

E2E_TIMEOUT_S=${E2E_TIMEOUT_S:-10} # how long a wait for the screen may take before the test fails
E2E_POLL_S=0.05

if ! command -v tmux >/dev/null 2>&1; then
    echo "SKIP: tmux is not installed"
    exit 77
fi

E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/vantrok-e2e.XXXXXX")
E2E_SOCKET="vantrok-e2e-$$"
E2E_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

tmx() { TERM=xterm tmux -L "$E2E_SOCKET" -f "$E2E_HERE/tmux.conf" "$@"; }

e2e_cleanup() {
    tmx kill-server >/dev/null 2>&1
    rm -rf "$E2E_DIR"
}
trap e2e_cleanup EXIT

e2e_fail() {
    echo "FAIL: $*" >&2
    if [[ -f $E2E_DIR/run/status ]]; then echo "exit status: $(cat "$E2E_DIR/run/status")" >&2; fi
    if [[ -s $E2E_DIR/run/stderr ]]; then echo "stderr:" >&2; cat "$E2E_DIR/run/stderr" >&2; fi
    if tmx has-session -t e2e 2>/dev/null; then
        echo "screen (cursor $(e2e_cursor)):" >&2
        e2e_screen | sed 's/^/|/' >&2
    fi
    exit 1
}

e2e_pass() {
    echo "PASS"
    exit 0
}

# e2e_start COLS ROWS COMMAND...: runs COMMAND in a fresh pane of that size, through run-in-pane.sh,
# which records the terminal settings before and after, the exit status, stderr and the pid.
e2e_start() {
    local cols=$1 rows=$2
    shift 2
    tmx kill-server >/dev/null 2>&1
    rm -rf "$E2E_DIR/run"
    mkdir -p "$E2E_DIR/run"
    tmx new-session -d -s e2e -x "$cols" -y "$rows" \
        bash "$E2E_HERE/run-in-pane.sh" "$E2E_DIR/run" "$@" || e2e_fail "tmux did not start"
    e2e_wait_file pid
}

# e2e_start_shell COLS ROWS COMMAND...: the same with an interactive shell with job control in the
# pane, which runs COMMAND, so that Ctrl-Z stops it and fg resumes it as for an operator. The run
# ends with e2e_shell_finish once COMMAND is over (a list would go on when COMMAND stops).
e2e_start_shell() {
    local cols=$1 rows=$2
    shift 2
    tmx kill-server >/dev/null 2>&1
    rm -rf "$E2E_DIR/run"
    mkdir -p "$E2E_DIR/run"
    tmx new-session -d -s e2e -x "$cols" -y "$rows" env PS1='$ ' bash --norc --noprofile -i ||
        e2e_fail "tmux did not start"
    e2e_wait "the shell" e2e_screen_has '$'
    local d=$E2E_DIR/run
    e2e_keys "stty -g >$d/stty.before" Enter
    e2e_wait "stty" test -s "$d/stty.before"
    local command
    printf -v command '%q ' "$@"
    e2e_keys "clear; $command 2>$d/stderr" Enter
}

e2e_prompt_last() { [[ $(e2e_screen | grep -v '^$' | tail -n 1) == '$' ]]; }

e2e_shell_finish() {
    local d=$E2E_DIR/run
    e2e_wait "the shell's prompt" e2e_prompt_last
    e2e_keys "echo \$? >$d/status.tmp; stty -g >$d/stty.after; mv $d/status.tmp $d/status" Enter
}

# Polls CONDITION (a command) until it succeeds or the timeout passes.
e2e_wait() {
    local what=$1
    shift
    local deadline=$((SECONDS + E2E_TIMEOUT_S))
    until "$@"; do
        ((SECONDS < deadline)) || e2e_fail "timed out waiting for $what"
        sleep "$E2E_POLL_S"
    done
}

e2e_wait_file() { e2e_wait "$1" test -f "$E2E_DIR/run/$1"; }

e2e_screen() { tmx capture-pane -p -t e2e; }
# The cursor as "COL ROW", 1-based like the program's.
e2e_cursor() { tmx display -p -t e2e '#{cursor_x} #{cursor_y}' | awk '{print $1 + 1, $2 + 1}'; }
e2e_keys() { tmx send-keys -t e2e "$@"; }
e2e_pid() { cat "$E2E_DIR/run/pid"; }
e2e_tty() { tmx display -p -t e2e '#{pane_tty}'; }

e2e_screen_has() { e2e_screen | grep -qF -- "$1"; }
e2e_has_line() { e2e_screen | grep -qxF -- "$1"; }
e2e_wait_text() { e2e_wait "\"$1\" on the screen" e2e_screen_has "$1"; }

# The screen and cursor, compared whole with FILE (rows, then "cursor COL ROW").
e2e_shows_file() {
    diff -q <(e2e_screen; echo "cursor $(e2e_cursor)") "$1" >/dev/null
}
e2e_wait_screen() {
    local expected=$1
    local deadline=$((SECONDS + E2E_TIMEOUT_S))
    until e2e_shows_file "$expected"; do
        if ((SECONDS >= deadline)); then
            diff <(cat "$expected") <(e2e_screen; echo "cursor $(e2e_cursor)") >&2
            e2e_fail "the screen is not as expected (diff: expected < > shown)"
        fi
        sleep "$E2E_POLL_S"
    done
}

# Waits for the run to end; checks its exit status and that the terminal settings are as before.
e2e_expect_exit() {
    local status=$1
    e2e_wait_file status
    local got
    got=$(cat "$E2E_DIR/run/status")
    [[ $got == "$status" ]] || e2e_fail "exit status $got, expected $status"
    cmp -s "$E2E_DIR/run/stty.before" "$E2E_DIR/run/stty.after" ||
        e2e_fail "terminal settings changed: $(cat "$E2E_DIR/run/stty.before") -> $(cat "$E2E_DIR/run/stty.after")"
}

e2e_expect_stderr() {
    grep -qF -- "$1" "$E2E_DIR/run/stderr" || e2e_fail "stderr does not say \"$1\""
}

# The settings of the pane's terminal, as seen from outside while the program runs.
e2e_stty() { stty -F "$(e2e_tty)" "$@"; }
e2e_is_raw() { e2e_stty -a | grep -q -- ' -icanon' && e2e_stty -a | grep -q -- ' -echo '; }
e2e_is_cooked() { e2e_stty -g | cmp -s - "$E2E_DIR/run/stty.before"; }
