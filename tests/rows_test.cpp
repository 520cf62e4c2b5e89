// SPDX-License-Identifier: MIT
// sunvale_rows as a host calls it: loaded from its file by the bundled host. Each
// image of a table of shapes, in both layouts, must leave the caller's bytes and
// then exactly what the reference codec gives for the image permuted; wrong calls
// raise their texts; and every allocation, write and close made to fail leaves a
// raised text, a closed file holding a prefix of the code and no block held.
#include "data_classes.hpp"
#include "reference_codec.hpp"
#include "stdio_faults.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using faults::Event;
using svh::Array;
using svh::CallOptions;
using svh::CallResult;
using svh::ClassId;
using testing_support::bytesOf;
using testing_support::keptInvariants;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

svh::MexFunction rowsEntry()
{
    static svh::Module module = [] {
        svh::Module m = testing_support::loadBuilt(SUNVALE_ROWS_PATH);
        faults::hookAlso(SUNVALE_ROWS_PATH); // a file name on Windows, as it loads there
        return m;
    }();
    return module.entry();
}

// The image's code as a user gets it by permuting (ref::encodeRows), its shape
// from DATA's dimensions: H, W, and the pages as the rest's product.
std::vector<uint8_t> referenceRows(const std::vector<uint8_t> &image,
                                   const std::vector<size_t> &dims, bool interleaved)
{
    const size_t p = std::accumulate(dims.begin() + 2, dims.end(), size_t{1},
                                     [](size_t a, size_t b) { return a * b; });
    return ref::encodeRows(image, dims[0], dims[1], p, interleaved);
}

size_t elements(const std::vector<size_t> &dims)
{
    return std::accumulate(dims.begin(), dims.end(), size_t{1},
                           [](size_t a, size_t b) { return a * b; });
}

// An image's bytes: runs, random bytes, low bytes and lone high bytes in turn,
// a stretch of each, so that runs cross the rows' and the pages' ends.
std::vector<uint8_t> imageBytes(size_t n, unsigned seed)
{
    return data_classes::mixedBytes(n, 97, seed);
}

CallResult callRows(int nlhs, const std::vector<const mxArray *> &inputs,
                    const CallOptions &options = {})
{
    const int before = invariants::openDescriptors();
    CallResult r = svh::call(rowsEntry(), nlhs, inputs, options);
    faults::disarm();
    EXPECT_TRUE(keptInvariants(before, r));
    return r;
}

const std::vector<uint8_t> header = bytesOf("CALLER'S OWN HEADER\n");

// ---- shapes and layouts -------------------------------------------------------

struct ShapeCase {
    const char *name;
    std::vector<size_t> dims;
};

void PrintTo(const ShapeCase &c, std::ostream *os)
{
    *os << c.name;
}

const ShapeCase shapeCases[] = {
    {"oneRow", {1, 300, 3}},      {"oneColumn", {300, 1, 3}}, {"oneByte", {1, 1}},
    {"matrix", {40, 33}},         {"rgb", {48, 32, 3}},       {"rgba", {37, 53, 4}},
    {"rgbNotTiles", {65, 17, 3}}, {"fourD", {19, 21, 2, 3}},  {"trailingOne", {20, 18, 1, 1}},
    {"tallNarrow", {1000, 5, 3}}, {"wide", {3, 5000, 4}},     {"manyBlocks", {300, 70, 3}},
    {"emptyRows", {0, 5, 3}},     {"emptyWidth", {4, 0, 3}},  {"emptyPages", {4, 5, 0}},
};

class RowsShapes : public ::testing::TestWithParam<std::tuple<ShapeCase, bool>>
{
};

TEST_P(RowsShapes, WritesThePermutedImagesCode)
{
    const ShapeCase &c = std::get<0>(GetParam());
    const bool interleaved = std::get<1>(GetParam());
    ScratchDir dir;
    const std::string path = dir.file("out.bin");
    writeFile(path, header);
    const std::vector<uint8_t> image = imageBytes(elements(c.dims), 7);
    Array name = svh::makeChar(path);
    Array data = svh::makeUint8(c.dims, image);
    Array layout = svh::makeChar("interleaved");
    std::vector<const mxArray *> inputs = {name.get(), data.get()};
    if (interleaved)
        inputs.push_back(layout.get());
    const CallResult r = callRows(0, inputs);
    ASSERT_FALSE(r.raised) << r.text;

    std::vector<uint8_t> want = header;
    const std::vector<uint8_t> code = referenceRows(image, c.dims, interleaved);
    want.insert(want.end(), code.begin(), code.end());
    EXPECT_EQ(readFile(path), want);

    // Scratch: the name, then the column buffer and the block as one, then the
    // stream's buffer; the block at most 64 rows, whatever H is.
    if (image.empty()) {
        EXPECT_EQ(r.allocations.size(), 1u) << "an empty image takes the name's copy alone";
        return;
    }
    const size_t w = c.dims[1], rowBytes = image.size() / c.dims[0];
    const size_t colRows = interleaved ? rowBytes : w;
    ASSERT_EQ(r.allocations.size(), 3u);
    // Each of the block's rows takes the row's bytes, padded by less than two
    // cache lines.
    const size_t block = r.allocations[1] - 2 * colRows;
    EXPECT_GE(block, std::min<size_t>(c.dims[0], 16) * rowBytes);
    EXPECT_LT(block, std::min<size_t>(c.dims[0], 64) * (rowBytes + 128));
    EXPECT_EQ(r.allocations[2], testing_support::streamBufferFor(colRows, image.size() / colRows));
}

