// SPDX-License-Identifier: MIT
// sunvale_decode through the bundled host: round trips through every encoder for
// every data class and column length, a caller's header and trailer around the
// code, runs written as count units where the encoder writes lone bytes, the
// lenient reading, and the malformed codes and bad arguments with their exact texts.
//
// Built once for the module as built and once for each build forced to one path
// (SUNVALE_DECODER_UNDER_TEST names that module's file).
#include "data_classes.hpp"
#include "decode_support.hpp"
#include "reference_codec.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{

using data_classes::DataClass;
using decode_support::decode;
using decode_support::Decoded;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

svh::MexFunction decoder()
{
    return decode_support::decoderUnderTest();
}

#if defined(SUNVALE_DECODER_NEEDS_SSSE3)
// The module under test runs SSSE3 code with no question to the CPU: on a CPU
// without it every call would die of an illegal instruction. Then the run fails
// at once, saying why, and no test runs: a path left out must never pass.
class CpuHasSsse3 : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        if (!__builtin_cpu_supports("ssse3"))
            GTEST_FAIL() << "*** this CPU lacks SSSE3: the decoder forced to the ssse3 path "
                            "cannot run here, and is NOT tested ***";
    }
};
::testing::Environment *const cpuCheck = ::testing::AddGlobalTestEnvironment(new CpuHasSsse3);
#endif
#if defined(SUNVALE_DECODER_NEEDS_AVX512)
// Likewise for the decoder forced to the AVX-512 expansion.
class CpuHasAvx512 : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        if (!__builtin_cpu_supports("avx512bw") || !__builtin_cpu_supports("avx512vbmi2"))
            GTEST_FAIL() << "*** this CPU lacks AVX-512 VBMI2: the decoder forced to the avx512 "
                            "path cannot run here, and is NOT tested ***";
    }
};
::testing::Environment *const wideCheck = ::testing::AddGlobalTestEnvironment(new CpuHasAvx512);
#endif

// ---- encoders ----------------------------------------------------------------
// Every encoder whose code the decoder must read: the module as built, through a
// file as users get it, and the reference loop. A forced encoder path joins the
// list as one more entry.
struct Encoder {
    const char *name;
    std::function<std::vector<uint8_t>(const std::vector<uint8_t> &data, size_t rows)> code;
};

std::vector<uint8_t> moduleCode(const std::vector<uint8_t> &data, size_t rows)
{
    ScratchDir dir;
    const std::string file = dir.file("code.bin");
    svh::Array name = svh::makeChar(file);
    svh::Array array = svh::makeUint8({rows, data.size() / rows}, data);
    svh::CallResult r = svh::call(testing_support::moduleEntry(), 0, {name.get(), array.get()});
    EXPECT_FALSE(r.raised) << r.text;
    return readFile(file);
}

const Encoder encoders[] = {
    {"module", moduleCode},
    {"reference", testing_support::referenceStream},
};

void PrintTo(const Encoder &e, std::ostream *os)
{
    *os << e.name;
}

// ---- round trips -------------------------------------------------------------

class RoundTrip : public ::testing::TestWithParam<std::tuple<Encoder, DataClass>>
{
};

// DATA = sunvale_decode(code_of(X), M) and (..., M, N) give X back, and USED is
// the whole code.
void expectRoundTrip(const Encoder &enc, const std::vector<uint8_t> &x, size_t rows)
{
    const size_t cols = x.size() / rows;
    const std::vector<uint8_t> code = enc.code(x, rows);
    for (bool withN : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << rows << " rows, " << cols << " columns" << (withN ? ", N given" : ""));
        const Decoded d = withN ? decode(decoder(), code, double(rows), double(cols))
                                : decode(decoder(), code, double(rows));
        ASSERT_FALSE(d.call.raised) << d.call.text;
        EXPECT_EQ(d.rows, rows);
        EXPECT_EQ(d.cols, cols);
        EXPECT_TRUE(d.data == x) << "DATA differs from the array coded";
        EXPECT_EQ(d.used, double(code.size()));
    }
}

TEST_P(RoundTrip, EveryColumnLengthFrom1To200)
{
    const auto &[enc, cls] = GetParam();
    for (size_t rows = 1; rows <= 200; rows++)
        expectRoundTrip(enc, data_classes::makeData(cls, rows * 3, rows), rows);
}

TEST_P(RoundTrip, LongColumns)
{
    const auto &[enc, cls] = GetParam();
    for (size_t rows : {size_t(4096), size_t(63 * 64 + 5), size_t(100003)})
        expectRoundTrip(enc, data_classes::makeData(cls, rows * 2, 7), rows);
}

