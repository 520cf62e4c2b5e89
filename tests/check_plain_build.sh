#!/bin/sh
# SPDX-License-Identifier: MIT
# A user's first build: `cmake -S . -B build && cmake --build build`, with nothing
# but cmake and a compiler to be found. It must be an optimised build of the module
# and the host, with warnings left as warnings, that says in one line what it left
# out, and the host must call the module it built.
#
#     tests/check_plain_build.sh SOURCE_DIR CXX GENERATOR MAKE_PROGRAM
set -eu
[ $# -eq 4 ] || { echo "usage: tests/check_plain_build.sh SOURCE_DIR CXX GENERATOR MAKE_PROGRAM" >&2; exit 2; }
src=$1
cxx=$2
generator=$3
make_program=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "check_plain_build: $*" >&2; status=1; }

# No system folder is searched, so GoogleTest, Google Benchmark, LZ4 and Octave are
# all missing, as on a machine that has only the compiler. No build type is given.
cmake -S "$src" -B "$scratch/build" -G "$generator" "-DCMAKE_MAKE_PROGRAM=$make_program" \
    "-DCMAKE_CXX_COMPILER=$cxx" -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF \
    -DCMAKE_FIND_USE_SYSTEM_ENVIRONMENT_PATH=OFF >"$scratch/configure.log" 2>&1 || {
    cat "$scratch/configure.log" >&2
    fail "the configure failed"
    exit 1
}
said=$(grep '^-- sunvale: left out ' "$scratch/configure.log" || true)
[ "$(printf '%s\n' "$said" | grep -c .)" -eq 1 ] || fail "not one line of what was left out: $said"
for part in "tests (GoogleTest not found)" "benchmarks (Google Benchmark or LZ4 not found)" \
            "the Octave module and its suites (mkoctfile or octave-cli not found)" "fuzzers"; do
    case "$said" in *"$part"*) ;; *) fail "the line does not say: $part" ;; esac
done
grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$scratch/build/CMakeCache.txt" ||
    fail "the build type is $(grep '^CMAKE_BUILD_TYPE:' "$scratch/build/CMakeCache.txt")"

cmake --build "$scratch/build" -j 2 >"$scratch/build.log" 2>&1 || {
    tail -n 30 "$scratch/build.log" >&2
    fail "the build failed"
    exit 1
}
grep -rl -e '-Werror' "$scratch/build" --include=flags.make --include=build.ninja >/dev/null 2>&1 &&
    fail "warnings are errors in a user's build"
grep -rq -e '-O3\|-O2' "$scratch/build" --include=flags.make --include=build.ninja ||
    fail "the build is not optimised"
bin=$scratch/build/bin
ls "$bin" | grep -qx 'sunvale\.mex[a-z0-9]*' || fail "no module in $bin"
"$bin/sunvale-host" "$scratch/out.bin" --uint8 2x2 01020140 || fail "the host's call failed"
[ "$(od -An -tx1 "$scratch/out.bin" | tr -d ' \n')" = 010201c140 ] || fail "the call wrote the wrong bytes"
[ $status -eq 0 ] && echo "check_plain_build: Release, module and host built and called; $said"
exit $status
