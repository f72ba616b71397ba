#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# A PostgreSQL server of the test's own: initdb into a temporary folder, its Unix socket there and
# no TCP port, run as nobody when the test runs as root, stopped and removed on every way out. Each
# test script starts its own, so that tests running side by side never meet.
#
# Sourced:  . postgres.sh; pg_start   sets PG_DIR, PG_URL (a libpq URL of the database postgres),
#           PG_BIN; pg_stop / pg_start again; pg_url DB; pg_createdb DB; pg_sql DB SQL (psql -Atq).
#           A script that sets a trap on EXIT of its own calls pg_cleanup in it.
# Run:      postgres.sh start DIR   (prints the URL) / postgres.sh stop DIR: for the benchmarks.
# Without PostgreSQL's binaries a sourcing script ends with 77 (skipped), saying so.

pg_find_bin() {
    local initdb
    initdb=$(ls -d /usr/lib/postgresql/*/bin/initdb 2>/dev/null | sort -V | tail -n 1)
    if [ -z "$initdb" ] || ! command -v psql >/dev/null; then
        echo "SKIP: PostgreSQL's server binaries are not installed (Debian: postgresql)"
        exit 77
    fi
    PG_BIN=$(dirname "$initdb")
}

# Runs a server binary as the server's owner.
pg_as_owner() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi
}

pg_url() { echo "postgresql:///${1:-postgres}?host=$PG_DIR/socket&user=postgres"; }

pg_init() { # DIR
    PG_DIR=$1
    mkdir -p "$PG_DIR/socket"
    [ "$(id -u)" -eq 0 ] && chown -R nobody "$PG_DIR"
    pg_as_owner "$PG_BIN/initdb" -D "$PG_DIR/data" -U postgres -A trust -E UTF8 --locale=C --no-sync \
        >"$PG_DIR/initdb.log" 2>&1 || { cat "$PG_DIR/initdb.log"; return 1; }
    PG_URL=$(pg_url postgres)
}

pg_start() {
    if [ -z "${PG_DIR:-}" ]; then
        pg_find_bin
        pg_init "$(mktemp -d /tmp/vantrok-pg.XXXXXX)" || exit 1
        trap pg_cleanup EXIT
    fi
    # PG_OPTIONS (set, even empty) for a benchmark that wants its own settings, fsync on.
    pg_as_owner "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/server.log" -w -t 60 \
        -o "-c listen_addresses='' -k $PG_DIR/socket ${PG_OPTIONS--c fsync=off}" start >/dev/null ||
        { cat "$PG_DIR/server.log"; return 1; }
}

pg_stop() { pg_as_owner "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m fast -w stop >/dev/null; }

pg_cleanup() {
    if [ -n "${PG_DIR:-}" ]; then
        pg_as_owner "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m immediate -w stop >/dev/null 2>&1
        rm -rf "$PG_DIR"
    fi
}

pg_sql() { psql -X -Atq -v ON_ERROR_STOP=1 "$(pg_url "$1")" -c "$2"; }
pg_createdb() { pg_sql postgres "CREATE DATABASE \"$1\""; }

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    case "${1:-}" in
    start) pg_find_bin; pg_init "$2"; pg_start; pg_url postgres ;;
    stop) pg_find_bin; PG_DIR=$2; pg_cleanup ;;
    *) echo "usage: postgres.sh start DIR | stop DIR" >&2; exit 2 ;;
    esac
fi
