#!/bin/sh
# SPDX-License-Identifier: MIT
# What a newcomer meets right after `make demo`: the demo's call and its closing
# lines, which name the module, the decoder and the host and what to try next,
# and the README's examples for the bundled host, each run as it is written (with
# BIN in place of build/demo/bin, and a scratch folder in place of /tmp, where
# they write), from a scratch folder. What they print is what the README shows
# (its lines "output I: ..."), and the demo's decode prints what it says.
#
#     tests/check_demo.sh ROOT BIN
set -eu
[ $# -eq 2 ] || { echo "usage: tests/check_demo.sh ROOT BIN" >&2; exit 2; }
root=$1
bin=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "check_demo: $*" >&2; status=1; }

sh "$root/tools/demo.sh" "$bin" "$scratch/sample.bin" >"$scratch/demo.log" || fail "the demo failed"
for line in "coded:   22 bytes appended by sunvale" "The module:  $bin/sunvale.mex" \
            "The decoder: $bin/sunvale_decode.mex" "The host:    $bin/sunvale-host" "Try next:" \
            "--module $bin/sunvale_decode.mex"; do
    grep -qF -e "$line" "$scratch/demo.log" || fail "the demo does not say: $line"
done

# The README shows the host's usage as the host gives it.
"$bin/sunvale-host" --help >"$scratch/usage"
sed -n '/^usage: sunvale-host /,/^exit 2: /p' "$root/README.md" >"$scratch/readme-usage"
cmp -s "$scratch/usage" "$scratch/readme-usage" ||
    fail "the README's usage of sunvale-host is not what sunvale-host --help says"

# Each command the demo suggests, in turn, then each the README gives for the host,
# in a folder of their own.
sed -n "s|^  $bin/sunvale-host |sunvale-host |p" "$scratch/demo.log" >"$scratch/commands"
mkdir "$scratch/run" "$scratch/readme"
sed -n 's|^build/demo/bin/sunvale-host |sunvale-host |p' "$root/README.md" | sed -e 's/ *#.*$//' \
    -e "s|build/demo/bin/|$bin/|g" -e "s|/tmp/|$scratch/readme/|g" >"$scratch/readme-commands"
[ "$(cat "$scratch/commands" "$scratch/readme-commands" | grep -c .)" -ge 4 ] ||
    fail "too few commands found: $(cat "$scratch/commands" "$scratch/readme-commands")"
: >"$scratch/printed"
while read -r cmd; do
    (cd "$scratch/run" && PATH="$bin:$PATH" eval "$cmd" >>"$scratch/demo-printed") || fail "'$cmd' failed"
done <"$scratch/commands"
for line in "output 1: uint8 2x2 01020140" "output 2: double 1x1 5"; do
    grep -qxF -e "$line" "$scratch/demo-printed" || fail "the demo's commands do not print: $line"
    grep -qF -e "($line)" "$scratch/demo.log" || fail "the demo does not say they print: $line"
done
while read -r cmd; do
    (cd "$scratch/readme" && PATH="$bin:$PATH" eval "$cmd" >>"$scratch/printed") || fail "'$cmd' failed"
done <"$scratch/readme-commands"
grep -E '^output [0-9]+: ' "$scratch/printed" >"$scratch/printed-outputs" || true
grep -E '^output [0-9]+: ' "$root/README.md" >"$scratch/shown" || true
[ -s "$scratch/printed-outputs" ] || fail "no README command for the host prints an output"
cmp -s "$scratch/printed-outputs" "$scratch/shown" ||
    fail "the README shows [$(cat "$scratch/shown")], its host commands print [$(cat "$scratch/printed-outputs")]"
cat "$scratch/commands" >>"$scratch/readme-commands"
mv "$scratch/readme-commands" "$scratch/commands"
[ $status -eq 0 ] && echo "check_demo: the demo and $(grep -c . "$scratch/commands") commands ran"
exit $status
