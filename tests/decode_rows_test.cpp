// SPDX-License-Identifier: MIT
// sunvale_decode's "rows" form through the bundled host: what the built
// sunvale_rows wrote for a table of shapes, in both layouts, decoded back to the
// image, with the scratch block bounded whatever H is; the malformed codes with
// the row and page in their texts, faults found in a later block among them; the
// wrong calls; and every allocation made to fail.
//
// Linked into the decoder's suite of each build, so that each path runs it.
#include "data_classes.hpp"
#include "decode_support.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace
{

using svh::Array;
using svh::CallResult;
using svh::ClassId;
using testing_support::readFile;
using testing_support::ScratchDir;

svh::MexFunction rowsDecoder()
{
    return decode_support::decoderUnderTest();
}

svh::MexFunction rowsEncoder()
{
    static svh::Module module = testing_support::loadBuilt(SUNVALE_ROWS_PATH);
    return module.entry();
}

Array makeDoubles(const std::vector<double> &values)
{
    Array a = svh::makeArray(ClassId::Double, {1, values.size()});
    if (!values.empty())
        std::memcpy(svh::arrayBytes(a.get()), values.data(), values.size() * sizeof(double));
    return a;
}

// An image's bytes: runs, random bytes, low bytes and lone high bytes in turn,
// a stretch of each, so that runs cross the rows' and the pages' ends.
std::vector<uint8_t> imageBytes(size_t n, unsigned seed)
{
    return data_classes::mixedBytes(n, 89, seed);
}

// What sunvale_rows(F, IMAGE[, "interleaved"]) writes.
std::vector<uint8_t> rowsCode(const std::vector<uint8_t> &image, const std::vector<size_t> &dims,
                              bool interleaved)
{
    ScratchDir dir;
    const std::string file = dir.file("code.bin");
    Array name = svh::makeChar(file);
    Array data = svh::makeUint8(dims, image);
    Array layout = svh::makeChar("interleaved");
    std::vector<const mxArray *> in = {name.get(), data.get()};
    if (interleaved)
        in.push_back(layout.get());
    const CallResult r = svh::call(rowsEncoder(), 0, in);
    EXPECT_FALSE(r.raised) << r.text;
    return std::filesystem::exists(file) ? readFile(file) : std::vector<uint8_t>{};
}

// sunvale_decode(CODE, SIZE, texts...) with `nlhs` outputs, held to the rules of
// every call.
CallResult decodeRows(const std::vector<uint8_t> &code, const std::vector<double> &size,
                      const std::vector<std::string> &texts, int nlhs = 2,
                      const svh::CallOptions &options = {})
{
    Array c = decode_call::makeCode(code);
    Array s = makeDoubles(size);
    std::vector<Array> t;
    std::vector<const mxArray *> in = {c.get(), s.get()};
    for (const std::string &text : texts) {
        t.push_back(svh::makeChar(text));
        in.push_back(t.back().get());
    }
    const int fds = invariants::openDescriptors();
    CallResult r = svh::call(rowsDecoder(), nlhs, in, options);
    EXPECT_TRUE(testing_support::keptInvariants(fds, r, size_t(std::max(nlhs, 1))));
    return r;
}

// ---- shapes and layouts -------------------------------------------------------

struct ShapeCase {
    const char *name;
    std::vector<size_t> dims; // H, W, P
};

void PrintTo(const ShapeCase &c, std::ostream *os)
{
    *os << c.name;
}

const ShapeCase shapeCases[] = {
    {"oneRow", {1, 300, 3}},      {"oneColumn", {300, 1, 3}},   {"oneByte", {1, 1, 1}},
    {"matrix", {40, 33, 1}},      {"rgb", {48, 32, 3}},         {"rgba", {37, 53, 4}},
    {"rgbNotTiles", {65, 17, 3}}, {"tallNarrow", {1000, 5, 3}}, {"wide", {3, 5000, 4}},
    {"manyBlocks", {300, 70, 3}}, {"emptyRows", {0, 5, 3}},     {"emptyWidth", {4, 0, 3}},
    {"emptyPages", {4, 5, 0}},
};

class RowsDecode : public ::testing::TestWithParam<std::tuple<ShapeCase, bool>>
{
};

// The image comes back whole, of its shape (H by W when P is 1), USED stopping
// at the code's end before a trailer; the options in any order, "lenient"
// changing nothing on the encoder's code; the scratch one block of at most 64
// rows.
TEST_P(RowsDecode, GivesTheImageBack)
{
    const ShapeCase &c = std::get<0>(GetParam());
    const bool interleaved = std::get<1>(GetParam());
    const size_t h = c.dims[0], w = c.dims[1], p = c.dims[2];
    const std::vector<uint8_t> image = imageBytes(h * w * p, 11);
    std::vector<uint8_t> code = rowsCode(image, c.dims, interleaved);
    const size_t codeLen = code.size();
    code.insert(code.end(), {0x80, 0xC0, 0x01}); // the caller's next record
    const std::vector<double> size = {double(h), double(w), double(p)};
    const std::string layout = interleaved ? "interleaved" : "rows";
    const std::vector<std::vector<std::string>> orders = {
        interleaved ? std::vector<std::string>{"rows", "interleaved"}
                    : std::vector<std::string>{"rows"},
        interleaved ? std::vector<std::string>{"lenient", "interleaved", "rows"}
                    : std::vector<std::string>{"lenient", "rows"},
    };
    for (const std::vector<std::string> &texts : orders) {
        SCOPED_TRACE(testing::Message() << texts.size() << " options, " << texts[0] << " first");
        const CallResult r = decodeRows(code, size, texts);
        ASSERT_FALSE(r.raised) << r.text;
        ASSERT_EQ(r.outputsSet, 2u);
        mxArray *out = r.outputs[0].get();
        EXPECT_EQ(svh::arrayClass(out), ClassId::Uint8);
        const std::vector<size_t> want =
            p == 1 ? std::vector<size_t>{h, w} : std::vector<size_t>{h, w, p};
        EXPECT_EQ(svh::arrayDims(out), want);
        const unsigned char *bytes = svh::arrayBytes(out);
        EXPECT_TRUE(std::vector<uint8_t>(bytes, bytes + svh::arrayByteCount(out)) == image)
            << "IMAGE differs from the image coded";
        EXPECT_EQ(mxGetScalar(r.outputs[1].get()), double(codeLen));
        // IMAGE, the block, USED; an empty image takes no block.
        if (image.empty()) {
            EXPECT_EQ(r.allocations.size(), 2u);
            continue;
        }
        ASSERT_EQ(r.allocations.size(), 3u);
        EXPECT_EQ(r.allocations[0], image.size());
        EXPECT_EQ(r.allocations[1] % (w * p), 0u) << "whole rows";
        EXPECT_LE(r.allocations[1], std::min<size_t>(h, 64) * w * p);
        EXPECT_GE(r.allocations[1], std::min<size_t>(h, 16) * w * p);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RowsDecode,
                         ::testing::Combine(::testing::ValuesIn(shapeCases), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_interleaved" : "_planar");
                         });

// [H W] is P = 1, and "lenient" takes 0x40..0xBF as lone bytes here as in the
// other forms.
TEST(RowsDecodeCalls, TwoDimensionsAndLenientBytes)
{
    const std::vector<uint8_t> code = {0x80, 0x05, 0x41, 0xC2, 0x06, 0x9F};
    const CallResult r = decodeRows(code, {2, 3}, {"lenient", "rows"});
    ASSERT_FALSE(r.raised) << r.text;
    EXPECT_EQ(svh::arrayDims(r.outputs[0].get()), (std::vector<size_t>{2, 3}));
    const unsigned char *b = svh::arrayBytes(r.outputs[0].get());
    // Row 1 is 80 05 41, row 2 is 06 06 9F; the image holds them column by column.
    EXPECT_EQ(std::vector<uint8_t>(b, b + 6),
              (std::vector<uint8_t>{0x80, 0x06, 0x05, 0x06, 0x41, 0x9F}));
    EXPECT_EQ(mxGetScalar(r.outputs[1].get()), 6.0);
    const CallResult strict = decodeRows(code, {2, 3}, {"rows"});
    EXPECT_EQ(strict.text, "Byte 0x80 at offset 0 cannot start a unit (row 1, page 1)");
}

// ---- malformed codes ----------------------------------------------------------

// 100 rows of 4 by 2: 200 columns of four lone 0x05 each (one of 8, interleaved),
// 800 bytes, the second block's rows from 65 on.
std::vector<uint8_t> loneCode()
{
    return std::vector<uint8_t>(800, 0x05);
}

struct BadCode {
    const char *name;
    std::vector<uint8_t> code;
    bool interleaved;
    const char *text;
};

void PrintTo(const BadCode &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<uint8_t> with(std::vector<uint8_t> code, size_t at, std::vector<uint8_t> bytes)
{
    std::copy(bytes.begin(), bytes.end(), code.begin() + at);
    return code;
}

std::vector<uint8_t> cut(std::vector<uint8_t> code, size_t len)
{
    code.resize(len);
    return code;
}

const BadCode badCodes[] = {
    // Column 150 is row 75, page 2; column 151 row 76, page 1.
    {"badByteLaterBlock", with(loneCode(), 600, {0x80}), false,
     "Byte 0x80 at offset 600 cannot start a unit (row 76, page 1)"},
    {"badBytePage2", with(loneCode(), 4, {0xC0}), false,
     "Byte 0xC0 at offset 4 cannot start a unit (row 1, page 2)"},
    {"badByteInterleaved", with(loneCode(), 604, {0x80}), true,
     "Byte 0x80 at offset 604 cannot start a unit (row 76)"},
    {"crossesPage", with(loneCode(), 602, {0xC3, 0x01}), false,
     "Unit at offset 602 crosses the end of row 76, page 1"},
    {"crossesRow", with(loneCode(), 606, {0xC3, 0x01}), true,
     "Unit at offset 606 crosses the end of row 76"},
    {"noValue", with(loneCode(), 799, {0xC1}), false,
     "Count byte at offset 799 has no value after it (row 100, page 2)"},
    {"noValueInterleaved", with(loneCode(), 799, {0xC1}), true,
     "Count byte at offset 799 has no value after it (row 100)"},
    {"endsInLastPage", cut(loneCode(), 799), false,
     "CODE is too short for H rows: it ends in row 100, page 2"},
    {"endsInLastRow", cut(loneCode(), 795), true,
     "CODE is too short for H rows: it ends in row 100"},
    // Too short to hold the image at all: told before IMAGE is taken.
    {"farTooShort", cut(loneCode(), 13), false,
     "CODE is too short for H rows: it ends in row 2, page 2"},
    {"farTooShortInterleaved", cut(loneCode(), 13), true,
     "CODE is too short for H rows: it ends in row 2"},
    {"empty", {}, false, "CODE is too short for H rows: it ends in row 1, page 1"},
};

class RowsDecodeBadCode : public ::testing::TestWithParam<BadCode>
{
};

TEST_P(RowsDecodeBadCode, NamesTheRowAndPage)
{
    const BadCode &c = GetParam();
    const std::vector<std::string> texts = c.interleaved
                                               ? std::vector<std::string>{"interleaved", "rows"}
                                               : std::vector<std::string>{"rows"};
    const CallResult r = decodeRows(c.code, {100, 4, 2}, texts);
    ASSERT_TRUE(r.raised);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.outputsSet, 0u);
    EXPECT_TRUE(r.leftover.empty()) << "the module gives back IMAGE and the block itself";
}

INSTANTIATE_TEST_SUITE_P(Table, RowsDecodeBadCode, ::testing::ValuesIn(badCodes),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- wrong calls --------------------------------------------------------------

TEST(RowsDecodeCalls, WrongCalls)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tooLarge = sizeof(size_t) == 8 ? 18446744073709551616.0 : 4294967296.0;
    const std::string size = "The size must be [H W] or [H W P], non-negative whole numbers";
    const std::string option =
        "With \"rows\", the options are \"interleaved\" and \"lenient\", once each";
    struct Case {
        std::vector<double> size;
        std::vector<std::string> texts;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{2}, {"rows"}, size},
        {{}, {"rows"}, size},
        {{2, 2, 2, 2}, {"rows"}, size},
        {{-1, 2, 2}, {"rows"}, size},
        {{2, 1.5, 2}, {"rows"}, size},
        {{2, 2, nan}, {"rows"}, size},
        {{inf, 2}, {"rows"}, size},
        {{tooLarge, 1, 1}, {"rows"}, "H times W times P is too large"},
        {{tooLarge / 4, 2, 4}, {"rows"}, "H times W times P is too large"},
        // Empty, but H*W fits no size: refused all the same.
        {{tooLarge / 4, 4, 0}, {"rows"}, "H times W times P is too large"},
        {{tooLarge / 4, 0, 2}, {"rows"}, ""},
        {{2, 2}, {"rows", "rows"}, option},
        {{2, 2}, {"rows", "lenient", "lenient"}, option},
        {{2, 2}, {"rows", "interleaved!"}, option},
        {{2, 2}, {"strict", "rows"}, option},
        {{2, 2}, {"rows", ""}, option},
        {{2, 2}, {"rows", "lenient", "interleaved", "lenient"}, "Too many input arguments"},
    };
    const std::vector<uint8_t> code = {1, 2, 3, 4};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.size.size() << " sizes, " << c.texts.size() << " texts: " << c.text);
        const CallResult r = decodeRows(code, c.size, c.texts, 1);
        EXPECT_EQ(r.raised, !c.text.empty());
        EXPECT_EQ(r.text, c.text);
    }
    // A size of another class, a CODE of another class, a number among the options,
    // three outputs: each with its text.
    Array c = svh::makeUint8({4, 1}, code);
    Array s = makeDoubles({2, 2});
    Array s8 = svh::makeUint8({1, 2}, std::vector<unsigned char>{2, 2});
    Array rows = svh::makeChar("rows");
    Array num = makeDoubles({1});
    const auto raised = [](int nlhs, const std::vector<const mxArray *> &in) {
        return svh::call(rowsDecoder(), nlhs, in).text;
    };
    EXPECT_EQ(raised(1, {c.get(), s8.get(), rows.get()}), size);
    EXPECT_EQ(raised(1, {s.get(), s.get(), rows.get()}), "CODE must be a uint8 array");
    EXPECT_EQ(raised(1, {c.get(), s.get(), num.get(), rows.get()}), option);
    EXPECT_EQ(raised(3, {c.get(), s.get(), rows.get()}), "Too many output arguments");
    // Without "rows" the other forms are as they were: "interleaved" is no option.
    Array il = svh::makeChar("interleaved");
    Array m = makeDoubles({2});
    EXPECT_EQ(raised(1, {c.get(), m.get(), il.get()}), "The only option is \"lenient\"");
}

