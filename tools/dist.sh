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
#                                      sunvale.m, the same four of
#                                      sunvale_decode, LICENSE and README.txt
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
for module in sunvale sunvale_decode; do
    set -- "$@" "$root/build/demo/bin/$module.mexa64" "$root/build/win32/bin/$module.mexw32" \
        "$root/build/win64/bin/$module.mexw64"
done
for f in "$@"; do
    [ -f "$f" ] || { echo "dist: $f is missing (make dist builds it)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
top=sunvale-$version
stage=$work/stage/$top
mkdir -p "$stage"
for module in sunvale sunvale_decode; do
    cp "$root/build/demo/bin/$module.mexa64" "$root/build/win32/bin/$module.mexw32" \
       "$root/build/win64/bin/$module.mexw64" "$root/octave/package/inst/$module.m" "$stage/"
done
cp "$root/LICENSE" "$stage/"
# Every heading's underline as long as the heading, the version's length included.
sed "s/@VERSION@/$version/g" "$root/tools/dist/README.txt" |
    awk '/^(=+|-+)$/ && prev != "" { u = substr($0, 1, 1); $0 = prev; gsub(/./, u) } { print; prev = $0 }' \
    > "$stage/README.txt"
chmod 0644 "$stage"/*
chmod 0755 "$stage"/sunvale.mex*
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
    [ -z "$(git -C "$root" status --porcelain 2>/dev/null)" ] ||
        echo "dist: the tree has changes that are not committed: the archives hold them, the tag would not"
fi
