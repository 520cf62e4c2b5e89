// SPDX-License-Identifier: MIT
// Another version of the module's source, compiled into encoder_bench beside this
// one (SUNVALE_BENCH_AGAINST names it): its choice of path for an array and its
// column encoder. Its entry point is renamed, so that the two versions link side
// by side.
#include <cstddef>

#define mexFunction againstMexFunction
#include SUNVALE_BENCH_AGAINST
#undef mexFunction

int againstChoose(size_t rows, size_t cols)
{
    return int(choosePath(rows, cols));
}

size_t againstEncode(int path, const unsigned char *col, size_t rows, unsigned char *out)
{
    return encodeColumn(EncoderPath(path), col, rows, out);
}

// Its two shuffle paths by name, for the old-against-new table of the vector
// kernel: its enum may order the paths differently. -1 where it has none.
size_t againstEncodeShuffle(int avx2, const unsigned char *col, size_t rows, unsigned char *out)
{
#if defined(SV_X86)
    return encodeColumn(avx2 ? SV_PATH_AVX2 : SV_PATH_SSSE3, col, rows, out);
#else
    (void)avx2;
    (void)col;
    (void)rows;
    (void)out;
    return size_t(-1);
#endif
}

// Its avx512 path, where it has one; -1 where it has none.
size_t againstEncodeWide(const unsigned char *col, size_t rows, unsigned char *out)
{
#if defined(SV_AVX512)
    return encodeColumn(SV_PATH_AVX512, col, rows, out);
#else
    (void)col;
    (void)rows;
    (void)out;
    return size_t(-1);
#endif
}

bool againstHasWide()
{
#if defined(SV_AVX512)
    return true;
#else
    return false;
#endif
}
