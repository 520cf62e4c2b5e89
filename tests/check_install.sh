#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs a built tree into a scratch prefix, moves the prefix elsewhere, and uses
# the moved install as a user would: the host from another folder, with the module
# it finds itself; each run path relative to its own file; and find_package(sunvale)
# from another project finding the moved module and host.
#
#     tests/check_install.sh BUILD_DIR VERSION MODULE_SUFFIX
set -eu
[ $# -eq 3 ] || { echo "usage: tests/check_install.sh BUILD_DIR VERSION MODULE_SUFFIX" >&2; exit 2; }
build=$1
version=$2
suffix=$3
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "check_install: $*" >&2; status=1; }

cmake --install "$build" --prefix "$scratch/first" >/dev/null
mv "$scratch/first" "$scratch/moved"
p=$scratch/moved
for f in bin/sunvale-host lib/libmx.so lib/libmex.so "lib/sunvale/sunvale$suffix" \
         lib/sunvale/sunvale.m "lib/sunvale/sunvale_decode$suffix" lib/sunvale/sunvale_decode.m \
         "lib/sunvale/sunvale_rows$suffix" lib/sunvale/sunvale_rows.m \
         lib/cmake/sunvale/sunvaleConfig.cmake; do
    [ -f "$p/$f" ] || fail "the install has no $f"
done
[ $status -eq 0 ] || exit 1

# Every run path starts from the file's own folder; none names a folder outright.
# The modules have none: the host that loads them has its libraries loaded.
for f in "$p/bin/sunvale-host" "$p"/lib/*.so "$p/lib/sunvale/sunvale$suffix" \
         "$p/lib/sunvale/sunvale_decode$suffix" "$p/lib/sunvale/sunvale_rows$suffix"; do
    paths=$(readelf -d "$f" | sed -n 's/.*(R[UN]*PATH).*\[\(.*\)\]$/\1/p')
    case "$f" in */lib/sunvale/*) [ -z "$paths" ] || fail "${f#"$p"/} has the run path $paths"; continue ;; esac
    case "$paths" in
        '$ORIGIN'*) ;;
        '') [ "$f" = "$p/lib/libmx.so" ] || fail "${f#"$p"/} has no run path" ;;
        *) fail "${f#"$p"/} has the run path $paths" ;;
    esac
    case "$paths" in *:*) fail "${f#"$p"/} has more than one run path: $paths" ;; esac
done

# The moved host, from another folder, with no library path given: it finds its
# libraries and the module by itself.
mkdir "$scratch/elsewhere"
cd "$scratch/elsewhere"
got=$(env -u LD_LIBRARY_PATH "$p/bin/sunvale-host" --version)
[ "$got" = "sunvale-host (sunvale) $version" ] || fail "--version says '$got'"
printf 'HDR1' >out.bin
env -u LD_LIBRARY_PATH "$p/bin/sunvale-host" out.bin --uint8 2x2 01020140 ||
    fail "the moved host's call failed"
[ "$(od -An -tx1 out.bin | tr -d ' \n')" = 48445231010201c140 ] ||
    fail "the moved host wrote $(od -An -tx1 out.bin)"

# Another project finds the moved install, the version, the module and the host.
cmake -S "$here/consumer" -B "$scratch/consumer" "-DCMAKE_PREFIX_PATH=$p" >/dev/null ||
    fail "find_package(sunvale) failed in another project"
want="version $version
module_dir $p/lib/sunvale
module $p/lib/sunvale/sunvale$suffix
host $p/bin/sunvale-host
target_module $p/lib/sunvale/sunvale$suffix
target_host $p/bin/sunvale-host"
got=$(grep -v '^modules ' "$scratch/consumer/found.txt" 2>/dev/null || true)
[ "$got" = "$want" ] || fail "find_package(sunvale) found:
$got
not:
$want"
# Every module the install has, this one among them.
modules=$(sed -n 's/^modules //p' "$scratch/consumer/found.txt" 2>/dev/null | tr ';' ' ')
case " $modules " in *" $p/lib/sunvale/sunvale$suffix "*) ;; *) fail "sunvale_MODULES is '$modules'" ;; esac
for m in $modules; do
    [ -f "$m" ] || fail "sunvale_MODULES names $m, which is not there"
done
[ $status -eq 0 ] && echo "check_install: installed, moved, called and found by find_package"
exit $status
