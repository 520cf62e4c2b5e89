#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes the release from what the builds left, into OUTDIR:
#
#     tools/dist.sh OUTDIR
#
#   OUTDIR/sunvale-VERSION.tar.gz      the Octave source package (build/octave)
#   OUTDIR/sunvale-VERSION-bin.zip     in one folder sunvale-VERSION/:
#                                      sunvale.mexa64 (build/demo/bin, Release),
#                                      sunvale.mexw32 (build/win32/bin),
#                                      sunvale.mexw64 (build/win64/bin),
#                                      sunvale.m, the same four of each of
#                                      sunvale_decode and sunvale_rows, LICENSE and README.txt
#                                      (the modules 0755, the rest 0644)
#
# The three builds must be optimised ones (Release or RelWithDebInfo): the win32
# and win64 presets are, and their suites run on what ships.
#
# The same commit makes the same archive: every entry has the commit's time
# (SOURCE_DATE_EPOCH when set), the same mode, and the names go in sorted order.
# It ends by saying how to tag the commit as the release; it tags nothing itself.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 1 ] || { echo "usage: tools/dist.sh OUTDIR" >&2; exit 2; }
out=$1
version=$(sed -n 's/^project(sunvale VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "dist: no version found in CMakeLists.txt" >&2; exit 1; }
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || true)}
[ -n "$epoch" ] || { echo "dist: no commit to date the archive by; set SOURCE_DATE_EPOCH" >&2; exit 1; }

tarball=$root/build/octave/sunvale-$version.tar.gz
set -- "$tarball"
for module in sunvale sunvale_decode sunvale_rows; do
    set -- "$@" "$root/build/demo/bin/$module.mexa64" "$root/build/win32/bin/$module.mexw32" \
        "$root/build/win64/bin/$module.mexw64"
done
for f in "$@"; do
    [ -f "$f" ] || { echo "dist: $f is missing (make dist builds it)" >&2; exit 1; }
done
# The modules ship as those builds made them, so each must be an optimised one (the
# suites of win32 and win64 run on these very builds).
for build in demo win32 win64; do
    type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$root/build/$build/CMakeCache.txt" 2>/dev/null || true)
    case "$type" in
        Release | RelWithDebInfo) ;;
        *) echo "dist: build/$build is a '$type' build, not Release (cmake --preset $build makes it one)" >&2
           exit 1 ;;
    esac
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
top=sunvale-$version
stage=$work/stage/$top
mkdir -p "$stage"
for module in sunvale sunvale_decode sunvale_rows; do
    cp "$root/build/demo/bin/$module.mexa64" "$root/build/win32/bin/$module.mexw32" \
       "$root/build/win64/bin/$module.mexw64" "$root/octave/package/inst/$module.m" "$stage/"
done
cp "$root/LICENSE" "$stage/"
# Every heading's underline as long as the heading, the version's length included.
sed "s/@VERSION@/$version/g" "$root/tools/dist/README.txt" |
    awk '/^(=+|-+)$/ && prev != "" { u = substr($0, 1, 1); $0 = prev; gsub(/./, u) } { print; prev = $0 }' \
    > "$stage/README.txt"
chmod 0644 "$stage"/*
chmod 0755 "$stage"/*.mex*
# zip stores local time: the time zone is fixed too.
TZ=UTC0 touch -d "@$epoch" "$stage"/*
zip=sunvale-$version-bin.zip
(cd "$work/stage" && LC_ALL=C ls "$top"/* | LC_ALL=C sort | TZ=UTC0 zip -X -D -q -9 "$work/$zip" -@)

mkdir -p "$out"
cp "$tarball" "$work/sunvale-$version.tar.gz"
mv "$work/$zip" "$work/sunvale-$version.tar.gz" "$out/"
echo "dist: $out/sunvale-$version.tar.gz $out/$zip"
commit=$(git -C "$root" rev-parse --verify -q HEAD 2>/dev/null || true)
if [ -n "$commit" ]; then
    echo "dist: to tag this commit as the release: git tag -a v$version -m 'sunvale $version' $commit"
    # Only what the archives are made from: the modules' sources and build files,
    # the package, the help files, LICENSE and README.txt. Anything else (out.bin
    # from an example, a note) reaches no archive.
    changed=$(git -C "$root" status --porcelain -- module host/mex.h cmake CMakeLists.txt \
        CMakePresets.json octave/build.sh octave/package LICENSE tools/dist tools/dist.sh \
        2>/dev/null | cut -c4- | tr '\n' ' ')
    changed=${changed% }
    [ -z "$changed" ] ||
        echo "dist: changes not committed reach the archives (the tag would not hold them): $changed"
fi
