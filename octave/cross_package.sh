#!/bin/sh
# SPDX-License-Identifier: MIT
# The Octave package built for another processor the way `pkg install` builds it
# there, and run:
#
#     octave/cross_package.sh TRIPLET BINDIR WORK
#
# TRIPLET names Debian's cross compiler (aarch64-linux-gnu); BINDIR is the cross
# build's bin folder, with its sunvale-host and the module that CMake built; WORK is
# a scratch folder, emptied first. The package is made by octave/build.sh and
# unpacked, and its src/Makefile run with this machine's mkoctfile, which passes
# the compiler every flag that the target's would (CXX, the one thing changed,
# names the cross compiler). The module must take the NEON path (below). Then the
# bundled host of the cross build, under qemu-user, calls the package's module and
# CMake's on the same arrays: the files must be the same.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 3 ] || { echo "usage: octave/cross_package.sh TRIPLET BINDIR WORK" >&2; exit 2; }
triplet=$1
bin=$(cd "$2" && pwd)
work=$3
case "$triplet" in
aarch64-linux-gnu) qemu=qemu-aarch64 ;;
*) echo "cross_package: no qemu-user known for $triplet" >&2; exit 2 ;;
esac
for tool in mkoctfile "$triplet-g++" "$qemu"; do
    command -v "$tool" >/dev/null 2>&1 ||
        { echo "cross_package: $tool is missing (tools/deps.sh installs it)" >&2; exit 1; }
done
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

sh "$here/build.sh" "$work/native" >/dev/null
tar -C "$work" -xzf "$work"/native/sunvale-*.tar.gz
src=$(echo "$work"/sunvale-*/src)
# The cross linker passes over mkoctfile's x86-64 library folder, and says so.
CXX=$triplet-g++ make -s -C "$src" MKOCTFILE=mkoctfile 2>"$work/make.log" || {
    cat "$work/make.log" >&2
    echo "cross_package: the package's build failed" >&2
    exit 1
}
mex=$src/../inst/sunvale.mex
file_says=$("$triplet-objdump" -f "$mex")
case "$file_says" in
*elf64-littleaarch64*) ;;
*) echo "cross_package: $mex is not an $triplet module: $file_says" >&2; exit 1 ;;
esac

# Octave's process gives its modules the mex calls, so the package's module names
# no library for them: the host's libmex goes in first.
run() {
    "$qemu" -L "/usr/$triplet" -E "LD_PRELOAD=$bin/libmex.so" "$bin/sunvale-host" "$@"
}

# The NEON path is the package's: its table lookups (tbl) are in the module, and
# they run in a call on 40000 bytes, as qemu's log of the code it translates shows,
# and not in a call on an empty array, which codes nothing.
lookups=$("$triplet-objdump" -d "$mex" | grep -c '	tbl	v' || true)
[ "$lookups" -gt 0 ] || {
    echo "cross_package: no NEON table lookup in $mex: it has no NEON path" >&2
    exit 1
}
ran_lookups() {
    rm -f "$work/asm.log"
    "$qemu" -L "/usr/$triplet" -d in_asm -D "$work/asm.log" -E "LD_PRELOAD=$bin/libmex.so" \
        "$bin/sunvale-host" --module "$mex" --char "$work/probe.out" "$@"
    grep -c ' tbl  *v' "$work/asm.log" || true
}
head -c 40000 "$src/sunvale.cpp" >"$work/text"
empty=$(ran_lookups --uint8 0x0 "")
full=$(ran_lookups --uint8 1000x40 "@$work/text")
if [ "$empty" -ne 0 ] || [ "$full" -eq 0 ]; then
    echo "cross_package: table lookups run: $empty on an empty array, $full on 40000 bytes" >&2
    exit 1
fi
echo "cross_package: $lookups table lookups in the package's module; $full of them run on 40000 bytes"
# Text, long runs, lone high bytes: the module's own source, and runs of every
# length to 130 of bytes below and above 0x3F.
awk 'BEGIN { for (n = 1; n <= 130; n++) for (k = 0; k < n; k++) printf "%02x", (n % 2 ? 7 : 200) }' \
    >"$work/runs.hex"
runs=$(cat "$work/runs.hex")
status=0
for case in text runs; do
    if [ "$case" = text ]; then
        set -- --uint8 1000x40 "@$work/text"
    else
        set -- --uint8 "$(( ${#runs} / 2 ))x1" "$runs"
    fi
    run --module "$mex" --char "$work/$case.package" "$@"
    run --module "$bin/sunvale.mexa64" --char "$work/$case.cmake" "$@"
    if cmp -s "$work/$case.package" "$work/$case.cmake"; then
        echo "cross_package: $case: the package's module codes as CMake's"
    else
        echo "cross_package: $case: the package's module and CMake's code differently" >&2
        status=1
    fi
done
exit "$status"
