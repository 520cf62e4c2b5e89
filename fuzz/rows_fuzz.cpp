// SPDX-License-Identifier: MIT
// libFuzzer target: sunvale_rows's gather and coding, on every encoder path of the
// module's list that this CPU runs, against the image permuted and coded by the
// plain reference encoder, byte for byte.
//
// The input, front to back: H - 1 (mod 70), W - 1 (mod 40), P - 1 (mod 5), the
// layout (bit 0: interleaved), the rows of a block - 1 (mod 64, at most H), then
// the image's bytes: even first byte, the bytes themselves, repeated to fill the
// image; odd, a script of (length, value) pairs, so that runs cross the tiles', the
// rows' and the pages' ends far more often than raw bytes would put them there.
//
// The module's source is compiled in; the image and the block sit in heap blocks of
// exactly their size, so the address sanitizer sees any read or write past them.
#include "sunvale_rows.cpp"

#include "encoder_paths.hpp"
#include "reference_codec.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

std::vector<uint8_t> imageFrom(const uint8_t *data, size_t size, size_t n)
{
    std::vector<uint8_t> image;
    if (size == 0) {
        image.assign(n, 0);
        return image;
    }
    const bool script = data[0] & 1;
    data++;
    size--;
    while (image.size() < n) {
        if (!script || size < 2) {
            for (size_t k = 0; k < size && image.size() < n; k++)
                image.push_back(data[k]);
            if (size == 0)
                image.resize(n, 0);
            continue;
        }
        for (size_t k = 0; k + 1 < size && image.size() < n; k += 2) {
            const size_t len = 1 + data[k] % 80;
            image.insert(image.end(), len < n - image.size() ? len : n - image.size(), data[k + 1]);
        }
    }
    return image;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    encoder_paths::runnable(); // names the paths this CPU lacks
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    RowsShape shape;
    shape.height = 1 + data[0] % 70;
    shape.width = 1 + data[1] % 40;
    shape.pages = 1 + data[2] % 5;
    shape.interleaved = data[3] & 1;
    shape.rowBytes = shape.width * shape.pages;
    shape.stride = blockStride(shape.rowBytes);
    size_t rowsPerBlock = 1 + data[4] % 64;
    if (rowsPerBlock > shape.height)
        rowsPerBlock = shape.height;
    const size_t n = shape.height * shape.rowBytes;
    const std::vector<uint8_t> bytes = imageFrom(data + 5, size - 5, n);
    const std::vector<uint8_t> want =
        ref::encodeRows(bytes, shape.height, shape.width, shape.pages, shape.interleaved);

    const size_t colRows = shape.interleaved ? shape.rowBytes : shape.width;
    uint8_t *image = static_cast<uint8_t *>(std::malloc(n));
    std::memcpy(image, bytes.data(), n);
    uint8_t *column = static_cast<uint8_t *>(std::malloc(2 * colRows));
    uint8_t *block = static_cast<uint8_t *>(std::malloc(rowsPerBlock * shape.stride));
    for (const encoder_paths::Path &p : encoder_paths::runnable()) {
        char *got = nullptr;
        size_t gotLen = 0;
        FILE *file = open_memstream(&got, &gotLen);
        if (file == nullptr)
            __builtin_trap();
        if (writeRows(file, p.id, image, &shape, column, block, rowsPerBlock) != -1)
            __builtin_trap();
        std::fclose(file);
        if (gotLen != want.size() || std::memcmp(got, want.data(), gotLen) != 0)
            __builtin_trap();
        std::free(got);
    }
    std::free(block);
    std::free(column);
    std::free(image);
    return 0;
}
