// SPDX-License-Identifier: MIT
// Calls of sunvale_decode through the bundled host for the decoder's suites
// (tests/harness/decode_call.hpp), with what is amiss in a call as the test's
// failure.
#ifndef SUNVALE_DECODE_SUPPORT_HPP
#define SUNVALE_DECODE_SUPPORT_HPP

#include "decode_call.hpp"
#include "support.hpp"

#include <optional>
#include <vector>

namespace decode_support
{

using decode_call::Decoded;
using decode_call::makeCode;
using decode_call::makeDouble;

// The decoder of the suite: the module a build forced to one path names
// (SUNVALE_DECODER_UNDER_TEST), else the one built, loaded once per process.
inline svh::MexFunction decoderUnderTest()
{
#if defined(SUNVALE_DECODER_UNDER_TEST)
    static svh::Module module = testing_support::loadBuilt(SUNVALE_DECODER_UNDER_TEST);
    return module.entry();
#else
    return testing_support::decoderEntry();
#endif
}

// Calls `entry` (the decoder) with the given inputs and `nlhs` outputs.
inline Decoded callDecoder(svh::MexFunction entry, const std::vector<const mxArray *> &inputs,
                           int nlhs = 2, const svh::CallOptions &options = {})
{
    Decoded d = decode_call::callDecoder(entry, inputs, nlhs, options);
    EXPECT_TRUE(d.wrong.empty()) << d.wrong;
    return d;
}

// sunvale_decode(CODE, M[, N][, "lenient"]) with plain values.
inline Decoded decode(svh::MexFunction entry, const std::vector<uint8_t> &code, double rows,
                      std::optional<double> cols = std::nullopt, bool lenient = false, int nlhs = 2,
                      const svh::CallOptions &options = {})
{
    Decoded d =
        decode_call::decode(entry, code.data(), code.size(), rows, cols, lenient, nlhs, options);
    EXPECT_TRUE(d.wrong.empty()) << d.wrong;
    return d;
}

} // namespace decode_support

#endif
