// SPDX-License-Identifier: MIT
// sunvale_decode's arguments and the host's failures: every class in every
// position, N-D and empty, as a table; values of M and N that are no size or too
// large; the counts of inputs and outputs; and every allocation of a call made to
// fail in turn, which must raise the host's text, return nothing and leave nothing
// held but what the host itself releases.
#include "decode_support.hpp"
#include "reference_codec.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{

using decode_support::callDecoder;
using decode_support::decode;
using decode_support::Decoded;
using decode_support::makeDouble;
using svh::Array;
using svh::ClassId;

void expectRaised(const std::vector<const mxArray *> &inputs, const std::string &text, int nlhs = 1)
{
    const Decoded d = callDecoder(testing_support::decoderEntry(), inputs, nlhs);
    EXPECT_TRUE(d.call.raised);
    EXPECT_EQ(d.call.text, text);
    EXPECT_EQ(d.call.outputsSet, 0u);
    EXPECT_TRUE(d.call.leftover.empty());
}

// ---- each class in each position ---------------------------------------------

enum class Form { Scalar, NdArray, Empty };
const ClassId classes[] = {ClassId::Char, ClassId::Uint8, ClassId::Double, ClassId::Logical};
const Form forms[] = {Form::Scalar, Form::NdArray, Form::Empty};

// A value of `cls` in `form`: a scalar 2, a 2x3x2 array of 2s, or 0x0.
Array value(ClassId cls, Form form)
{
    if (form == Form::Empty)
        return svh::makeArray(cls, {0, 0});
    Array a = svh::makeArray(cls, form == Form::Scalar ? std::vector<size_t>{1, 1}
                                                       : std::vector<size_t>{2, 3, 2});
    unsigned char *bytes = svh::arrayBytes(a.get());
    const double two = 2;
    for (size_t at = 0; at < svh::arrayByteCount(a.get());)
        if (cls == ClassId::Double) {
            std::memcpy(bytes + at, &two, sizeof two);
            at += sizeof two;
        } else {
            bytes[at++] = 2;
        }
    return a;
}

// CODE, M and N of every class and form: the checks in their documented order.
// A scalar uint8 or double 2 is a good M and N; CODE is read as its bytes, 2s.
TEST(DecodeBadInput, EveryClassInEveryPosition)
{
    for (ClassId codeClass : classes)
        for (Form codeForm : forms)
            for (ClassId mClass : classes)
                for (Form mForm : forms)
                    for (ClassId nClass : {ClassId::Uint8, ClassId::Double, ClassId::Logical})
                        for (Form nForm : forms) {
                            Array code = value(codeClass, codeForm);
                            Array m = value(mClass, mForm);
                            Array n = value(nClass, nForm);
                            const bool mGood = mClass != ClassId::Char &&
                                               mClass != ClassId::Logical && mForm == Form::Scalar;
                            const bool nGood = nClass != ClassId::Logical && nForm == Form::Scalar;
                            const size_t codeBytes = codeForm == Form::Empty    ? 0
                                                     : codeForm == Form::Scalar ? 1
                                                                                : 12;
                            std::string text;
                            if (codeClass != ClassId::Uint8)
                                text = "CODE must be a uint8 array";
                            else if (!mGood)
                                text = "M must be a non-negative whole number";
                            else if (!nGood)
                                text = "N must be a non-negative whole number";
                            else if (codeBytes < 4)
                                text = "CODE is too short for N columns: it ends in column " +
                                       std::to_string(codeBytes / 2 + 1);
                            SCOPED_TRACE(testing::Message()
                                         << int(codeClass) << int(codeForm) << " " << int(mClass)
                                         << int(mForm) << " " << int(nClass) << int(nForm));
                            if (text.empty()) {
                                const Decoded d = callDecoder(testing_support::decoderEntry(),
                                                              {code.get(), m.get(), n.get()});
                                ASSERT_FALSE(d.call.raised) << d.call.text;
                                EXPECT_EQ(d.data, (std::vector<uint8_t>{2, 2, 2, 2}));
                            } else {
                                expectRaised({code.get(), m.get(), n.get()}, text);
                            }
                        }
}

// ---- values of M and N --------------------------------------------------------

TEST(DecodeBadInput, ValuesThatAreNoSize)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 2^64 and up do not fit any size; on a 32-bit host, 2^32 and up.
    const double tooLarge = sizeof(size_t) == 8 ? 18446744073709551616.0 : 4294967296.0;
    const std::string mWhole = "M must be a non-negative whole number";
    const std::string nWhole = "N must be a non-negative whole number";
    struct Case {
        double m, n;
        std::string text;
    };
    const std::vector<Case> cases = {
        {-1, 1, mWhole},
        {1.5, 1, mWhole},
        {-0.5, 1, mWhole},
        {nan, 1, mWhole},
        {inf, 1, mWhole},
        {-inf, 1, mWhole},
        {tooLarge, 1, "M is too large"},
        {1e300, 1, "M is too large"},
        {1, -1, nWhole},
        {1, 0.25, nWhole},
        {1, nan, nWhole},
        {1, inf, nWhole},
        {1, tooLarge, "N is too large"},
        {tooLarge / 2, 2, "M times N is too large"},
        {tooLarge / 1024, 2048, "M times N is too large"},
        {-1, -1, mWhole},
    };
    Array code = decode_support::makeCode({1, 2});
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.m << " x " << c.n);
        Array m = makeDouble(c.m);
        Array n = makeDouble(c.n);
        expectRaised({code.get(), m.get(), n.get()}, c.text);
    }
    // -0 is 0, a whole number.
    const Decoded d = decode(testing_support::decoderEntry(), {}, -0.0, 4.0);
    ASSERT_FALSE(d.call.raised) << d.call.text;
    EXPECT_EQ(d.cols, 4u);
}

