#!/bin/sh
# SPDX-License-Identifier: MIT
# The error texts are written out by hand in three places: each module, its help
# file and the README. Each of the two documents must list exactly the texts the
# module raises, in the order its checks run. And each help file must read as
# help in every host of the interface, not only in Octave: % comments, and no
# Octave-only syntax in its code.
#
#     tests/check_docs.sh [ROOT]
set -eu
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
readme=$root/README.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "check_docs: $*" >&2; status=1; }

# check NAME ORDER SECTION FUNCTION
#   ORDER    calls: the texts in the order of the calls that raise them (sunvale);
#            defines: in the order they are defined, which is that of the checks,
#            for a module whose texts are raised through helpers (sunvale_decode);
#            expand: in the order mexFunction reaches them, through the calls of
#            its own functions and of sunvale.cpp's, which it includes whole
#            (sunvale_rows)
#   SECTION  the README section whose table lists them
#   FUNCTION the help file's first line
check() {
    name=$1 order=$2 section=$3 function=$4
    module=$work/$name.cpp
    help=$root/octave/package/inst/$name.m
    # A module that takes sunvale.cpp's shared section (where the texts of the
    # argument counts are) is read with that section in front, where it includes it.
    if [ "$order" = expand ]; then
        cat "$root/module/sunvale.cpp" "$root/module/$name.cpp" > "$module"
    elif grep -q '^#include "sunvale.cpp"$' "$root/module/$name.cpp"; then
        sed -n '1,/^#endif \/\* shared \*\//p' "$root/module/sunvale.cpp" > "$module"
        cat "$root/module/$name.cpp" >> "$module"
    else
        cp "$root/module/$name.cpp" "$module"
    fi
    sed -n 's/^#define \(SV_ERR_[A-Z0-9_]*\) "\(.*\)"$/\1 \2/p' "$module" > "$work/defines"
    if [ "$order" = calls ]; then
        grep -o 'mexErrMsgTxt(SV_ERR_[A-Z0-9_]*)' "$module" | sed 's/^mexErrMsgTxt(\(.*\))$/\1/' |
            awk '!seen[$0]++' > "$work/order"
    elif [ "$order" = expand ]; then
        # Each function's body (from the { at the start of a line to the } that
        # closes it) as the texts it raises and the functions it calls, in order;
        # then mexFunction's, each call replaced by what that function reaches.
        # Comments are left out. The module's mexFunction is the last one.
        awk '
            function walk(f, depth,   n, k, e) {
                if (depth > 20)
                    return
                n = count[f]
                for (k = 1; k <= n; k++) {
                    e = event[f, k]
                    if (e ~ /^SV_ERR_/) {
                        if (!(e in seen)) { seen[e] = 1; print e }
                    } else if (e in count)
                        walk(e, depth + 1)
                }
            }
            { sub(/\/\/.*$/, ""); gsub(/\/\*([^*]|\*+[^*\/])*\*+\//, "") }
            /\/\*/ { sub(/\/\*.*$/, ""); incomment = 1 }
            incomment && /\*\// { sub(/^.*\*\//, ""); incomment = 0 }
            incomment { next }
            /^[A-Za-z_].*[a-z][A-Za-z0-9]*\(/ && !body {
                line = $0
                sub(/\(.*$/, "", line)
                sub(/^.*[^A-Za-z0-9_]/, "", line)
                candidate = line
            }
            /^\{/ && !body { body = 1; fn = candidate; if (fn in count) count[fn] = 0; next }
            /^\}/ && body { body = 0; next }
            body {
                rest = $0
                while (match(rest, /mexErrMsgTxt\(SV_ERR_[A-Z0-9_]*\)|[a-z][A-Za-z0-9]*\(/)) {
                    e = substr(rest, RSTART, RLENGTH)
                    if (e ~ /^mexErrMsgTxt\(SV_ERR_/) {
                        sub(/^mexErrMsgTxt\(/, "", e)
                        sub(/\)$/, "", e)
                    } else
                        sub(/\($/, "", e)
                    event[fn, ++count[fn]] = e
                    rest = substr(rest, RSTART + RLENGTH)
                }
            }
            END { walk("mexFunction", 0) }' "$module" > "$work/order"
    else
        sed 's/ .*//' "$work/defines" > "$work/order"
        # Each defined text is raised somewhere, not only defined.
        while read -r define; do
            [ "$(grep -c "[^A-Z_]$define[^A-Z0-9_]" "$module")" -ge 2 ] ||
                fail "$name defines $define and never raises it"
        done < "$work/order"
    fi
    awk 'NR == FNR { name = $1; sub(/^[^ ]* /, ""); text[name] = $0; next }
         { if ($0 in text) print text[$0]; else print "undefined " $0 }' \
        "$work/defines" "$work/order" | sed 's/\\"/"/g' > "$work/module"
    [ -s "$work/module" ] || fail "found no error texts in module/$name.cpp"

    # The help: between "Errors." and "Example:", each text on a line of its own,
    # indented five columns, what it means below it indented nine.
    awk '/^%   Errors\./ { on = 1; next } /^%   Example:/ { on = 0 }
         on && /^%     [^ ]/ { sub(/^%     /, ""); print }' "$help" > "$work/help"
    # The README: the first cell of each row of the table under the section, when
    # it is a text in backquotes (the system's texts are described, not listed).
    awk -v section="## $section" '/^## / { on = ($0 == section) } on && /^\| `[^`]*` \|/ {
           sub(/^\| `/, ""); sub(/` \|.*$/, ""); print }' "$readme" > "$work/readme"
    for doc in help readme; do
        if ! diff -u "$work/module" "$work/$doc" > "$work/$doc.diff"; then
            fail "the $doc's error texts differ from $name's (- module, + $doc):"
            cat "$work/$doc.diff" >&2
        fi
    done

    # The help file: a function line, then at once the help block, whose first line
    # is the one-line summary that lookfor searches and shows after the name, so it
    # does not name the function again.
    sed -n '1p' "$help" | grep -qxF "$function" ||
        fail "$help does not start with '$function'"
    sed -n '2p' "$help" | grep -q '^% [A-Z][a-z].*\.$' ||
        fail "the help's first line is not a one-line summary: $(sed -n 2p "$help")"
    # Outside the test blocks (which only Octave reads), comments start with % and
    # the code uses nothing that only Octave accepts.
    grep -v '^%!' "$help" | grep -n '^[[:space:]]*#' > "$work/hash" &&
        fail "comments that only Octave reads as comments:" && cat "$work/hash" >&2
    grep -v '^%!' "$help" | grep -v '^[[:space:]]*%' | grep -v '^[[:space:]]*$' |
        grep -nE '#|"|!|\+=|\+\+|\<(end(function|if|for|while|_try_catch|_unwind_protect)|unwind_protect|printf|puts)\>' \
        > "$work/octave-only" && fail "code only Octave accepts:" && cat "$work/octave-only" >&2
    return 0
}

check sunvale calls "Errors" "function sunvale(varargin)"
check sunvale_decode defines "Reading the code back" "function varargout = sunvale_decode(varargin)"
check sunvale_rows expand "Images" "function sunvale_rows(varargin)"
exit $status
