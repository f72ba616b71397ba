# SPDX-License-Identifier: GPL-2.0-or-later
# What the station's end-to-end tests share: a run of the binary with no terminal, how it ended and
# what it said, and the record checked against the schema by the real validator. Source it after
# tmux.sh; the test sets binary, and schema and validator where it validates, and record where it
# reads one record with expect.
d=$TMX_DIR

# The arguments of a station test script: BINARY SCHEMA VALIDATOR CASE. Every message starts with
# the binary's own name, which `name` holds.
take_station_args() {
    binary=$1
    name=$(basename "$binary")
    schema=$2
    validator=$3
    case_name=$4
}

need() { command -v "$1" >/dev/null || { echo "SKIP: $1 is not installed"; exit 77; }; }

# Runs the binary with no terminal at all: standard input from /dev/null, output to files.
run() { # VANTROK_SIM ARGS...   standard output to $d/out, standard error to $d/err, status to $d/status
    local settings=$1
    shift
    VANTROK_SIM=$settings "$binary" "$@" </dev/null >"$d/out" 2>"$d/err"
    echo $? >"$d/status"
}
expect_status() {
    [[ $(cat "$d/status") == "$1" ]] || tmx_fail "status $(cat "$d/status"), expected $1; stderr: $(cat "$d/err")"
}
expect_out() { [[ $(cat "$d/out") == "$1" ]] || tmx_fail "standard output is \"$(cat "$d/out")\", expected \"$1\""; }
expect_err_has() { grep -qF -- "$1" "$d/err" || tmx_fail "standard error does not say \"$1\": $(cat "$d/err")"; }

# Every line of each file is one the schema accepts (the validator names the file and the line).
valid() { # FILE...
    python3 "$validator" "$schema" "$@" >"$d/validate.out" 2>&1 ||
        tmx_fail "the record does not validate: $(cat "$d/validate.out")"
}
expect() { # FILTER EXPECTED: jq's FILTER over every line of $record
    local got
    got=$(jq -r "$1" "$record")
    [[ $got == "$2" ]] || tmx_fail "$1 is '$got', expected '$2'"
}
