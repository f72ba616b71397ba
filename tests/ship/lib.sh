#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# What the shipper's test scripts share, sourced first: a server of the script's own started
# (tests/support/postgres.sh: PG_URL, pg_sql, pg_url...), a work folder, both removed on every way
# out, the failure count and its checks.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)
. "$here/../support/postgres.sh"
pg_start
work=$(mktemp -d)
trap 'pg_cleanup; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
same() { # WHAT WANT GOT
    [ "$2" = "$3" ] || { fail "$1:"; diff <(echo "$2") <(echo "$3") | sed -n 's/^[<>]/    &/p'; }
}
records() { python3 "$here/records.py" "$@"; }
