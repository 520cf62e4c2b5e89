#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks the release that tools/dist.sh made in DISTDIR:
#
#     tools/check_dist.sh DISTDIR
#
# The zip holds one folder, sunvale-VERSION/, and in it exactly the three builds of
# each module, their help files, LICENSE and README.txt; each module is a shared
# library of its platform's binary format (ELF x86-64, PE32 i386, PE32+ x86-64)
# that carries the version and whose export table names mexFunction alone.
# The modules are 0755, the rest 0644; no shipped file holds the path of the
# checkout (or of its builds), and the Linux modules have no run path. README.txt's
# headings are underlined to their length, and in Octave each help file, beside
# modules Octave cannot load, says to install the package. Then the archive and the
# source package are made once more, from fresh copies in another time zone, and
# once more from a copy of the checkout in another folder, built there from
# scratch: they must come out byte for byte the same. Last, make dist's warning
# names the changes not committed that reach an archive, and only those.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 1 ] || { echo "usage: tools/check_dist.sh DISTDIR" >&2; exit 2; }
dist=$(cd "$1" && pwd)
version=$(sed -n 's/^project(sunvale VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
zip=sunvale-$version-bin.zip
tarball=sunvale-$version.tar.gz
for tool in unzip nm readelf git cmake octave-cli i686-w64-mingw32-objdump x86_64-w64-mingw32-objdump; do
    command -v "$tool" >/dev/null 2>&1 ||
        { echo "check_dist: $tool is missing (tools/deps.sh installs it)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "check_dist: $*" >&2; status=1; }

[ "$(cd "$dist" && LC_ALL=C ls)" = "$(printf '%s\n' "$zip" "$tarball" | LC_ALL=C sort)" ] ||
    fail "$dist holds $(cd "$dist" && ls | tr '\n' ' '), not $zip and $tarball alone"

# What the zip holds, in the order stored: sorted, nothing else, all in one folder.
top=sunvale-$version
want=""
for f in LICENSE README.txt sunvale.m sunvale.mexa64 sunvale.mexw32 sunvale.mexw64 \
         sunvale_decode.m sunvale_decode.mexa64 sunvale_decode.mexw32 sunvale_decode.mexw64 \
         sunvale_rows.m sunvale_rows.mexa64 sunvale_rows.mexw32 sunvale_rows.mexw64; do
    want="$want$top/$f "
done
got=$(unzip -Z1 "$dist/$zip" | tr '\n' ' ')
[ "$got" = "$want" ] || fail "$zip holds [$got], not [$want]"
# One date for every entry: the commit's, not the time of the build.
[ "$(unzip -Z -T "$dist/$zip" | awk 'NF == 8 { print $7 }' | sort -u | wc -l)" -eq 1 ] ||
    fail "the entries of $zip do not all have one date"
# Each entry's mode: the modules executable, the rest not.
unzip -Z "$dist/$zip" | awk -v top="$top/" 'index($NF, top) == 1 {
        name = substr($NF, length(top) + 1)
        want = name ~ /\.mex[a-z0-9]+$/ ? "-rwxr-xr-x" : "-rw-r--r--"
        if ($1 != want) { print name " is " $1 ", not " want; bad = 1 } }
    END { exit bad }' >&2 || fail "$zip has entries of the wrong mode"
mkdir "$work/unzipped"
unzip -q "$dist/$zip" -d "$work/unzipped"
u=$work/unzipped/$top

# No shipped file names the checkout's folder, where the builds were made; the
# source package's files neither. The Linux modules look in no folder of their own.
mkdir "$work/untarred"
tar -xzf "$dist/$tarball" -C "$work/untarred"
real=$(cd "$root" && pwd -P)
for f in "$u"/* $(find "$work/untarred" -type f); do
    if grep -qaF -e "$root" -e "$real" "$f"; then
        fail "${f#"$work"/} holds the path $root"
    fi
done
for m in "$u"/*.mexa64; do
    paths=$(readelf -d "$m" | sed -n 's/.*(R[UN]*PATH).*\[\(.*\)\]$/\1/p')
    [ -z "$paths" ] || fail "${m##*/} has the run path [$paths]"
done
for help in sunvale.m sunvale_decode.m sunvale_rows.m; do
    cmp -s "$u/$help" "$root/octave/package/inst/$help" || fail "$help is not the help file"
done
cmp -s "$u/LICENSE" "$root/LICENSE" || fail "LICENSE is not the project's"
for m in sunvale.mexa64 sunvale.mexw32 sunvale.mexw64 sunvale_decode.mexa64 \
    sunvale_decode.mexw32 sunvale_decode.mexw64 sunvale_rows.mexa64 sunvale_rows.mexw32 \
    sunvale_rows.mexw64; do
    grep -q "$m" "$u/README.txt" || fail "README.txt does not say what $m is for"
    grep -qa "sunvale $version" "$u/$m" || fail "$m does not carry \"sunvale $version\""
done
# Every heading of README.txt is underlined to its length.
awk '/^(=+|-+)$/ && length($0) != length(prev) { print FILENAME ": line " NR " underlines " length(prev) " characters with " length($0); bad = 1 }
     { prev = $0 } END { exit bad }' "$u/README.txt" >&2 || fail "README.txt has underlines of the wrong length"