INSTANTIATE_TEST_SUITE_P(Table, RowsShapes,
                         ::testing::Combine(::testing::ValuesIn(shapeCases), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_interleaved" : "_planar");
                         });

// Twice into the same file: the second call appends.
TEST(RowsCalls, AppendsToWhatIsThere)
{
    ScratchDir dir;
    const std::string path = dir.file("out.bin");
    const std::vector<size_t> dims = {9, 7, 3};
    const std::vector<uint8_t> image = imageBytes(elements(dims), 3);
    Array name = svh::makeChar(path);
    Array data = svh::makeUint8(dims, image);
    Array layout = svh::makeChar("interleaved");
    ASSERT_FALSE(callRows(0, {name.get(), data.get()}).raised);
    ASSERT_FALSE(callRows(0, {name.get(), data.get(), layout.get()}).raised);
    std::vector<uint8_t> want = referenceRows(image, dims, false);
    const std::vector<uint8_t> second = referenceRows(image, dims, true);
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(readFile(path), want);
}

// ---- wrong calls --------------------------------------------------------------

struct BadCall {
    const char *name;
    int nlhs;
    std::vector<int> inputs; // indexes into the values below
    const char *text;
};

void PrintTo(const BadCall &c, std::ostream *os)
{
    *os << c.name;
}

const BadCall badCalls[] = {
    {"noInputs", 0, {}, "Too few input arguments"},
    {"nameOnly", 0, {0}, "Too few input arguments"},
    {"fourInputs", 0, {0, 1, 2, 2}, "Too many input arguments"},
    {"anOutput", 1, {0, 1}, "Too many output arguments"},
    {"numericName", 0, {1, 1}, "FILENAME must be a string"},
    {"doubleImage", 0, {0, 3}, "Class of data array must be uint8"},
    {"charImage", 0, {0, 0}, "Class of data array must be uint8"},
    {"optionCased", 0, {0, 1, 4}, "The only option is \"interleaved\""},
    {"optionShort", 0, {0, 1, 5}, "The only option is \"interleaved\""},
    {"optionLonger", 0, {0, 1, 6}, "The only option is \"interleaved\""},
    {"optionNumeric", 0, {0, 1, 1}, "The only option is \"interleaved\""},
    {"optionEmpty", 0, {0, 1, 7}, "The only option is \"interleaved\""},
    {"tooWide", 0, {0, 8}, "Image array is too large"},
    {"tooWideInterleaved", 0, {0, 9, 2}, "Image array is too large"},
    {"blockTooLarge", 0, {0, 10}, "Image array is too large"},
    {"optionBeforeSize", 0, {0, 8, 4}, "The only option is \"interleaved\""},
};

class RowsBadCalls : public ::testing::TestWithParam<BadCall>
{
};

TEST_P(RowsBadCalls, RaisesItsTextAndWritesNothing)
{
    const BadCall &c = GetParam();
    ScratchDir dir;
    const std::string path = dir.file("out.bin");
    Array values[] = {
        svh::makeChar(path),
        svh::makeUint8({2, 3}, bytesOf("abcdef")),
        svh::makeChar("interleaved"),
        svh::makeArray(ClassId::Double, {2, 3}),
        svh::makeChar("Interleaved"),
        svh::makeChar("interleave"),
        svh::makeChar("interleavedX"),
        svh::makeChar(""),
        svh::makeUnbacked(ClassId::Uint8, {1, SIZE_MAX / 2 + 1}),
        svh::makeUnbacked(ClassId::Uint8, {1, SIZE_MAX / 4 + 1, 2}),
        svh::makeUnbacked(ClassId::Uint8, {1, SIZE_MAX / 3 + 1}),
    };
    std::vector<const mxArray *> inputs;
    for (int k : c.inputs)
        inputs.push_back(values[k].get());
    const CallResult r = callRows(c.nlhs, inputs);
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.text, c.text);
    EXPECT_FALSE(fs::exists(path)) << "a refused call opened the file";
}

INSTANTIATE_TEST_SUITE_P(Table, RowsBadCalls, ::testing::ValuesIn(badCalls),
                         [](const auto &info) { return std::string(info.param.name); });

// The name's own checks are sunvale's, after the image's.
TEST(RowsCalls, RefusesANameWithANullCharacter)
{
    Array name = svh::makeCharMatrix(1, 3, std::string("a\0b", 3));
    Array data = svh::makeUint8({2, 2}, bytesOf("abcd"));
    const CallResult r = callRows(0, {name.get(), data.get()});
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.text, "FILENAME must not contain a null character");
}

