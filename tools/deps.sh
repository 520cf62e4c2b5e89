#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what the build and the suites need, from Debian's packages.
# As root it runs apt-get for whatever is missing; otherwise it names the
# missing packages and fails, so that no suite can silently skip.
#
# Each line of tools/packages.txt is: PACKAGE CHECK, where CHECK is a command
# or a file that shows the package is there.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
missing=""
needs_i386=""
while read -r pkg check; do
    case "$pkg" in ''|'#'*) continue ;; esac
    case "$check" in
        /*) [ -e "$check" ] && continue ;;
        *) command -v "$check" >/dev/null 2>&1 && continue ;;
    esac
    missing="$missing $pkg"
    case "$pkg" in *:i386) needs_i386=1 ;; esac
done < "$here/packages.txt"

[ -z "$missing" ] && exit 0

if [ "$(id -u)" != 0 ]; then
    echo "deps: missing packages:$missing" >&2
    echo "deps: install them (apt-get install$missing) or run make check as root" >&2
    exit 1
fi
echo "deps: installing$missing"
if [ -n "$needs_i386" ]; then
    dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# shellcheck disable=SC2086
apt-get install -y -q --no-install-recommends $missing