// ---- the host's failures ------------------------------------------------------

// IMAGE, the block and USED, each made to fail in turn: the host's text, nothing
// returned, nothing held.
TEST(RowsDecodeFaults, EveryAllocationFailsCleanly)
{
    const std::vector<size_t> dims = {70, 9, 3};
    const std::vector<uint8_t> image = imageBytes(70 * 9 * 3, 5);
    for (bool interleaved : {false, true}) {
        const std::vector<uint8_t> code = rowsCode(image, dims, interleaved);
        const std::vector<std::string> texts = interleaved
                                                   ? std::vector<std::string>{"rows", "interleaved"}
                                                   : std::vector<std::string>{"rows"};
        for (int nlhs : {1, 2}) {
            const CallResult good = decodeRows(code, {70, 9, 3}, texts, nlhs);
            ASSERT_FALSE(good.raised) << good.text;
            const size_t taken = good.allocations.size();
            ASSERT_EQ(taken, size_t(nlhs) + 1) << "IMAGE, the block, then USED when asked";
            for (size_t k = 1; k <= taken; k++) {
                SCOPED_TRACE(testing::Message() << interleaved << ", " << nlhs
                                                << " outputs, allocation " << k << " fails");
                svh::CallOptions fail;
                fail.failAllocation = k;
                const svh::HostMemory before = svh::hostMemory();
                const CallResult r = decodeRows(code, {70, 9, 3}, texts, nlhs, fail);
                EXPECT_TRUE(r.raised);
                EXPECT_EQ(r.text, "Out of memory");
                EXPECT_EQ(r.outputsSet, 0u);
                EXPECT_EQ(r.allocations.size(), k);
                const svh::HostMemory after = svh::hostMemory();
                EXPECT_EQ(after.arrays, before.arrays);
                EXPECT_EQ(after.blocks, before.blocks);
            }
        }
    }
}

} // namespace
