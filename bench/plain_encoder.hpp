// SPDX-License-Identifier: MIT
// The plain column encoder, the straightforward loop that the byte format
// describes: the benchmarks' yardstick and their oracle. It writes into a caller's
// buffer of 2*rows bytes, as the module's encoder does, so that the two are timed
// on the same unit of work (the tests' vector-based reference would add an
// allocation per column and flatter any encoder held against it).
#ifndef SUNVALE_PLAIN_ENCODER_HPP
#define SUNVALE_PLAIN_ENCODER_HPP

#include <cstddef>

namespace bench
{

inline size_t plainEncode(const unsigned char *column, size_t rows, unsigned char *out)
{
    size_t len = 0;
    size_t i = 0;
    while (i < rows) {
        const unsigned char v = column[i];
        size_t n = 1;
        i++;
        while (i != rows && n != 63 && column[i] == v) {
            n++;
            i++;
        }
        if (n > 1 || v > 0x3F)
            out[len++] = static_cast<unsigned char>(0xC0 | n);
        out[len++] = v;
    }
    return len;
}

} // namespace bench

#endif
