#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the module against the installed Octave's headers and makes the Octave
# package of it:
#
#     octave/build.sh OUTDIR [VERSION]
#
#   OUTDIR/sunvale.mex               the module, with its help text sunvale.m beside it
#   OUTDIR/sunvale_decode.mex        the decoder, with sunvale_decode.m likewise
#   OUTDIR/sunvale-VERSION.tar.gz    the package, for `pkg install`
#
# VERSION defaults to the project's version in CMakeLists.txt. Warnings are errors
# here unless SUNVALE_WERROR=OFF (as a user's plain CMake build passes); the
# package's src/Makefile never makes them so, so that a newer compiler on a user's
# machine cannot stop an install.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
[ $# -ge 1 ] || { echo "usage: octave/build.sh OUTDIR [VERSION]" >&2; exit 2; }
out=$1
version=${2:-$(sed -n 's/^project(sunvale VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")}
case "$version" in
    [0-9]*) ;;
    *) echo "octave/build.sh: no version found in CMakeLists.txt" >&2; exit 1 ;;
esac
mkoctfile=${MKOCTFILE:-mkoctfile}
command -v "$mkoctfile" >/dev/null 2>&1 || {
    echo "octave/build.sh: mkoctfile not found; install octave and liboctave-dev" >&2
    exit 1
}

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The modules, built from their sources as they are, beside their help texts.
werror=-Werror
[ "${SUNVALE_WERROR:-ON}" != OFF ] || werror=
for module in sunvale sunvale_decode sunvale_rows; do
    # shellcheck disable=SC2086
    "$mkoctfile" --mex -Wall -Wextra $werror -o "$work/$module.mex" "$root/module/$module.cpp"
    mv "$work/$module.mex" "$out/$module.mex"
    cp "$here/package/inst/$module.m" "$out/$module.m"
done

# The package: DESCRIPTION, COPYING, NEWS, the help text (which carries the
# suite) under inst/, and the source
# with the Makefile that builds it under src/. Its date is that of the last
# commit, so that the same checkout makes the same tarball.
date=$(git -C "$root" log -1 --format=%cs 2>/dev/null || true)
[ -n "$date" ] || date=$(date -u +%Y-%m-%d)
pkg="$work/sunvale-$version"
mkdir -p "$pkg/src" "$pkg/inst"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$date/" "$here/package/DESCRIPTION.in" \
    > "$pkg/DESCRIPTION"
cp "$here/package/COPYING" "$pkg/COPYING"
cp "$here/package/NEWS" "$pkg/NEWS"
cp "$here/package/src/Makefile" "$pkg/src/Makefile"
for module in sunvale sunvale_decode sunvale_rows; do
    cp "$here/package/inst/$module.m" "$pkg/inst/$module.m"
    cp "$root/module/$module.cpp" "$pkg/src/$module.cpp"
done
tar -C "$work" --sort=name --mtime="$date 00:00Z" --owner=0 --group=0 --numeric-owner \
    -cf - "sunvale-$version" | gzip -n > "$work/package.tar.gz"
mv "$work/package.tar.gz" "$out/sunvale-$version.tar.gz"
echo "octave: $out/sunvale.mex $out/sunvale_decode.mex $out/sunvale_rows.mex $out/sunvale-$version.tar.gz"
# What to do with it, from where the build was started: the tarball's path from there.
tarball=$out/sunvale-$version.tar.gz
case "$tarball" in "$PWD"/*) tarball=${tarball#"$PWD"/} ;; esac
echo "octave: to install the package, in Octave from this folder:"
echo "          pkg install $tarball"
echo "          pkg load sunvale"
echo "        (or, to use the modules without installing: addpath ${out#"$PWD"/})"
