#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a Windows program under 32-bit wine, in a wine prefix of the build's own:
#
#     wine32.sh PREFIX PROGRAM [ARG...]   run PROGRAM, with its exit status
#     wine32.sh PREFIX                    only create PREFIX, if it is not there yet
#
# The first run of wine in a new prefix sets it up, which takes a while and, left to
# itself, offers to install Mono and Gecko. Here it is done once, under a lock, so
# that suites started together do not race to do it; nothing asks questions or
# opens windows.
set -eu
[ $# -ge 1 ] || {
    echo "usage: wine32.sh PREFIX [PROGRAM [ARG...]]" >&2
    exit 2
}
prefix=$1
shift
if ! command -v wine >/dev/null 2>&1; then
    echo "wine32.sh: wine is not installed (tools/deps.sh installs it)" >&2
    exit 127
fi
WINEPREFIX=$prefix
WINEARCH=win32
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$(dirname "$prefix")"
    (
        flock 9
        if [ ! -f "$prefix/system.reg" ]; then
            # The lock's descriptor stays out of wine, whose server outlives this.
            wine wineboot -i >/dev/null 2>&1 9>&- || true
            # The prefix is written out when the server ends.
            wineserver -w 9>&-
        fi
    ) 9>"$prefix.lock"
    if [ ! -f "$prefix/system.reg" ]; then
        echo "wine32.sh: could not create the wine prefix $prefix" >&2
        exit 1
    fi
fi
[ $# -gt 0 ] || exit 0

# Windows programs end their lines with CR LF on a text-mode standard output; ctest
# and the discovery of GoogleTest's tests read LF lines. Drop the CRs, keep the
# program's exit status.
exec 4>&1
status=$({ {
    rc=0
    wine "$@" 3>&- 4>&- || rc=$?
    echo "$rc" >&3
} | tr -d '\r' >&4; } 3>&1)
exit "$status"
