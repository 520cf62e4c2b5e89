// SPDX-License-Identifier: MIT
// The plain reference encoder and an independent decoder of the coded column
// stream. Both are written from the byte format alone, not from the module's code,
// so that tests, benchmarks and fuzz targets can hold the module's encoder to them.
#ifndef SUNVALE_REFERENCE_CODEC_HPP
#define SUNVALE_REFERENCE_CODEC_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ref
{

// The straightforward loop: greedy runs of at most 63, a count byte for any run
// longer than one and for any byte above 0x3F. It writes into a caller's buffer of
// 2*rows bytes, as the module's encoder does, so that the benches time the two on
// the same unit of work; returns the bytes stored.
inline size_t encodeInto(const uint8_t *col, size_t rows, uint8_t *out)
{
    size_t len = 0;
    size_t i = 0;
    while (i < rows) {
        size_t n = 1;
        while (i + n < rows && n < 63 && col[i + n] == col[i])
            n++;
        if (n > 1 || col[i] >= 0x40)
            out[len++] = static_cast<uint8_t>(0xC0 | n);
        out[len++] = col[i];
        i += n;
    }
    return len;
}

inline std::vector<uint8_t> encode(const uint8_t *col, size_t rows)
{
    std::vector<uint8_t> out(2 * rows);
    out.resize(encodeInto(col, rows, out.data()));
    return out;
}

inline std::vector<uint8_t> encode(const std::vector<uint8_t> &col)
{
    return encode(col.data(), col.size());
}

// sunvale_rows's code of an H x W x P image (column-major, P pages of H x W),
// as a user gets it by permuting the image and coding that: planar, each row's
// pages in turn, W bytes a column; interleaved, each row's pixels' P bytes in
// turn, as one column.
inline std::vector<uint8_t> encodeRows(const std::vector<uint8_t> &image, size_t h, size_t w,
                                       size_t p, bool interleaved)
{
    std::vector<uint8_t> out;
    const size_t colRows = interleaved ? w * p : w;
    for (size_t y = 0; y < h && colRows != 0; y++) {
        std::vector<uint8_t> row;
        for (size_t outer = 0; outer < (interleaved ? w : p); outer++)
            for (size_t inner = 0; inner < (interleaved ? p : w); inner++)
                row.push_back(interleaved ? image[y + h * outer + h * w * inner]
                                          : image[y + h * inner + h * w * outer]);
        for (size_t at = 0; at < row.size(); at += colRows) {
            const std::vector<uint8_t> code = encode(row.data() + at, colRows);
            out.insert(out.end(), code.begin(), code.end());
        }
    }
    return out;
}

// Decodes exactly `rows` bytes of one column from `code` starting at `*pos`, and
// moves `*pos` past them. Empty when the code is malformed: a count byte that is
// not 0xC1..0xFF, a missing value byte, or a run that overshoots the column.
inline std::optional<std::vector<uint8_t>> decodeColumn(const std::vector<uint8_t> &code,
                                                        size_t *pos, size_t rows)
{
    std::vector<uint8_t> out;
    out.reserve(rows);
    size_t p = *pos;
    while (out.size() < rows) {
        if (p >= code.size())
            return std::nullopt;
        const uint8_t b = code[p++];
        if (b <= 0x3F) {
            out.push_back(b);
            continue;
        }
        if (b < 0xC1 || p >= code.size())
            return std::nullopt;
        const size_t n = b & 0x3F;
        if (out.size() + n > rows)
            return std::nullopt;
        out.insert(out.end(), n, code[p++]);
    }
    *pos = p;
    return out;
}

} // namespace ref

#endif
