// SPDX-License-Identifier: MIT
// The decoder in a host whose size type holds less than the machine's: its source
// compiled against tests/narrow_host/mex.h, where the largest size is 32767, and
// linked into this suite, so that mexFunction here is that decoder. An M-by-N
// DATA the host cannot hold gets the module's own text, whether N is given or
// counted from CODE.
#include "decode_support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace
{

using decode_support::decode;
using decode_support::Decoded;

TEST(NarrowHost, MTimesNUpToTheHostsLargestSize)
{
    // Columns of 64 rows, three bytes each: 511 of them are 32704 bytes of DATA,
    // 512 are 32768, one more than the host holds.
    const size_t rows = 64;
    for (size_t cols : {size_t(511), size_t(512)}) {
        std::vector<uint8_t> code;
        for (size_t c = 0; c < cols; c++)
            code.insert(code.end(), {0xFF, 0x07, 0x05});
        for (bool withN : {false, true}) {
            SCOPED_TRACE(testing::Message() << rows << " x " << cols << (withN ? ", N given" : ""));
            const Decoded d = decode(mexFunction, code, double(rows),
                                     withN ? std::optional<double>(double(cols)) : std::nullopt);
            if (rows * cols > 32767) {
                ASSERT_TRUE(d.call.raised);
                EXPECT_EQ(d.call.text, "M times N is too large");
                EXPECT_EQ(d.call.outputsSet, 0u);
            } else {
                ASSERT_FALSE(d.call.raised) << d.call.text;
                EXPECT_EQ(d.cols, cols);
                EXPECT_EQ(d.used, double(code.size()));
            }
        }
    }
}

} // namespace
