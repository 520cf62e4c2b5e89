#!/bin/sh
# SPDX-License-Identifier: MIT
# Instructions that the encoder runs per 32 bytes of input on 64-bit ARM, for each
# path and data class, where qemu-user can count but cannot time:
#
#     bench/instruction_count.sh [WORK]
#
# Builds bench/instruction_count.cpp for aarch64 with the flags that matter to the
# code (-O2, as mkoctfile compiles the Octave package), runs it under qemu-aarch64
# with every translated block and every run of one logged, and adds up the
# instructions of the blocks run in the module's own functions, those of internal
# linkage (the path's routine, the kernel, the portable path's steps; the driver,
# the data and the C library are not counted): 16 columns of 4096 rows of each
# class, the data classes of encoder_bench.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
work=${1:-$(mktemp -d)}
mkdir -p "$work"
for tool in aarch64-linux-gnu-g++ qemu-aarch64; do
    command -v "$tool" >/dev/null 2>&1 ||
        { echo "instruction_count: $tool is missing (tools/deps.sh arm64)" >&2; exit 1; }
done
prog=$work/instruction_count
aarch64-linux-gnu-g++ -std=c++17 -O2 -static -Wall -Wextra -Werror -I"$root/module" \
    -I"$root/host" -I"$root/tests/harness" -o "$prog" "$here/instruction_count.cpp" \
    "$root/host/mx.cpp" "$root/host/mex.cpp"

# Blocks: "IN: symbol", then one line per instruction from the block's address
# (0x00401240:, the static program sits below 4 GiB); runs: "Trace ...:
# [flags/PC/...] symbol", PC in 16 digits. Each run adds its block's length, as last
# translated.
count() {
    qemu-aarch64 -d in_asm,exec,nochain -D "$work/log" "$prog" "$1" "$2" >/dev/null
    awk '
        /^IN: / { block = ""; next }
        /^0x[0-9a-f]+:  / { if (block == "") { block = $1; n[block] = 0 } n[block]++; next }
        /^Trace / {
            if (!match($0, /\/[0-9a-f]+\//)) next
            at = "0x" substr($0, RSTART + 9, RLENGTH - 10) ":"
            if ($NF ~ /^_ZL|^_ZN[0-9]+sv(Kernel|Groups)/) runs += n[at]
        }
        END { printf "%.1f", runs * 32 / 65536 }
    ' "$work/log"
}
# Counts, not times: the same on any machine that runs qemu, so the table names the
# compiler and the emulator rather than this machine's CPU.
echo "instructions per 32 bytes, $(aarch64-linux-gnu-g++ --version | head -n 1) -O2," \
    "$(qemu-aarch64 --version | head -n 1)"
printf '%-14s %9s %9s %9s\n' "class" "portable" "neon" "neon/port"
i=0
for name in "random 0-255" "bare 0-63" "image-like" "photo-like" "long runs" "worst case"; do
    p=$(count portable $i)
    n=$(count neon $i)
    printf '%-14s %9s %9s %9s\n' "$name" "$p" "$n" "$(awk -v a="$n" -v b="$p" 'BEGIN { printf "%.2f", a / b }')"
    i=$((i + 1))
done
rm -f "$work/log"
