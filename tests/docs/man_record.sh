#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The record examples of a manual page, run as man_examples.sh runs them, on a station named qc-1: the
# host name a record line carries is set in a UTS namespace of this check's own (so it needs root).
# A command whose quoted jq filter goes on over several lines of the page is run as one line.
# Usage: man_record.sh BINDIR PAGE
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ -z ${VANTROK_DOCS_STATION:-} ]]; then
    if [[ $(id -u) != 0 ]] || ! unshare -u true 2>/dev/null; then
        echo "SKIP: a host name of its own needs root"
        exit 77
    fi
    exec unshare -u env VANTROK_DOCS_STATION=1 bash "$0" "$@"
fi
hostname qc-1 || exit 1
bindir=$1
page=$2
joined=$(mktemp)
trap 'rm -f "$joined"' EXIT
# Inside an example block, a command line with an open quote (\(aq in the source) takes the lines
# after it until the quote closes, joined with spaces: the same filter to jq.
awk '
    function quotes(s,   n) { n = gsub(/\\\(aq/, "&", s); return n }
    /^\.EX/ { inblock = 1 }
    /^\.EE/ { inblock = 0 }
    inblock && open { line = line " " $0; if (quotes($0) % 2) { print line; open = 0 } ; next }
    inblock && /^\$ / && quotes($0) % 2 { line = $0; open = 1; next }
    { print }
' "$page" >"$joined"
bash "$here/man_examples.sh" "$bindir" "$joined" | sed "s|$joined|$page|g"
