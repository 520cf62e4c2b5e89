#!/bin/sh
# SPDX-License-Identifier: MIT
# Two versions of the module's source timed in one process on every path
# (bench/against_paths.cpp): A's time over B's.
#
#     bench/against_paths.sh A.cpp B.cpp [ROWS... PATHS...]
#
# Built at -O3, as the Release benches are (OPT=-O2 for mkoctfile's level), in
# $WORK (default build/against). Pin it to one core on a shared machine:
# taskset -c 3 bench/against_paths.sh ...
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
[ $# -ge 2 ] || { echo "usage: bench/against_paths.sh A.cpp B.cpp [ROWS... PATHS...]" >&2; exit 2; }
a=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
b=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
shift 2
work=${WORK:-$root/build/against}
opt=${OPT:--O3}
cxx=${CXX:-g++}
mkdir -p "$work"
flags="-std=c++17 $opt -DNDEBUG -Wall -Wextra -I$root/module -I$root/host -I$here -I$root/tests/harness"
$cxx $flags -DSV_GLUE=A "-DSV_GLUE_SOURCE=\"$a\"" -c -o "$work/a.o" "$here/against_glue.cpp"
$cxx $flags -DSV_GLUE=B "-DSV_GLUE_SOURCE=\"$b\"" -c -o "$work/b.o" "$here/against_glue.cpp"
$cxx $flags -o "$work/against_paths" "$here/against_paths.cpp" "$work/a.o" "$work/b.o" \
    "$root/host/mx.cpp" "$root/host/mex.cpp" -DSVH_BUILDING_MX -DSVH_BUILDING_MEX
exec "$work/against_paths" "$@"
