#!/bin/sh
# SPDX-License-Identifier: MIT
# What a newcomer meets right after `make demo`: the demo's call and its closing
# lines, which name the module, the decoder and the host and what to try next,
# and the README's examples for the bundled host, each run as it is written (with
# BIN in place of build/demo/bin, and a scratch folder in place of /tmp, where
# they write), from a scratch folder.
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
            "The decoder: $bin/sunvale_decode.mex" "The host:    $bin/sunvale-host" "Try next:"; do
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
[ "$(cat "$scratch/commands" "$scratch/readme-commands" | grep -c .)" -ge 3 ] ||
    fail "too few commands found: $(cat "$scratch/commands" "$scratch/readme-commands")"
while read -r cmd; do
    (cd "$scratch/run" && PATH="$bin:$PATH" eval "$cmd" >/dev/null) || fail "'$cmd' failed"
done <"$scratch/commands"
while read -r cmd; do
    (cd "$scratch/readme" && PATH="$bin:$PATH" eval "$cmd" >/dev/null) || fail "'$cmd' failed"
done <"$scratch/readme-commands"
cat "$scratch/commands" >>"$scratch/readme-commands"
mv "$scratch/readme-commands" "$scratch/commands"
[ $status -eq 0 ] && echo "check_demo: the demo and $(grep -c . "$scratch/commands") commands ran"
exit $status
