// SPDX-License-Identifier: MIT
// The stream buffer's size as the module works it out, from the module's own
// source, for the suites that check the allocations of a call.
#include "sunvale.cpp"

#include "support.hpp"

namespace testing_support
{

const size_t streamBufferMin = SUNVALE_STREAM_BUFFER_MIN;
const size_t streamBufferMax = SUNVALE_STREAM_BUFFER_MAX;

size_t streamBufferFor(size_t rows, size_t cols)
{
    return chooseStreamBufferSize(rows, cols);
}

} // namespace testing_support