INSTANTIATE_TEST_SUITE_P(AllClasses, RoundTrip,
                         ::testing::Combine(::testing::ValuesIn(encoders),
                                            ::testing::ValuesIn(data_classes::allClasses)),
                         [](const auto &info) {
                             std::string n = std::string(std::get<0>(info.param).name) + "_" +
                                             data_classes::className(std::get<1>(info.param));
                             for (char &ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// Runs of one value across many whole and part units, and every run length at
// a column's end, where the fast loops hand over to the checked one.
TEST(RoundTripRuns, EveryRunLengthAtEveryPlaceOfAColumn)
{
    for (size_t rows : {size_t(70), size_t(200)})
        for (size_t run = 1; run <= 130; run++)
            for (size_t at = 0; at + run <= rows; at += 13) {
                std::vector<uint8_t> x(rows * 2, 0x11);
                for (size_t i = 0; i < rows * 2; i++)
                    x[i] = static_cast<uint8_t>(i % 3 == 0 ? 0x90 + i % 7 : i % 5);
                for (size_t i = 0; i < run; i++)
                    x[rows + at + i] = 0xE7;
                expectRoundTrip(encoders[1], x, rows);
            }
}

// ---- a caller's records around the code --------------------------------------

TEST(CallerRecords, HeaderThenTwoFramesThenTrailer)
{
    ScratchDir dir;
    const std::string file = dir.file("frames.bin");
    const std::vector<uint8_t> header = testing_support::bytesOf("SVHEAD\x01\x02");
    const std::vector<uint8_t> first = data_classes::makeData(DataClass::Image, 37 * 5, 3);
    const std::vector<uint8_t> second = data_classes::makeData(DataClass::Photo, 50 * 2, 4);
    writeFile(file, header);
    for (const auto *frame : {&first, &second}) {
        const size_t rows = frame == &first ? 37 : 50;
        svh::Array name = svh::makeChar(file);
        svh::Array array = svh::makeUint8({rows, frame->size() / rows}, *frame);
        ASSERT_FALSE(
            svh::call(testing_support::moduleEntry(), 0, {name.get(), array.get()}).raised);
    }
    std::vector<uint8_t> bytes = readFile(file);
    const std::vector<uint8_t> trailer{0x80, 0x40, 0xC0};
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());

    // The caller skips its header, decodes one frame and goes on from USED.
    std::vector<uint8_t> code(bytes.begin() + header.size(), bytes.end());
    const Decoded a = decode(decoder(), code, 37, 5);
    ASSERT_FALSE(a.call.raised) << a.call.text;
    EXPECT_TRUE(a.data == first);
    const size_t firstLen = testing_support::referenceStream(first, 37).size();
    EXPECT_EQ(a.used, double(firstLen));

    std::vector<uint8_t> rest(code.begin() + firstLen, code.end());
    const Decoded b = decode(decoder(), rest, 50, 2);
    ASSERT_FALSE(b.call.raised) << b.call.text;
    EXPECT_TRUE(b.data == second);
    EXPECT_EQ(b.used, double(rest.size() - trailer.size()));

    // Without N the trailer is read as code, and its offset is the caller's CODE's.
    const Decoded c = decode(decoder(), rest, 50);
    ASSERT_TRUE(c.call.raised);
    EXPECT_EQ(c.call.text, "Byte 0x80 at offset " + std::to_string(rest.size() - 3) +
                               " cannot start a unit (column 3)");
}

// ---- other writers -------------------------------------------------------------

// Every lone byte written as a count unit of one (C1 05 where the encoder writes 05),
// and runs split into shorter units: the same DATA.
TEST(OtherWriters, CountUnitsForEveryRunDecodeTheSame)
{
    for (DataClass cls : data_classes::allClasses) {
        SCOPED_TRACE(data_classes::className(cls));
        const size_t rows = 300;
        const std::vector<uint8_t> x = data_classes::makeData(cls, rows * 4, 9);
        std::vector<uint8_t> code;
        for (size_t at = 0; at < x.size();) {
            size_t n = 1;
            while (n < 40 && (at + n) % rows != 0 && x[at + n] == x[at])
                n++;
            code.push_back(static_cast<uint8_t>(0xC0 | n));
            code.push_back(x[at]);
            at += n;
        }
        const Decoded d = decode(decoder(), code, rows);
        ASSERT_FALSE(d.call.raised) << d.call.text;
        EXPECT_TRUE(d.data == x);
        EXPECT_EQ(d.used, double(code.size()));
    }
}

// "lenient" takes 0x40..0xBF as lone bytes, in the fast loops' chunks and in the
// checked loop alike; without it each is refused where it stands.
TEST(OtherWriters, LenientTakesLoneHighBytes)
{
    for (size_t rows : {size_t(3), size_t(500)}) {
        std::vector<uint8_t> x(rows * 2);
        for (size_t i = 0; i < x.size(); i++)
            x[i] = static_cast<uint8_t>(i % 11 == 0 ? 0x40 + i % 128 : i % 64);
        const Decoded strict = decode(decoder(), x, double(rows));
        ASSERT_TRUE(strict.call.raised);
        EXPECT_EQ(strict.call.text, "Byte 0x40 at offset 0 cannot start a unit (column 1)");
        const Decoded d = decode(decoder(), x, double(rows), std::nullopt, true);
        ASSERT_FALSE(d.call.raised) << d.call.text;
        EXPECT_TRUE(d.data == x);
        EXPECT_EQ(d.used, double(x.size()));
    }
}

std::string hex(unsigned b)
{
    const char *d = "0123456789ABCDEF";
    return std::string{d[b >> 4], d[b & 15]};
}

// Lone high bytes among short runs, as another writer codes photo-like data: the
// blocks of short runs read them as lone bytes with "lenient", and refuse the
// first without it.
TEST(OtherWriters, LenientTakesLoneHighBytesAmongShortRuns)
{
    const size_t rows = 4096;
    const std::vector<uint8_t> x = data_classes::makeData(DataClass::Photo, rows * 5, 11);
    std::vector<uint8_t> code;
    size_t firstHigh = SIZE_MAX, firstHighColumn = 0;
    for (size_t at = 0; at < x.size();) {
        size_t n = 1;
        while (n < 16 && (at + n) % rows != 0 && x[at + n] == x[at])
            n++;
        if (n == 1 && x[at] <= 0xBF) {
            if (x[at] > 0x3F && firstHigh == SIZE_MAX) {
                firstHigh = code.size();
                firstHighColumn = at / rows + 1;
            }
            code.push_back(x[at]);
        } else {
            code.push_back(static_cast<uint8_t>(0xC0 | n));
            code.push_back(x[at]);
        }
        at += n;
    }
    ASSERT_NE(firstHigh, SIZE_MAX);
    const Decoded d = decode(decoder(), code, double(rows), std::nullopt, true);
    ASSERT_FALSE(d.call.raised) << d.call.text;
    EXPECT_TRUE(d.data == x);
    EXPECT_EQ(d.used, double(code.size()));
    const Decoded strict = decode(decoder(), code, double(rows), 5);
    ASSERT_TRUE(strict.call.raised);
    EXPECT_EQ(strict.call.text, "Byte 0x" + hex(code[firstHigh]) + " at offset " +
                                    std::to_string(firstHigh) + " cannot start a unit (column " +
                                    std::to_string(firstHighColumn) + ")");
}

// ---- malformed codes ---------------------------------------------------------------

struct Malformed {
    std::string name;
    std::vector<uint8_t> code;
    double rows;
    std::optional<double> cols;
    bool lenient;
    std::string text;
};

void PrintTo(const Malformed &m, std::ostream *os)
{
    *os << m.name;
}

std::vector<Malformed> malformedCodes()
{
    std::vector<Malformed> t;
    // Every byte that cannot start a unit, first and after a whole column; with
    // "lenient", 0xC0 only. A long CODE puts it in the fast loops' reach too.
    for (unsigned b = 0x40; b <= 0xC0; b++) {
        const std::string at = "byte " + hex(b);
        t.push_back({at + " first",
                     {uint8_t(b), 1, 2},
                     3,
                     std::nullopt,
                     false,
                     "Byte 0x" + hex(b) + " at offset 0 cannot start a unit (column 1)"});
        std::vector<uint8_t> longCode(300, 0x05);
        longCode[203] = uint8_t(b);
        t.push_back({at + " in column 3", longCode, 100, 3, false,
                     "Byte 0x" + hex(b) + " at offset 203 cannot start a unit (column 3)"});
    }
    std::vector<uint8_t> c0(300, 0x3F);
    c0[150] = 0xC0;
    t.push_back({"C0 lenient", c0, 100, std::nullopt, true,
                 "Byte 0xC0 at offset 150 cannot start a unit (column 2)"});
    // A count with no value: CODE's last byte, with N and without.
    for (bool withN : {false, true}) {
        const std::optional<double> n = withN ? std::optional<double>(2) : std::nullopt;
        const std::string w = withN ? " N given" : "";
        t.push_back({"count alone" + w,
                     {0xC3},
                     3,
                     n,
                     false,
                     "Count byte at offset 0 has no value after it (column 1)"});
        t.push_back({"count last" + w,
                     {0x01, 0x02, 0x03, 0x07, 0xC2},
                     3,
                     n,
                     false,
                     "Count byte at offset 4 has no value after it (column 2)"});
        std::vector<uint8_t> longCode(299, 0x07);
        longCode.push_back(0xFF);
        t.push_back({"count last of a long CODE" + w, longCode, 200, n, false,
                     "Count byte at offset 299 has no value after it (column 2)"});
    }
    // A run crossing a short column's end, from every offset of the column, in the
    // first column and the second; and one crossing a long column.
    const size_t m = 5;
    for (size_t col = 1; col <= 2; col++)
        for (size_t p = 0; p < m; p++)
            for (size_t over = 1; over <= 2; over++) {
                std::vector<uint8_t> code;
                if (col == 2)
                    code = {0xC5, 0x09};
                code.insert(code.end(), p, 0x01);
                const size_t start = code.size();
                code.push_back(uint8_t(0xC0 | (m - p + over)));
                code.push_back(0x09);
                code.insert(code.end(), 10, 0x02);
                t.push_back({"crossing column " + std::to_string(col) + " at " + std::to_string(p) +
                                 " by " + std::to_string(over),
                             code, double(m), std::nullopt, false,
                             "Unit at offset " + std::to_string(start) +
                                 " crosses the end of column " + std::to_string(col)});
            }
    std::vector<uint8_t> longCross(100, 0x01);
    longCross.insert(longCross.end(), {0xFF, 0x33});
    longCross.insert(longCross.end(), 100, 0x01);
    t.push_back({"crossing a long column", longCross, 150, std::nullopt, false,
                 "Unit at offset 100 crosses the end of column 1"});
    // Short runs after lone bytes that ran past a column's end, in blocks of lone
    // bytes and in blocks with runs: the first run to cross the next column's end
    // is named, for runs of every short length; found by the decoding (N given)
    // and by the walk that counts the columns first (without N).
    for (bool withN : {false, true})
        for (size_t lone : {size_t(129), size_t(95)})
            for (unsigned n : {2u, 3u, 8u, 9u, 16u}) {
                const size_t rows = 100;
                std::vector<uint8_t> code(lone, 0x21);
                size_t filled = lone % rows;
                while (filled + n <= rows) {
                    code.insert(code.end(), {uint8_t(0xC0 | n), 0x9A});
                    filled += n;
                }
                const size_t start = code.size();
                code.insert(code.end(), {uint8_t(0xC0 | n), 0x9A});
                code.insert(code.end(), 200, 0x01);
                t.push_back({"short runs crossing after " + std::to_string(lone) +
                                 " lone bytes by " + std::to_string(n) + (withN ? " N given" : ""),
                             code, double(rows), withN ? std::optional<double>(3) : std::nullopt,
                             false,
                             "Unit at offset " + std::to_string(start) +
                                 " crosses the end of column " + std::to_string(lone / rows + 1)});
            }
    // CODE ending inside a column, without N; too short for N, found by the pass
    // before DATA is taken (N columns cannot fit) and by the decoding itself.
    t.push_back({"ends inside", {1, 2, 3}, 2, std::nullopt, false, "CODE ends inside column 2"});
    t.push_back({"ends inside a run",
                 {0xC5, 1, 0xC2, 2},
                 5,
                 std::nullopt,
                 false,
                 "CODE ends inside column 2"});
    t.push_back({"too short, cannot fit",
                 {1},
                 100,
                 5,
                 false,
                 "CODE is too short for N columns: it ends in column 1"});
    t.push_back({"too short, after two columns",
                 {0xC2, 7, 0xC2, 8},
                 2,
                 3,
                 false,
                 "CODE is too short for N columns: it ends in column 3"});
    t.push_back({"too short, inside column 2",
                 {0xC2, 7, 0xC1, 8},
                 2,
                 2,
                 false,
                 "CODE is too short for N columns: it ends in column 2"});
    t.push_back({"too short, empty",
                 {},
                 1,
                 1,
                 false,
                 "CODE is too short for N columns: it ends in column 1"});
    t.push_back({"M of 0 without N", {}, 0, std::nullopt, false, "M of 0 needs N"});
    t.push_back({"M of 0 without N, lenient", {1}, 0, std::nullopt, true, "M of 0 needs N"});
    return t;
}

class MalformedCode : public ::testing::TestWithParam<Malformed>
{
};

TEST_P(MalformedCode, RaisesItsTextAndReturnsNothing)
{
    const Malformed &m = GetParam();
    for (int nlhs : {0, 1, 2}) {
        const Decoded d = decode(decoder(), m.code, m.rows, m.cols, m.lenient, nlhs);
        ASSERT_TRUE(d.call.raised);
        EXPECT_EQ(d.call.text, m.text);
        EXPECT_EQ(d.call.outputsSet, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedCode, ::testing::ValuesIn(malformedCodes()),
                         [](const auto &info) {
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// ---- edges that are not faults ---------------------------------------------------

TEST(Edges, EmptyShapesAndTheBytesLeftAfterNColumns)
{
    struct Case {
        std::vector<uint8_t> code;
        double rows;
        std::optional<double> cols;
        size_t wantRows, wantCols;
        std::vector<uint8_t> data;
        double used;
    };
    const std::vector<Case> cases = {
        {{}, 4, std::nullopt, 4, 0, {}, 0},                       // nothing coded
        {{}, 0, 3, 0, 3, {}, 0},                                  // 0 x 3
        {{0xC0, 0x40}, 0, 2, 0, 2, {}, 0},                        // M = 0 reads nothing
        {{0xC2, 5, 0x80}, 2, 0, 2, 0, {}, 0},                     // N = 0 reads nothing
        {{0xC2, 5, 0x80, 0xC0}, 2, 1, 2, 1, {5, 5}, 2},           // the rest is the caller's
        {{0xFF, 0xAA, 0xC1, 0xAA}, 64, 1, 64, 1, {}, 4},          // one full run and one more
        {{0x3F, 0xC1, 0x3F}, 1, std::nullopt, 1, 2, {63, 63}, 3}, // a count of one
    };
    for (const Case &c : cases) {
        const Decoded d = decode(decoder(), c.code, c.rows, c.cols);
        ASSERT_FALSE(d.call.raised) << d.call.text;
        EXPECT_EQ(d.rows, c.wantRows);
        EXPECT_EQ(d.cols, c.wantCols);
        if (c.wantRows == 64)
            EXPECT_EQ(d.data, std::vector<uint8_t>(64, 0xAA));
        else
            EXPECT_EQ(d.data, c.data);
        EXPECT_EQ(d.used, c.used);
    }
}

// Codes that exactly fill their columns, some with each byte standing for as many
// output bytes as a byte can: none is refused as too short for N, and USED is the
// whole CODE, with N and without.
TEST(Edges, CodesThatExactlyFillTheColumns)
{
    const struct {
        std::vector<uint8_t> code;
        size_t rows, cols;
    } cases[] = {
        {{0xFF, 0x07}, 63, 1},
        {{0xFF, 0x07, 0x05}, 64, 1},
        {{0x05}, 1, 1},
        {{0x03}, 1, 1},
        {{0xFF, 0x07, 0xFF, 0x08, 0x05}, 127, 1},
        {{0xFF, 0x07, 0x05, 0xFF, 0x08, 0x06}, 64, 2},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> want;
        size_t pos = 0;
        for (size_t col = 0; col < c.cols; col++) {
            const std::optional<std::vector<uint8_t>> column =
                ref::decodeColumn(c.code, &pos, c.rows);
            ASSERT_TRUE(column.has_value());
            want.insert(want.end(), column->begin(), column->end());
        }
        ASSERT_EQ(pos, c.code.size());
        for (bool withN : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << c.rows << " x " << c.cols << (withN ? ", N given" : ""));
            const Decoded d = withN ? decode(decoder(), c.code, double(c.rows), double(c.cols))
                                    : decode(decoder(), c.code, double(c.rows));
            ASSERT_FALSE(d.call.raised) << d.call.text;
            EXPECT_EQ(d.rows, c.rows);
            EXPECT_EQ(d.cols, c.cols);
            EXPECT_EQ(d.data, want);
            EXPECT_EQ(d.used, double(c.code.size()));
        }
    }
}

// With no output asked for, DATA still comes back (as the host's answer); USED only
// when asked.
TEST(Edges, OutputsAsAsked)
{
    for (int nlhs : {0, 1, 2}) {
        const Decoded d = decode(decoder(), {0xC3, 1}, 3, std::nullopt, false, nlhs);
        ASSERT_FALSE(d.call.raised) << d.call.text;
        EXPECT_EQ(d.call.outputsSet, nlhs == 2 ? 2u : 1u);
        EXPECT_EQ(d.data, (std::vector<uint8_t>{1, 1, 1}));
    }
}

} // namespace
