// SPDX-License-Identifier: MIT
// A build of the module's source with one forcing macro, SUNVALE_ENCODER_ and a
// path's name, for each path the build has (tests/CMakeLists.txt; CMake sets
// SUNVALE_TEST_FORCED_PATH to that path's id): it compiles, and its choice is
// that path for every array, small or large. Which path codes correctly is the
// other encoder suites' part; they run every path the CPU has.
#include "sunvale.cpp"

#include "encoder_paths.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#ifndef SUNVALE_TEST_FORCED_PATH
#error "SUNVALE_TEST_FORCED_PATH must name the forced path's id"
#endif

namespace
{

TEST(ForcedBuild, ChoosesTheForcedPathForEveryArray)
{
    const EncoderPath want = SUNVALE_TEST_FORCED_PATH;
    const size_t ask = SUNVALE_ASK_CPU_MIN_BYTES;
    const struct {
        size_t rows, cols;
    } arrays[] = {{1, 1}, {ask - 1, 1}, {ask, 1}, {4096, 4096}, {SIZE_MAX / 2, 3}};
    for (const auto &a : arrays)
        EXPECT_STREQ(encoder_paths::name(choosePath(a.rows, a.cols)), encoder_paths::name(want))
            << a.rows << " by " << a.cols;
}

} // namespace
