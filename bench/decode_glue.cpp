// SPDX-License-Identifier: MIT
// The decoder is static inside its module, which exports mexFunction alone: the
// source is compiled in here with its entry point renamed, and the functions that
// decode or walk a whole CODE are handed to decode_bench. Built once per source and
// build (as the module is, forced to the word loop, and another version of the
// source for old against new), under the names that SV_GLUE_ENTRY, SV_GLUE_DECODE
// and SV_GLUE_WALK give; SV_GLUE_SOURCE names the source (this one's by default).
#define mexFunction SV_GLUE_ENTRY
#if defined(SV_GLUE_SOURCE)
#include SV_GLUE_SOURCE
#else
#include "sunvale_decode.cpp"
#endif
#undef mexFunction

size_t SV_GLUE_DECODE(const unsigned char *code, size_t len, size_t rows, size_t cols,
                      unsigned char *out, int path);
size_t SV_GLUE_WALK(const unsigned char *code, size_t len, size_t rows);

// Decodes `cols` columns of `rows` bytes into `out` on one path: 0 the wide stores
// alone, 1 the path a call takes, 2 the shuffles (SSSE3). Returns the bytes of CODE
// taken, 0 when it did not hold them, SIZE_MAX when the build has no such path.
size_t SV_GLUE_DECODE(const unsigned char *code, size_t len, size_t rows, size_t cols,
                      unsigned char *out, int path)
{
    size_t pos = 0;
    enum DecodeEnd end = SV_DECODED;
    enum DecodePath chosen = SV_DECODE_STORES;
    if (path == 1)
        chosen = chooseDecodePath(rows * cols);
    else if (path == 2)
#if defined(SV_DECODE_SSSE3)
        chosen = SV_DECODE_SHUFFLE;
#else
        return SIZE_MAX;
#endif
    else if (path == 3)
#if defined(SV_DECODE_WIDE)
        chosen = SV_DECODE_EXPAND;
#else
        return SIZE_MAX;
#endif
    return decodeColumns(code, len, rows, cols, chosen, 0, out, &pos, &end) == cols ? pos : 0;
}

// The walk as the source has it: before the walk took a path, and since.
typedef size_t WalkAlone(const unsigned char *, size_t, size_t, size_t, int, size_t *,
                         enum DecodeEnd *, size_t *);
typedef size_t WalkOnPath(const unsigned char *, size_t, size_t, size_t, enum DecodePath, int,
                          size_t *, enum DecodeEnd *, size_t *);

[[maybe_unused]] static size_t walkBy(WalkAlone *walk, const unsigned char *code, size_t len,
                                      size_t rows)
{
    size_t pos = 0;
    size_t partial = 0;
    enum DecodeEnd end = SV_DECODED;
    return walk(code, len, rows, SIZE_MAX, 0, &pos, &end, &partial);
}

[[maybe_unused]] static size_t walkBy(WalkOnPath *walk, const unsigned char *code, size_t len,
                                      size_t rows)
{
    size_t pos = 0;
    size_t partial = 0;
    enum DecodeEnd end = SV_DECODED;
    return walk(code, len, rows, SIZE_MAX, chooseDecodePath(len), 0, &pos, &end, &partial);
}

// Walks CODE as a call without N does, on the path it takes, counting its whole
// columns of `rows` bytes.
size_t SV_GLUE_WALK(const unsigned char *code, size_t len, size_t rows)
{
    return walkBy(scanColumns, code, len, rows);
}
