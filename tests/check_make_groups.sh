#!/bin/sh
# SPDX-License-Identifier: MIT
# Each make target installs the package groups of what it builds and runs, and no
# more: read from what make would run (make -n), target by target. And the fuzz
# group finds clang's fuzzer runtime where clang++ itself says its runtime is.
#
#     tests/check_make_groups.sh ROOT
set -eu
[ $# -eq 1 ] || { echo "usage: tests/check_make_groups.sh ROOT" >&2; exit 2; }
root=$1
status=0
# TARGET: the groups its recipe and its prerequisites' may install.
for want in "all:core" "demo:core" "octave:core octave" "fuzz-check:core fuzz" \
            "format-check:format" "win32-test:core win32" "win64-test:core win64" \
            "arm64-test:core arm64" "big-endian-test:core big-endian" "bench-arm64:core arm64" \
            "check:core test octave bench win32 win64 arm64 big-endian fuzz dist format"; do
    target=${want%%:*}
    allowed=" ${want#*:} "
    groups=$(make -n -s -C "$root" "$target" 2>/dev/null | sed -n 's|^tools/deps\.sh\( .*\)*$|\1 .|p')
    [ -n "$groups" ] || { echo "check_make_groups: make $target installs nothing" >&2; status=1; }
    for g in $groups; do
        case "$g" in
            .) ;;
            *) case "$allowed" in *" $g "*) continue ;; esac
               echo "check_make_groups: make $target installs the group $g" >&2; status=1 ;;
        esac
    done
    # tools/deps.sh with no group installs every one.
    make -n -s -C "$root" "$target" 2>/dev/null | grep -qx 'tools/deps\.sh' &&
        { echo "check_make_groups: make $target installs every group" >&2; status=1; }
done
# A clang++ whose runtime folder is a scratch one: the fuzzer runtime is found
# there, in either layout, and is missing when it is not.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin" "$scratch/rt"
printf '#!/bin/sh\n[ "$1" = -print-runtime-dir ] && echo %s/rt\n' "$scratch" >"$scratch/bin/clang++"
chmod +x "$scratch/bin/clang++"
fuzzdeps() { PATH="$scratch/bin:$PATH" sh "$root/tools/deps.sh" --check fuzz 2>"$scratch/err"; }
fuzzdeps && { echo "check_make_groups: no fuzzer runtime, yet none missing" >&2; status=1; }
grep -q 'libclang-rt-dev' "$scratch/err" ||
    { echo "check_make_groups: a missing fuzzer runtime is not named: $(cat "$scratch/err")" >&2; status=1; }
for name in "libclang_rt.fuzzer-$(uname -m).a" libclang_rt.fuzzer.a; do
    : >"$scratch/rt/$name"
    fuzzdeps || { echo "check_make_groups: $name is not found: $(cat "$scratch/err")" >&2; status=1; }
    rm "$scratch/rt/$name"
done
[ $status -eq 0 ] && echo "check_make_groups: each target installs its own groups; the fuzzer runtime found from clang++"
exit $status
