#!/bin/sh
# SPDX-License-Identifier: MIT
# The version is set once, by project(VERSION) in CMakeLists.txt (VERSION here).
# Everything else that states it is held to it: the string in the module's source
# and in the built module, sunvale-host --version, the help text, the Octave
# package's NEWS and DESCRIPTION, the names the archives get, and the README.
#
#     tests/check_version.sh ROOT VERSION HOST MODULE
set -eu
[ $# -eq 4 ] || { echo "usage: tests/check_version.sh ROOT VERSION HOST MODULE" >&2; exit 2; }
root=$1
version=$2
host=$3
module=$4
status=0
fail() { echo "check_version: $*" >&2; status=1; }

# What the scripts that name the archives read from CMakeLists.txt.
for script in tools/dist.sh tools/check_dist.sh octave/build.sh; do
    grep -q "sed -n 's/^project(sunvale VERSION" "$root/$script" || fail "$script reads no version"
done
read=$(sed -n 's/^project(sunvale VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ "$read" = "$version" ] || fail "the archives would be named for '$read', not $version"

# The decoder takes the string from sunvale.cpp's shared section.
grep -q "^SV_KEPT static const char sunvaleVersion\[\] = \"sunvale $version\";\$" "$root/module/sunvale.cpp" ||
    fail "module/sunvale.cpp does not carry \"sunvale $version\""
grep -q '^#include "sunvale.cpp"$' "$root/module/sunvale_decode.cpp" ||
    fail "module/sunvale_decode.cpp does not take the release from sunvale.cpp"
grep -qa "sunvale $version" "$module" || fail "$module does not carry \"sunvale $version\""
got=$("$host" --version)
[ "$got" = "sunvale-host (sunvale) $version" ] || fail "sunvale-host --version says '$got'"
grep -q "^%   This is sunvale $version;" "$root/octave/package/inst/sunvale.m" ||
    fail "help sunvale does not name sunvale $version"
for help in sunvale.m sunvale_decode.m; do
    grep -q "(pkg install sunvale-$version.tar.gz builds the module)" \
        "$root/octave/package/inst/$help" || fail "$help points to another package than $version"
done

news=$root/octave/package/NEWS
[ "$(head -n 1 "$news")" = "Summary of important user-visible changes for sunvale $version:" ] ||
    fail "NEWS does not start with the notes of $version"
grep -qx 'Version: @VERSION@' "$root/octave/package/DESCRIPTION.in" ||
    fail "DESCRIPTION.in writes a version of its own"

# Every archive or version the README names is this one.
others=$(grep -oE 'sunvale[- ][0-9]+\.[0-9]+\.[0-9]+|\<v[0-9]+\.[0-9]+\.[0-9]+' "$root/README.md" |
    grep -v -x -e "sunvale-$version" -e "sunvale $version" -e "v$version" | sort -u | tr '\n' ' ')
[ -z "$others" ] || fail "the README names other versions: $others"

[ $status -eq 0 ] && echo "check_version: $version everywhere"
exit $status
