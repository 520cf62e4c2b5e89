#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what the build and the suites need, from Debian's packages:
#
#     tools/deps.sh [--check] [GROUP...]
#
# installs the packages of the named groups of tools/packages.txt, or of every
# group when none is named. As root it runs apt-get for whatever is missing;
# otherwise, or with --check, it names the missing packages and fails, so that no
# suite can silently skip.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
list="$here/packages.txt"
install=1
if [ "${1:-}" = --check ]; then
    install=
    shift
fi
for want in "$@"; do
    grep -qx "\[$want\]" "$list" || { echo "deps: no group [$want] in $list" >&2; exit 2; }
done
# clang's runtime library NAME, in the folder the installed clang++ names: one
# file per target there in newer layouts, one per architecture in older ones.
has_clang_runtime() {
    dir=$(clang++ -print-runtime-dir 2>/dev/null) || return 1
    [ -n "$dir" ] || return 1
    for f in "$dir/libclang_rt.$1.a" "$dir/libclang_rt.$1-$(uname -m).a"; do
        [ -e "$f" ] && return 0
    done
    return 1
}

missing=""
needs_i386=""
group=""
while read -r pkg check; do
    case "$pkg" in
        ''|'#'*) continue ;;
        '['*']') group=${pkg#[}; group=${group%]}; continue ;;
    esac
    if [ $# -gt 0 ]; then
        case " $* " in *" $group "*) ;; *) continue ;; esac
    fi
    case "$check" in
        /*) [ -e "$check" ] && continue ;;
        clang-runtime:*) has_clang_runtime "${check#clang-runtime:}" && continue ;;
        *) command -v "$check" >/dev/null 2>&1 && continue ;;
    esac
    missing="$missing $pkg"
    case "$pkg" in *:i386) needs_i386=1 ;; esac
done < "$list"

[ -z "$missing" ] && exit 0

if [ -z "$install" ] || [ "$(id -u)" != 0 ]; then
    echo "deps: missing packages:$missing" >&2
    echo "deps: install them (apt-get install$missing) or run this as root" >&2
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
