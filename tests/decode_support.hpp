// SPDX-License-Identifier: MIT
// Calls of sunvale_decode through the bundled host, for the decoder's suites: the
// inputs built from plain values, what came back read out, and the rules of every
// call checked on the way.
#ifndef SUNVALE_DECODE_SUPPORT_HPP
#define SUNVALE_DECODE_SUPPORT_HPP

#include "decode_inputs.hpp"
#include "support.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace decode_support
{

struct Decoded {
    svh::CallResult call;
    std::vector<uint8_t> data; // DATA's bytes, column by column
    size_t rows = 0;           // DATA's shape
    size_t cols = 0;
    double used = -1; // USED, when asked for
};

using decode_inputs::makeDouble;

inline svh::Array makeCode(const std::vector<uint8_t> &code)
{
    return decode_inputs::makeCode(code.data(), code.size());
}

// Calls `entry` (the decoder) with the given inputs and `nlhs` outputs, checks the
// rules of every call, and reads out DATA and USED when they came back.
inline Decoded callDecoder(svh::MexFunction entry, const std::vector<const mxArray *> &inputs,
                           int nlhs = 2, const svh::CallOptions &options = {})
{
    Decoded d;
    const int fds = invariants::openDescriptors();
    d.call = svh::call(entry, nlhs, inputs, options);
    EXPECT_TRUE(testing_support::keptInvariants(fds, d.call, nlhs > 1 ? nlhs : 1));
    if (d.call.raised)
        return d;
    const svh::SharedArray &data = d.call.outputs.at(0);
    EXPECT_TRUE(data != nullptr) << "no DATA";
    if (data == nullptr)
        return d;
    EXPECT_EQ(svh::arrayClass(data.get()), svh::ClassId::Uint8);
    EXPECT_EQ(svh::arrayDims(data.get()).size(), 2u);
    d.rows = mxGetM(data.get());
    d.cols = mxGetN(data.get());
    const unsigned char *bytes = svh::arrayBytes(data.get());
    d.data.assign(bytes, bytes + svh::arrayByteCount(data.get()));
    if (nlhs > 1) {
        const svh::SharedArray &used = d.call.outputs.at(1);
        EXPECT_TRUE(used != nullptr) << "no USED";
        if (used != nullptr) {
            EXPECT_EQ(svh::arrayClass(used.get()), svh::ClassId::Double);
            EXPECT_EQ(mxGetNumberOfElements(used.get()), 1u);
            d.used = mxGetScalar(used.get());
        }
    }
    return d;
}

// sunvale_decode(CODE, M[, N][, "lenient"]) with plain values.
inline Decoded decode(svh::MexFunction entry, const std::vector<uint8_t> &code, double rows,
                      std::optional<double> cols = std::nullopt, bool lenient = false, int nlhs = 2,
                      const svh::CallOptions &options = {})
{
    const decode_inputs::Inputs in =
        decode_inputs::make(code.data(), code.size(), rows, cols, lenient);
    return callDecoder(entry, in.list, nlhs, options);
}

} // namespace decode_support

#endif