# Octave, pointed at the unzipped folder, finds no .mex there: sunvale.m,
# sunvale_decode.m and sunvale_rows.m say to install the package instead. With no
# module beside it, each says the module is missing.
mkdir "$work/help-alone"
cp "$u/sunvale.m" "$u/sunvale_decode.m" "$u/sunvale_rows.m" "$work/help-alone/"
for call in "sunvale ('x.rle', uint8 (1))" "sunvale_decode (uint8 (1), 1)" \
            "sunvale_rows ('x.rle', uint8 (1))"; do
    for case in "$u:install the Octave package instead (pkg install sunvale-$version.tar.gz" \
                "$work/help-alone:the compiled module is missing"; do
        folder=${case%%:*}
        want=${case#*:}
        said=$(cd "$work" && HOME="$work" octave-cli --norc --no-history --quiet --eval \
            "addpath ('$folder'); try, $call; disp ('returned'); catch err, disp (err.message); end" 2>&1)
        case "$said" in *"$want"*) ;; *) fail "Octave in ${folder#"$work"/}, $call: $said" ;; esac
    done
done
[ ! -e "$work/x.rle" ] || fail "sunvale.m or sunvale_rows.m wrote a file"

# Little-endian numbers at a byte offset of a file.
u16() { od -An -tu1 -j "$2" -N 2 "$1" | awk '{ print $1 + 256 * $2 }'; }
u32() { od -An -tu1 -j "$2" -N 4 "$1" | awk '{ print $1 + 256 * ($2 + 256 * ($3 + 256 * $4)) }'; }
hex() { od -An -tx1 -j "$2" -N "$3" "$1" | tr -d ' \n'; }

# ELF, 64-bit, little-endian, a shared object (type 3), for x86-64 (machine 62).
# PE: "MZ", then at the offset held at 0x3C "PE\0\0", the machine, the DLL flag
# (0x2000) among the characteristics, and the optional header's magic number.
pe() {
    f=$1; machine=$2; magic=$3
    [ "$(hex "$f" 0 2)" = 4d5a ] || return 1
    pe=$(u32 "$f" 60)
    [ "$(hex "$f" "$pe" 4)" = 50450000 ] || return 1
    [ "$(u16 "$f" $((pe + 4)))" -eq "$machine" ] || return 1
    [ $(($(u16 "$f" $((pe + 22))) & 8192)) -ne 0 ] || return 1
    [ "$(u16 "$f" $((pe + 24)))" -eq "$magic" ]
}
# The export tables: mexFunction alone (and, for the DLLs, only the host's DLLs
# and the C runtime imported, no entry point).
exports() { cmake "$@" -P "$root/cmake/check_exports.cmake" || fail "exports of ${2#-DMODULE=}"; }
for module in sunvale sunvale_decode sunvale_rows; do
    f=$u/$module.mexa64
    [ "$(hex "$f" 0 6)" = 7f454c460201 ] && [ "$(u16 "$f" 16)" -eq 3 ] &&
        [ "$(u16 "$f" 18)" -eq 62 ] || fail "$module.mexa64 is not an ELF x86-64 shared object"
    pe "$u/$module.mexw32" 332 267 || fail "$module.mexw32 is not a PE32 i386 DLL"
    pe "$u/$module.mexw64" 34404 523 || fail "$module.mexw64 is not a PE32+ x86-64 DLL"
    exports -DNM=nm "-DMODULE=$u/$module.mexa64"
    exports -DOBJDUMP=i686-w64-mingw32-objdump "-DMODULE=$u/$module.mexw32"
    exports -DOBJDUMP=x86_64-w64-mingw32-objdump "-DMODULE=$u/$module.mexw64"
done

# Made again, in another time zone, the source package from scratch: the same bytes.
TZ=Pacific/Chatham "$root/octave/build.sh" "$work/octave" "$version" >/dev/null
cmp -s "$work/octave/$tarball" "$dist/$tarball" || fail "the source package comes out different when made again"
TZ=Pacific/Chatham "$root/tools/dist.sh" "$work/again" >/dev/null
cmp -s "$work/again/$zip" "$dist/$zip" || fail "$zip comes out different when made again"

# A copy of the checkout as it stands (its history, and its tracked files as they
# are now) in a folder of another name and length, built there from scratch with
# the same presets: the same archives, byte for byte.
elsewhere=$work/another-folder/sunvale-elsewhere
git clone -q --no-hardlinks "$root" "$elsewhere"
(cd "$root" && git ls-files -z | tar --null -T - -cf -) | tar -xf - -C "$elsewhere"
(
    cd "$elsewhere"
    for build in demo win32 win64; do
        cmake --preset "$build" >/dev/null
        cmake --build --preset "$build" -j 8 --target sunvale sunvale_decode sunvale_rows >/dev/null
    done
    octave/build.sh build/octave >/dev/null
    tools/dist.sh build/dist >/dev/null
) || fail "the copy in another folder did not build"
for f in "$zip" "$tarball"; do
    cmp -s "$elsewhere/build/dist/$f" "$dist/$f" || fail "$f comes out different from a checkout in another folder"
done

# make dist's warning, in that copy with its changes committed: nothing for files
# that reach no archive (an example's output, the README), the changed file named
# for one that does.
git -C "$elsewhere" add -A
git -C "$elsewhere" -c user.name=check_dist -c user.email=check_dist@localhost commit -q --allow-empty -m copy
printf 'x' >"$elsewhere/out.bin"
printf '\n' >>"$elsewhere/README.md"
said=$(cd "$elsewhere" && tools/dist.sh "$work/warn-none")
case "$said" in *"not committed"*) fail "make dist warns of changes that reach no archive: $said" ;; esac
printf '\n' >>"$elsewhere/octave/package/NEWS"
said=$(cd "$elsewhere" && tools/dist.sh "$work/warn-news")
case "$said" in
    *"not committed reach the archives (the tag would not hold them): octave/package/NEWS") ;;
    *) fail "make dist does not name the one change that reaches an archive: $said" ;;
esac

[ $status -eq 0 ] && echo "check_dist: $zip and $tarball checked; made again, and from another folder, the same"
exit $status
