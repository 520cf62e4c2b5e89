#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs every ```octave block of README.md as typed, in order, in one Octave
# session, from the root of a copy of the checkout whose build/octave holds what
# `make octave` puts there (taken from OCTDIR, which octave/build.sh filled). Octave
# runs with a scratch home and scratch package lists and prefix, so that the
# machine's own lists are neither read for an install nor touched; they are
# compared before and after. A block that raises an error fails the run, named by
# its number and its line in README.md.
#
#     octave/check_readme.sh ROOT OCTDIR
set -eu
[ $# -eq 2 ] || { echo "usage: octave/check_readme.sh ROOT OCTDIR" >&2; exit 2; }
root=$(cd "$1" && pwd)
octdir=$(cd "$2" && pwd)
octave=${OCTAVE_CLI:-octave-cli}
command -v "$octave" >/dev/null 2>&1 || {
    echo "check_readme: $octave not found; install octave and liboctave-dev" >&2
    exit 1
}
version=$(sed -n 's/^project(sunvale VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The checkout as it stands, without its builds, and the outputs of `make octave`.
mkdir -p "$scratch/root/build/octave" "$scratch/home" "$scratch/blocks"
tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$scratch/root"
[ -f "$octdir/sunvale-$version.tar.gz" ] && [ -f "$octdir/sunvale.mex" ] ||
    { echo "check_readme: $octdir holds no sunvale.mex and sunvale-$version.tar.gz" >&2; exit 1; }
cp "$octdir"/*.mex "$octdir"/*.m "$octdir/sunvale-$version.tar.gz" "$scratch/root/build/octave/"

# Each block to a file of its own; the list holds its number and the line of its fence.
awk -v dir="$scratch/blocks" '
    /^```octave[[:space:]]*$/ && !on { on = 1; n++; file = dir "/" n ".m"; print n, NR; printf "" > file; next }
    on && /^```/ { on = 0; close(file); next }
    on { print > file }
    END { if (on) { print "check_readme: README.md ends inside a block" > "/dev/stderr"; exit 1 } }
' "$root/README.md" >"$scratch/list"
[ -s "$scratch/list" ] || { echo "check_readme: README.md has no \`\`\`octave block" >&2; exit 1; }

{
    printf "pkg local_list '%s'; pkg global_list '%s';\n" "$scratch/local_packages" "$scratch/global_packages"
    printf "pkg prefix '%s' '%s';\n" "$scratch/packages" "$scratch/packages"
    while read -r n line; do
        printf "printf ('check_readme: block %d (README.md line %d)\\\\n');\n" "$n" "$line"
        printf "try\n  eval (fileread ('%s'));\ncatch err\n" "$scratch/blocks/$n.m"
        printf "  fprintf (stderr, 'check_readme: README.md block %d (line %d) failed: %%s\\\\n', err.message);\n" "$n" "$line"
        printf "  exit (1);\nend\n"
    done <"$scratch/list"
    printf "printf ('check_readme: the %d octave blocks of README.md ran\\\\n');\n" "$(wc -l <"$scratch/list")"
} >"$scratch/driver.m"

# The machine's own lists, as they were before: compared again at the end.
. "$(dirname "$0")/machine_lists.sh"
before=$(machine_lists)
status=0
(cd "$scratch/root" && HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" \
    XDG_DATA_HOME="$scratch/home/.local/share" LC_ALL=C "$octave" --norc --no-history \
    --no-window-system --quiet "$scratch/driver.m" </dev/null) || status=1
after=$(machine_lists)
[ "$after" = "$before" ] || {
    echo "check_readme: the machine's package lists changed:" >&2
    printf 'before:\n%s\nafter:\n%s\n' "$before" "$after" >&2
    status=1
}
exit $status
