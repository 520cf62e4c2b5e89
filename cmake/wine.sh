#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a Windows program under wine of the program's width, in a wine prefix of the
# build's own:
#
#     wine.sh ARCH PREFIX PROGRAM [ARG...]   run PROGRAM, with its exit status
#     wine.sh ARCH PREFIX                    only create PREFIX, if it is not there yet
#     wine.sh ARCH PREFIX --serve CMD [ARG...]
#                                            run the Linux command CMD (ctest, say) with
#                                            PREFIX's wine server up from start to end
#
# ARCH is win32 (32-bit programs, 32-bit wine) or win64 (64-bit programs, wine64).
# A prefix holds one ARCH for good, so each build has its own.
#
# The first run of wine in a new prefix sets it up, which takes a while and, left to
# itself, offers to install Mono and Gecko. Here it is done once, under a lock, so
# that suites started together do not race to do it; nothing asks questions or
# opens windows.
set -eu
[ $# -ge 2 ] || {
    echo "usage: wine.sh win32|win64 PREFIX [PROGRAM [ARG...] | --serve CMD [ARG...]]" >&2
    exit 2
}
arch=$1
prefix=$2
shift 2
case "$arch" in
win32)
    # Debian's wine picks the 32-bit loader when it is there (wine32:i386).
    loader=wine
    [ -x /usr/lib/wine/wine ] || loader=
    ;;
win64)
    # Debian puts the 64-bit loader (package wine64) off the PATH.
    loader=$(command -v wine64 2>/dev/null || echo /usr/lib/wine/wine64)
    [ -x "$loader" ] || loader=
    ;;
*)
    echo "wine.sh: ARCH must be win32 or win64, not $arch" >&2
    exit 2
    ;;
esac
if [ -z "$loader" ] || ! command -v wineserver >/dev/null 2>&1; then
    echo "wine.sh: wine for $arch is not installed (tools/deps.sh installs it)" >&2
    exit 127
fi
WINEPREFIX=$prefix
WINEARCH=$arch
WINEDEBUG=-all
# No Mono, no Gecko, and no menu builder: left on, the prefix's first start writes
# menu and file-type folders into the user's home, outside the build.
WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$(dirname "$prefix")"
    (
        flock 9
        if [ ! -f "$prefix/system.reg" ]; then
            # The lock's descriptor stays out of wine, whose server outlives this.
            "$loader" wineboot -i >/dev/null 2>&1 9>&- || true
            # The prefix is written out when the server ends.
            wineserver -w 9>&-
        fi
    ) 9>"$prefix.lock"
    if [ ! -f "$prefix/system.reg" ]; then
        echo "wine.sh: could not create the wine prefix $prefix" >&2
        exit 1
    fi
fi
[ $# -gt 0 ] || exit 0

# Debian's wine starts its server with no grace time: it ends the moment its last
# program does, and a program that starts just then, as the next of many short
# suites does, dies with "recvmsg: Connection reset by peer". So for a run of many,
# one server stays up throughout. Its own background programs are started here, with
# no descriptor of CMD's, which would otherwise keep CMD's pipes open after it ends.
if [ "$1" = --serve ]; then
    shift
    [ $# -gt 0 ] || {
        echo "wine.sh: --serve needs a command to run" >&2
        exit 2
    }
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w
    wineserver -p </dev/null >/dev/null 2>&1
    trap 'wineserver -k >/dev/null 2>&1 || true; wineserver -w' EXIT
    "$loader" cmd /c exit </dev/null >/dev/null 2>&1
    rc=0
    "$@" || rc=$?
    exit "$rc"
fi

# Windows programs end their lines with CR LF on a text-mode standard output; ctest
# and the discovery of GoogleTest's tests read LF lines. Drop the CRs, keep the
# program's exit status.
exec 4>&1
status=$({ {
    rc=0
    "$loader" "$@" 3>&- 4>&- || rc=$?
    echo "$rc" >&3
} | tr -d '\r' >&4; } 3>&1)
exit "$status"
