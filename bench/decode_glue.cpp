// SPDX-License-Identifier: MIT
// The decoder is static inside its module, which exports mexFunction alone: the
// source is compiled in here with its entry point renamed, and one function that
// decodes a whole CODE is handed to decode_bench. Built twice, as the module is and
// forced to the word loop (SUNVALE_DECODER_PORTABLE), under the names that
// SV_GLUE_ENTRY and SV_GLUE_DECODE give.
#define mexFunction SV_GLUE_ENTRY
#include "sunvale_decode.cpp"
#undef mexFunction

size_t SV_GLUE_DECODE(const unsigned char *code, size_t len, size_t rows, size_t cols,
                      unsigned char *out, int asCall);

// Decodes `cols` columns of `rows` bytes into `out`, on the path a call takes
// (`asCall`) or with the wide stores alone; returns the bytes of CODE taken, 0 when
// it did not hold them.
size_t SV_GLUE_DECODE(const unsigned char *code, size_t len, size_t rows, size_t cols,
                      unsigned char *out, int asCall)
{
    size_t pos = 0;
    enum DecodeEnd end = SV_DECODED;
    const enum DecodePath path = asCall ? chooseDecodePath(rows * cols) : SV_DECODE_STORES;
    return decodeColumns(code, len, rows, cols, path, 0, out, &pos, &end) == cols ? pos : 0;
}
