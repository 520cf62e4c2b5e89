#!/bin/sh
# SPDX-License-Identifier: MIT
# sunvale_rows inside Octave (bench/octave_rows.m): builds the modules with
# mkoctfile (octave/build.sh), then times sunvale_rows against the permute-then-call
# pipelines on a 2048x2048x3 photograph-like image; then sunvale_decode's "rows"
# form against decoding, reshaping and permuting (bench/octave_decode_rows.m).
#
#     bench/octave_rows.sh [ROUNDS]        (default 9)
#
# SUNVALE_BENCH_OUT (default /dev/shm) is where the calls write.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
rounds=${1:-9}
case "$rounds" in '' | *[!0-9]*) echo "usage: bench/octave_rows.sh [ROUNDS]" >&2; exit 2 ;; esac
out=${SUNVALE_BENCH_OUT:-/dev/shm}
octave/build.sh build/octave >/dev/null
octave-cli --norc --no-history --path "$root/build/octave" --path "$root/bench" \
    --eval "octave_rows ('$out', $rounds); octave_decode_rows ('$out', $rounds)"
