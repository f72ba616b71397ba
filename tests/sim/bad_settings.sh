#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# A simulator binary with bad VANTROK_SIM settings: message on stderr, status 2, terminal untouched.
# Usage: bad_settings.sh BINARY NAME
binary=$1
name=$2
fails=0

check() { # settings, expected part of the message
    err=$(VANTROK_SIM=$1 "$binary" </dev/null 2>&1 >/dev/null)
    status=$?
    if [ "$status" -ne 2 ]; then
        echo "VANTROK_SIM='$1': status $status, expected 2"; fails=1
    fi
    case $err in
    "$name: $2"*) ;;
    *) echo "VANTROK_SIM='$1': message '$err', expected it to start with '$name: $2'"; fails=1 ;;
    esac
}

check "colour=red" 'VANTROK_SIM: unknown key "colour"'
check "bios=maybe" 'VANTROK_SIM: bad item "bios=maybe": expected bios=present or bios=absent'
check "trace=/nonexistent-dir/trace" 'VANTROK_SIM: trace=/nonexistent-dir/trace: cannot open the trace file'
exit $fails