// ---- counts and the option ----------------------------------------------------

TEST(DecodeBadInput, CountsAndTheOption)
{
    Array code = decode_support::makeCode({0xC2, 1});
    Array m = makeDouble(2);
    Array n = makeDouble(1);
    Array lenient = svh::makeChar("lenient");
    Array longer = svh::makeChar("lenient!");
    Array other = svh::makeChar("strict");
    Array empty = svh::makeChar("");
    const mxArray *c = code.get();
    expectRaised({}, "Too few input arguments");
    expectRaised({c}, "Too few input arguments");
    expectRaised({c, m.get(), n.get(), n.get()}, "Too many input arguments");
    expectRaised({c, m.get(), n.get(), n.get(), lenient.get()}, "Too many input arguments");
    expectRaised({c, m.get(), n.get(), lenient.get(), lenient.get()}, "Too many input arguments");
    expectRaised({c, m.get()}, "Too many output arguments", 3);
    expectRaised({c, m.get(), other.get()}, "The only option is \"lenient\"");
    expectRaised({c, m.get(), n.get(), longer.get()}, "The only option is \"lenient\"");
    expectRaised({c, m.get(), n.get(), empty.get()}, "The only option is \"lenient\"");
    // A text in N's place with no N after it is the option, not N.
    const Decoded d = callDecoder(testing_support::decoderEntry(), {c, m.get(), lenient.get()});
    EXPECT_FALSE(d.call.raised) << d.call.text;
    // The inputs' own errors come before the option's, the counts before them all.
    Array dbl = makeDouble(1);
    expectRaised({dbl.get(), m.get(), other.get()}, "CODE must be a uint8 array");
    expectRaised({dbl.get(), m.get()}, "Too many output arguments", 3);
}

// ---- the host's failures ------------------------------------------------------

struct FaultCase {
    const char *name;
    std::vector<uint8_t> code;
    double rows;
    std::optional<double> cols;
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class DecodeFaults : public ::testing::TestWithParam<FaultCase>
{
};

// Each allocation of a good call, DATA and then USED, made to fail in turn.
TEST_P(DecodeFaults, EveryAllocationFailsCleanly)
{
    const FaultCase &c = GetParam();
    for (int nlhs : {1, 2}) {
        const Decoded good =
            decode(testing_support::decoderEntry(), c.code, c.rows, c.cols, false, nlhs);
        ASSERT_FALSE(good.call.raised) << good.call.text;
        const size_t taken = good.call.allocations.size();
        ASSERT_EQ(taken, size_t(nlhs)) << "DATA, then USED when asked: nothing else";
        for (size_t k = 1; k <= taken; k++) {
            SCOPED_TRACE(testing::Message() << nlhs << " outputs, allocation " << k << " fails");
            svh::CallOptions fail;
            fail.failAllocation = k;
            const svh::HostMemory before = svh::hostMemory();
            const Decoded d =
                decode(testing_support::decoderEntry(), c.code, c.rows, c.cols, false, nlhs, fail);
            EXPECT_TRUE(d.call.raised);
            EXPECT_EQ(d.call.text, "Out of memory");
            EXPECT_EQ(d.call.outputsSet, 0u);
            EXPECT_EQ(d.call.allocations.size(), k);
            // What the module held when the allocator ended the call, the host
            // released: the figures are the same as before the call.
            const svh::HostMemory after = svh::hostMemory();
            EXPECT_EQ(after.arrays, before.arrays);
            EXPECT_EQ(after.blocks, before.blocks);
        }
    }
}

std::vector<uint8_t> longCode()
{
    std::vector<uint8_t> x(3000);
    for (size_t i = 0; i < x.size(); i++)
        x[i] = static_cast<uint8_t>(i / 7 * 13);
    return testing_support::referenceStream(x, 1000);
}

INSTANTIATE_TEST_SUITE_P(Decoder, DecodeFaults,
                         ::testing::Values(FaultCase{"counted", longCode(), 1000, std::nullopt},
                                           FaultCase{"nGiven", longCode(), 1000, 3.0},
                                           FaultCase{"noColumns", {}, 5, std::nullopt},
                                           FaultCase{"noRows", {}, 0, 7.0}),
                         [](const auto &info) { return std::string(info.param.name); });

// A malformed code found after DATA was taken: the module gives DATA back itself,
// and a thousand of them in a row leave the host as it was.
TEST(DecodeFaultsInARow, MalformedAfterDataLeavesNothing)
{
    const svh::HostMemory before = svh::hostMemory();
    std::vector<uint8_t> code(400, 0x05);
    code[350] = 0x80;
    for (int i = 0; i < 1000; i++) {
        const Decoded d = decode(testing_support::decoderEntry(), code, 100, 4);
        ASSERT_TRUE(d.call.raised);
        ASSERT_EQ(d.call.text, "Byte 0x80 at offset 350 cannot start a unit (column 4)");
        ASSERT_EQ(d.call.allocations.size(), 1u) << "DATA was taken";
        ASSERT_TRUE(d.call.leftover.empty());
    }
    const svh::HostMemory after = svh::hostMemory();
    EXPECT_EQ(after.arrays, before.arrays);
    EXPECT_EQ(after.arrayBytes, before.arrayBytes);
    EXPECT_EQ(after.blocks, before.blocks);
}

} // namespace