TEST(RowsCalls, RaisesTheSystemsTextWhenTheFileCannotBeOpened)
{
    ScratchDir dir;
    Array name = svh::makeChar(dir.file("no/such/folder/out.bin"));
    Array data = svh::makeUint8({2, 2}, bytesOf("abcd"));
    const CallResult r = callRows(0, {name.get(), data.get()});
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.text, std::strerror(ENOENT));
}

// ---- faults -------------------------------------------------------------------

// An image whose rows code larger than the stream's buffer (lone high bytes), and
// a small one, so that the writes fail in the stream's buffer and straight on the
// file; planar and interleaved.
struct FaultCase {
    const char *name;
    std::vector<size_t> dims;
    bool interleaved;
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

const FaultCase faultCases[] = {
    {"smallPlanar", {5, 6, 3}, false},
    {"smallInterleaved", {5, 6, 3}, true},
    {"largePlanar", {3, 70000, 2}, false},
    {"largeInterleaved", {3, 40000, 2}, true},
};

class RowsFaults : public ::testing::TestWithParam<FaultCase>
{
  protected:
    void SetUp() override
    {
        const FaultCase &c = GetParam();
        path_ = dir_.file("out.bin");
        data_classes::Rng rng{11};
        image_ = data_classes::column(data_classes::DataClass::Worst, elements(c.dims), rng);
        code_ = referenceRows(image_, c.dims, c.interleaved);
        name_ = svh::makeChar(path_);
        data_ = svh::makeUint8(c.dims, image_);
        layout_ = svh::makeChar("interleaved");
    }

    CallResult run(const std::function<void()> &arm, const CallOptions &options = {})
    {
        writeFile(path_, header);
        arm();
        faults::watch();
        std::vector<const mxArray *> inputs = {name_.get(), data_.get()};
        if (GetParam().interleaved)
            inputs.push_back(layout_.get());
        CallResult r = callRows(0, inputs, options);
        events_ = faults::events();
        return r;
    }

    // The file: the caller's bytes, then a prefix of the code.
    void expectPrefix(size_t atLeast, size_t atMost)
    {
        const std::vector<uint8_t> file = readFile(path_);
        ASSERT_GE(file.size(), header.size() + atLeast);
        ASSERT_LE(file.size(), header.size() + atMost);
        EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
        EXPECT_TRUE(
            std::equal(file.begin() + static_cast<long>(header.size()), file.end(), code_.begin()))
            << "the file is not a prefix of the code";
    }

    size_t closes() const
    {
        return static_cast<size_t>(std::count_if(
            events_.begin(), events_.end(), [](const Event &e) { return e.kind == Event::Close; }));
    }

    ScratchDir dir_;
    std::string path_;
    std::vector<uint8_t> image_, code_;
    Array name_, data_, layout_;
    std::vector<Event> events_;
};

TEST_P(RowsFaults, EveryAllocationFailing)
{
    const CallResult good = run([] {});
    ASSERT_FALSE(good.raised) << good.text;
    const std::vector<size_t> sizes = good.allocations;
    ASSERT_EQ(sizes.size(), 3u);
    for (size_t k = 1; k <= sizes.size(); k++) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        CallOptions fail;
        fail.failAllocation = k;
        const CallResult r = run([] {}, fail);
        EXPECT_TRUE(r.raised);
        EXPECT_EQ(r.text, "Out of memory");
        EXPECT_TRUE(events_.empty()) << "the file was written before every block was taken";
        expectPrefix(0, 0);
    }
}

TEST_P(RowsFaults, EveryWriteFailing)
{
    const CallResult good = run([] { faults::failWrite(0, 0); });
    ASSERT_FALSE(good.raised) << good.text;
    const size_t writes = faults::writeCalls();
    ASSERT_GT(writes, 1u);
    for (size_t k = 1; k <= writes; k++) {
        for (int err : {ENOSPC, EIO}) {
            SCOPED_TRACE(std::string(std::strerror(err)) + " at write " + std::to_string(k));
            const CallResult r = run([&] { faults::failWrite(k, err, 1); });
            EXPECT_TRUE(r.raised);
            EXPECT_EQ(r.text, std::strerror(err));
            EXPECT_EQ(faults::writeCalls(), k) << "a write after the failed one";
            EXPECT_EQ(closes(), 1u);
            expectPrefix(0, code_.size() - 1);
        }
    }
}

TEST_P(RowsFaults, TheCloseFailing)
{
    const CallResult r = run([] { faults::failClose(ENOSPC); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.text, std::strerror(ENOSPC));
    EXPECT_EQ(closes(), 1u);
    expectPrefix(code_.size(), code_.size());
}

INSTANTIATE_TEST_SUITE_P(Table, RowsFaults, ::testing::ValuesIn(faultCases),
                         [](const auto &info) { return std::string(info.param.name); });

// An empty image opens and closes the file: a failed close is raised too.
TEST(RowsCalls, AnEmptyImagesCloseFailing)
{
    ScratchDir dir;
    Array name = svh::makeChar(dir.file("out.bin"));
    Array data = svh::makeUint8({0, 3}, std::vector<unsigned char>{});
    faults::failClose(EIO);
    const CallResult r = callRows(0, {name.get(), data.get()});
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.text, std::strerror(EIO));
}

} // namespace
