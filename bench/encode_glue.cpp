// SPDX-License-Identifier: MIT
// The module's encoder for decode_bench, the way the module's call runs it: one
// path chosen for the array, then one column after another into one buffer of 2*M.
#define mexFunction benchEncoderEntry
#include "sunvale.cpp"
#undef mexFunction

size_t benchEncodeAll(const unsigned char *data, size_t rows, size_t cols, unsigned char *buffer);

size_t benchEncodeAll(const unsigned char *data, size_t rows, size_t cols, unsigned char *buffer)
{
    const enum EncoderPath path = choosePath(rows, cols);
    size_t total = 0;
    for (size_t c = 0; c < cols; c++)
        total += encodeColumn(path, data + c * rows, rows, buffer);
    return total;
}
