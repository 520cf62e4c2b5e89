// SPDX-License-Identifier: MIT
// Another version of the module's source, compiled into encoder_bench beside this
// one (SUNVALE_BENCH_AGAINST names it): its column encoder, with the path its own
// call would take on the same array. Its entry point is renamed, so that the two
// versions link side by side.
#include <cstddef>

#define mexFunction againstMexFunction
#include SUNVALE_BENCH_AGAINST
#undef mexFunction

size_t againstEncode(const unsigned char *col, size_t rows, size_t cols, unsigned char *out)
{
    return encodeColumn(choosePath(rows, cols), col, rows, out);
}
