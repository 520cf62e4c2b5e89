#!/bin/sh
# SPDX-License-Identifier: MIT
# The end-to-end bench inside Octave (make bench-octave): builds the module and the
# floor tools (bench/octave_floor.cpp, bench/octave_decode_floor.cpp) with mkoctfile
# and the data files, then runs bench/octave_e2e.m and bench/octave_call.m (one
# small call against a build forced to SSE2), then bench/octave_decode_e2e.m
# (sunvale_decode against fread, and against the floor of creating and filling
# its output).
#
#     bench/octave_e2e.sh [--against OLD.cpp] [ROWS...]     (rows default: 4096 512 16)
#
# --against builds OLD.cpp, another version of the module's source, as sunvale_old
# and times it in the same passes, for old against new in one process.
# SUNVALE_BENCH_OUT (default /dev/shm) is where the calls write.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
against=""
if [ "${1:-}" = "--against" ]; then
    [ $# -ge 2 ] || { echo "usage: bench/octave_e2e.sh [--against OLD.cpp] [ROWS...]" >&2; exit 2; }
    against=$2
    shift 2
fi
rows=${*:-4096 512 16}
out=${SUNVALE_BENCH_OUT:-/dev/shm}

octave/build.sh build/octave >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release --target bench_data >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/release/bin/bench_data "$work" >/dev/null
# At -O3, as the bundled host's bench is built: mkoctfile's -O2 leaves the read
# loop unvectorised, a slower floor than the machine's.
(cd "$work" && CXXFLAGS="$(${MKOCTFILE:-mkoctfile} -p CXXFLAGS) -O3" \
    ${MKOCTFILE:-mkoctfile} --mex -o sunvale_floor.mex "$root/bench/octave_floor.cpp" >/dev/null &&
    CXXFLAGS="$(${MKOCTFILE:-mkoctfile} -p CXXFLAGS) -O3" \
    ${MKOCTFILE:-mkoctfile} --mex -o sunvale_decode_floor.mex "$root/bench/octave_decode_floor.cpp" >/dev/null)
# The same source forced to the SSE2 path, which never asks the CPU, for the small call.
cp module/sunvale.cpp "$work/sunvale_sse2.cpp"
(cd "$work" && ${MKOCTFILE:-mkoctfile} --mex -DSUNVALE_ENCODER_SSE2 -o sunvale_sse2.mex sunvale_sse2.cpp >/dev/null)
other=""
if [ -n "$against" ]; then
    cp "$against" "$work/sunvale_old.cpp"
    (cd "$work" && ${MKOCTFILE:-mkoctfile} --mex -o sunvale_old.mex sunvale_old.cpp >/dev/null)
    other=sunvale_old
fi
octave-cli --norc --no-history --path "$root/build/octave" --path "$work" --path "$root/bench" \
    --eval "octave_e2e ('$work', '$out', [$rows], 7, '$other'); octave_call ('$out', 'sunvale_sse2'); octave_decode_e2e ('$work', '$out', 7)"
