// SPDX-License-Identifier: MIT
// sunvale_rows's gather and coding from its source, on every encoder path of the
// build that this CPU runs (each takes its own transpose: portable, 16- or 32-byte
// x86 vectors, NEON), against the image permuted and coded by the reference codec:
// shapes whose rows, pages and widths fall on and off the tiles, blocks of every
// height the gather meets, both layouts, and every kind of byte.
#include "sunvale_rows.cpp"

#include "data_classes.hpp"
#include "encoder_paths.hpp"
#include "reference_codec.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

using testing_support::readFile;
using testing_support::ScratchDir;

struct Dims {
    size_t h, w, p;
};

const Dims shapes[] = {
    {1, 1, 1},   {1, 16, 1},  {16, 16, 1}, {16, 1, 16}, {17, 15, 1}, {31, 33, 1}, {32, 32, 1},
    {33, 16, 2}, {37, 53, 4}, {65, 17, 3}, {64, 48, 3}, {96, 5, 3},  {100, 7, 5}, {2, 300, 4},
};

// What writeRows wrote through a file, read back.
std::vector<uint8_t> writeAndRead(enum EncoderPath path, const std::vector<uint8_t> &image,
                                  const Dims &d, bool interleaved, size_t rowsPerBlock)
{
    ScratchDir dir;
    const std::string name = dir.file("rows.bin");
    RowsShape shape;
    shape.height = d.h;
    shape.width = d.w;
    shape.pages = d.p;
    shape.rowBytes = d.w * d.p;
    shape.stride = blockStride(shape.rowBytes);
    shape.interleaved = interleaved;
    const size_t colRows = interleaved ? shape.rowBytes : d.w;
    std::vector<unsigned char> column(2 * colRows);
    std::vector<unsigned char> block(rowsPerBlock * shape.stride);
    FILE *file = std::fopen(name.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (file == nullptr)
        return {};
    const int err =
        writeRows(file, path, image.data(), &shape, column.data(), block.data(), rowsPerBlock);
    EXPECT_EQ(err, -1);
    EXPECT_EQ(std::fclose(file), 0);
    return readFile(name);
}

TEST(RowsPaths, MatchThePermutedReferenceOnEveryPath)
{
    data_classes::Rng rng{26};
    using data_classes::DataClass;
    const DataClass kinds[] = {DataClass::Random, DataClass::Runs, DataClass::Low,
                               DataClass::Worst};
    for (const encoder_paths::Path &path : encoder_paths::runnable()) {
        for (const Dims &d : shapes) {
            for (DataClass kind : kinds) {
                const std::vector<uint8_t> image = data_classes::column(kind, d.h * d.w * d.p, rng);
                for (bool interleaved : {false, true}) {
                    const std::vector<uint8_t> want =
                        ref::encodeRows(image, d.h, d.w, d.p, interleaved);
                    // One row a block, rows left over after the tiles, the tiles
                    // exactly, and the block the module would choose.
                    RowsShape shape = {d.h,        d.w, d.p, d.w * d.p, blockStride(d.w * d.p),
                                       interleaved};
                    for (size_t rows : {size_t{1}, size_t{5}, size_t{16}, size_t{33}, size_t{64},
                                        blockRows(&shape)}) {
                        if (rows > d.h)
                            continue;
                        SCOPED_TRACE(std::string(path.name) + " " + std::to_string(d.h) + "x" +
                                     std::to_string(d.w) + "x" + std::to_string(d.p) +
                                     (interleaved ? " interleaved" : " planar") + ", blocks of " +
                                     std::to_string(rows) + " rows, " +
                                     data_classes::className(kind));
                        EXPECT_EQ(writeAndRead(path.id, image, d, interleaved, rows), want);
                    }
                }
            }
        }
    }
}

// The block's rows: from 16 to 64, as the block's size allows, and never more
// than the image has.
TEST(RowsPaths, BlockRowsStayWithinTheirBounds)
{
    const struct {
        size_t h, rowBytes, want;
    } cases[] = {
        {1000, 1, SV_ROWS_BLOCK_MAX},
        {1000, SUNVALE_ROWS_BLOCK_BYTES / 32 - 64, 32},
        {1000, SUNVALE_ROWS_BLOCK_BYTES / 16 + 1, SV_ROWS_BLOCK_MIN},
        {1000, SUNVALE_ROWS_BLOCK_BYTES * 4, SV_ROWS_BLOCK_MIN},
        {5, 1, 5},
    };
    for (const auto &c : cases) {
        RowsShape shape = {c.h, c.rowBytes, 1, c.rowBytes, blockStride(c.rowBytes), 0};
        EXPECT_EQ(blockRows(&shape), c.want) << c.h << " rows of " << c.rowBytes;
    }
}

// The block's rows: an odd number of cache lines apart, the row's bytes at least.
TEST(RowsPaths, BlockStrideIsAnOddNumberOfLines)
{
    for (size_t rowBytes : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{128},
                            size_t{6144}, size_t{6145}, size_t{8192}}) {
        const size_t stride = blockStride(rowBytes);
        EXPECT_GE(stride, rowBytes);
        EXPECT_LT(stride, rowBytes + 2 * SV_LINE);
        EXPECT_EQ(stride % SV_LINE, 0u);
        EXPECT_EQ(stride / SV_LINE % 2, 1u) << rowBytes;
    }
}

} // namespace
