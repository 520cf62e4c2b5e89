#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs every fuzz target at once, each for SECONDS (default 120), from its committed
# seeds plus whatever earlier runs found (kept under build/fuzz/corpus). Fails on any
# finding: a crash, a checker's report, a leak, a broken invariant or a hang.
#
#     fuzz/run.sh [SECONDS]        (build first: cmake --preset fuzz && cmake --build --preset fuzz)
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-120}
case "$seconds" in '' | *[!0-9]*) echo "usage: fuzz/run.sh [SECONDS]" >&2; exit 2 ;; esac
bin=build/fuzz/bin
targets="encoder encoder_diff rows call decode decode_roundtrip decode_rows decode_portable
decode_roundtrip_portable decode_rows_portable"
# The decoder forced to its narrower paths: portable everywhere, sse2 and ssse3 on x86.
case "$(uname -m)" in
x86_64 | amd64 | i?86)
    targets="$targets decode_sse2 decode_roundtrip_sse2 decode_rows_sse2 decode_ssse3"
    targets="$targets decode_roundtrip_ssse3 decode_rows_ssse3"
    ;;
esac

pids=""
for t in $targets; do
    [ -x "$bin/${t}_fuzz" ] || { echo "fuzz: $bin/${t}_fuzz is not built" >&2; exit 1; }
    # A forced build starts from the seeds of the target it is forced from.
    case "$t" in *_portable | *_sse2 | *_ssse3) seeds=${t%_*} ;; *) seeds=$t ;; esac
    mkdir -p "build/fuzz/corpus/$t" "build/fuzz/findings/$t"
    rm -f "build/fuzz/findings/$t/"*
    "$bin/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="build/fuzz/findings/$t/" \
        "build/fuzz/corpus/$t" "fuzz/corpus/$seeds" >"build/fuzz/$t.log" 2>&1 &
    pids="$pids $!"
done

status=0
set -- $pids
for t in $targets; do
    pid=$1
    shift
    if wait "$pid"; then rc=0; else rc=$?; fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build/fuzz/$t.log")
    if [ "$rc" -ne 0 ] || [ -n "$(ls "build/fuzz/findings/$t")" ]; then
        echo "fuzz: ${t}_fuzz FOUND A PROBLEM (exit $rc); input kept in build/fuzz/findings/$t" >&2
        grep -v '^#[0-9]' "build/fuzz/$t.log" | tail -40 >&2
        status=1
    else
        echo "fuzz: ${t}_fuzz ran ${seconds} s, ${runs:-?} inputs, nothing found"
    fi
done
exit $status
