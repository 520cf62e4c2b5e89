#!/bin/sh
# SPDX-License-Identifier: MIT
# Calls the module once through the command-line host, the way a user would:
# the caller writes its own header first, then the module appends the coded columns.
# Then it says where the module and the host are, and what to try next.
#
#     tools/demo.sh [BIN [OUT]]     (build/demo/bin, build/demo/sample.bin)
set -eu
bin=${1:-build/demo/bin}
out=${2:-build/demo/sample.bin}
mkdir -p "$(dirname "$out")"
rm -f "$out"

# A 6-by-4 sample, column by column: a run of small values, lone low and high
# bytes, and a run of high values.
col1=010101010101   # run of six 0x01             -> C6 01
col2=05403F3FC0FF   # lone 05, lone 40, pair 3F,   -> 05 C1 40 C2 3F C1 C0 C1 FF
                    # lone C0, lone FF
col3=808080800102   # run of four 0x80, 01, 02     -> C4 80 01 02
col4=7F7F00003F40   # pairs and a lone 3F and 40   -> C2 7F C2 00 3F C1 40

printf 'SUNVALE-DEMO\n' > "$out"
header=$(wc -c < "$out")
"$bin/sunvale-host" --char "$out" --uint8 6x4 "$col1$col2$col3$col4"
total=$(wc -c < "$out")

echo "input:   6 rows x 4 columns = 24 bytes"
echo "header:  $header bytes written by the caller"
echo "coded:   $((total - header)) bytes appended by sunvale"
echo "file:    $out, $total bytes"
od -A d -t x1 "$out"

module=$(ls "$bin"/sunvale.mex* 2>/dev/null | head -n 1)
decoder=$(ls "$bin"/sunvale_decode.mex* 2>/dev/null | head -n 1)
cat <<EOF

The module:  $module
             (its help text, for a host's path: octave/package/inst/sunvale.m)
The decoder: $decoder
             (sunvale_decode, which reads the code back into the array)
The host:    $bin/sunvale-host, which loads the module beside it

Try next:
  $bin/sunvale-host out.bin --uint8 2x2 01020140
                 append the code of uint8([1 1; 2 64]) to out.bin (01 02 01 C1 40)
  $bin/sunvale-host --module $decoder --nargout 2 --uint8-file out.bin --number 2
                 read it back with sunvale_decode(CODE, 2): prints the 2-by-2 array
                 (output 1: uint8 2x2 01020140) and the bytes used (output 2: double 1x1 5)
  $bin/sunvale-host --help
                 every kind of value the host can pass
  make octave    the module for GNU Octave, and its package for pkg install
  make check     build and run every suite
EOF
