// SPDX-License-Identifier: MIT
// The column encoder against the byte format's table, and against the reference
// encoder and an independent decoder on many columns: every path of the build that
// this CPU runs.
//
// The encoder is a static function of the module, which exports mexFunction alone,
// so the suite compiles the module's source into itself to reach it.
#include "sunvale.cpp"

#include "data_classes.hpp"
#include "encoder_paths.hpp"
#include "reference_codec.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

using data_classes::DataClass;

using encoder_paths::runnable;

std::vector<uint8_t> encode(EncoderPath path, const std::vector<uint8_t> &col)
{
    // A canary past the 2*M bytes the caller provides shows any write beyond them.
    std::vector<uint8_t> out(2 * col.size() + 1, 0xA5);
    size_t len = encodeColumn(path, col.data(), col.size(), out.data());
    EXPECT_LE(len, 2 * col.size());
    EXPECT_EQ(out.back(), 0xA5) << "encoder wrote past 2*M bytes";
    out.resize(len);
    return out;
}

std::vector<uint8_t> repeat(size_t n, uint8_t v)
{
    return std::vector<uint8_t>(n, v);
}

std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char *name;
    std::vector<uint8_t> column;
    std::vector<uint8_t> code;
};

// Shown by the test runner in place of a byte dump.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// Lone bytes 0x40, 0x41, ... in a row: a whole vector chunk and more of lone bytes
// above 0x3F, each coded as 0xC1 and the byte.
Case loneHighBytes(const char *name, size_t n)
{
    Case c{name, {}, {}};
    for (size_t k = 0; k < n; k++) {
        c.column.push_back(uint8_t(0x40 + k));
        c.code.push_back(0xC1);
        c.code.push_back(uint8_t(0x40 + k));
    }
    return c;
}

class FormatTable : public ::testing::TestWithParam<Case>
{
};

TEST_P(FormatTable, CodesColumnExactly)
{
    for (const auto &p : runnable())
        EXPECT_EQ(encode(p.id, GetParam().column), GetParam().code) << p.name;
}

INSTANTIATE_TEST_SUITE_P(
    Encoder, FormatTable,
    ::testing::Values(Case{"zero", {0x00}, {0x00}}, Case{"bareMax", {0x3F}, {0x3F}},
                      Case{"lowestCounted", {0x40}, {0xC1, 0x40}},
                      Case{"loneBF", {0xBF}, {0xC1, 0xBF}}, Case{"loneC0", {0xC0}, {0xC1, 0xC0}},
                      Case{"loneFF", {0xFF}, {0xC1, 0xFF}},
                      Case{"smallPair", {0x01, 0x01}, {0xC2, 0x01}},
                      Case{"alternatingLow", {0x10, 0x11, 0x10, 0x11}, {0x10, 0x11, 0x10, 0x11}},
                      Case{"twoHigh", {0xC5, 0xC6}, {0xC1, 0xC5, 0xC1, 0xC6}},
                      Case{"loneThenRun", {0x03, 0x02, 0x02, 0x02}, {0x03, 0xC3, 0x02}},
                      Case{"run63", repeat(63, 0x05), {0xFF, 0x05}},
                      Case{"run64Low", repeat(64, 0x05), {0xFF, 0x05, 0x05}},
                      Case{"run64High", repeat(64, 0x80), {0xFF, 0x80, 0xC1, 0x80}},
                      Case{"run126", repeat(126, 0x3F), {0xFF, 0x3F, 0xFF, 0x3F}},
                      Case{"run127", repeat(127, 0x00), {0xFF, 0x00, 0xFF, 0x00, 0x00}},
                      Case{"run130High", repeat(130, 0xFF), {0xFF, 0xFF, 0xFF, 0xFF, 0xC4, 0xFF}},
                      Case{"fullRunsTwoValues",
                           join(repeat(63, 0x05), repeat(68, 0x90)),
                           {0xFF, 0x05, 0xFF, 0x90, 0xC5, 0x90}},
                      Case{"fullRunThenShorter",
                           join(repeat(63, 0xA0), repeat(62, 0xA1)),
                           {0xFF, 0xA0, 0xFE, 0xA1}},
                      Case{"emptyColumn", {}, {}}, loneHighBytes("loneHigh16", 16),
                      loneHighBytes("loneHigh17", 17), loneHighBytes("loneHigh32", 32),
                      loneHighBytes("loneHigh48", 48)),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

struct RoundTrip {
    DataClass cls;
    size_t rows;
};

void PrintTo(const RoundTrip &c, std::ostream *os)
{
    *os << data_classes::className(c.cls) << ", " << c.rows << " rows";
}

class EncoderRoundTrip : public ::testing::TestWithParam<RoundTrip>
{
};

TEST_P(EncoderRoundTrip, MatchesReferenceAndDecodesBack)
{
    data_classes::Rng rng{GetParam().rows * 31 + uint64_t(GetParam().cls)};
    for (int trial = 0; trial < 50; trial++) {
        const std::vector<uint8_t> col = data_classes::column(GetParam().cls, GetParam().rows, rng);
        for (const auto &p : runnable()) {
            SCOPED_TRACE(p.name);
            const std::vector<uint8_t> code = encode(p.id, col);
            ASSERT_EQ(code, ref::encode(col));
            size_t pos = 0;
            auto back = ref::decodeColumn(code, &pos, col.size());
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(*back, col);
            EXPECT_EQ(pos, code.size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Encoder, EncoderRoundTrip,
    ::testing::Values(RoundTrip{DataClass::Random, 1}, RoundTrip{DataClass::Random, 7},
                      RoundTrip{DataClass::Random, 4096}, RoundTrip{DataClass::Low, 1000},
                      RoundTrip{DataClass::Runs, 1}, RoundTrip{DataClass::Runs, 64},
                      RoundTrip{DataClass::Runs, 5000}, RoundTrip{DataClass::Worst, 333}));

TEST(Encoder, WorstCaseFillsTwiceTheRows)
{
    data_classes::Rng rng{7};
    const std::vector<uint8_t> col = data_classes::column(DataClass::Worst, 1024, rng);
    for (const auto &p : runnable())
        EXPECT_EQ(encode(p.id, col).size(), 2 * col.size()) << p.name;
}

} // namespace
