// SPDX-License-Identifier: MIT
// The fixture of the encoder suites, for the builds that force one path. A forced
// path runs with no check of the CPU, so on a CPU without its instructions every
// test would die on an illegal instruction. Before each test the CPU is asked
// through the compiler's runtime (never through the module); where the path
// cannot run here, the test prints so and fails, or, with
// SUNVALE_ALLOW_MISSING_PATHS set in the environment, is skipped, which ctest
// lists as not run. It never passes.
#ifndef SUNVALE_FORCED_PATH_HPP
#define SUNVALE_FORCED_PATH_HPP

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace forced_path
{

// The instructions that the forced path needs and this CPU or system lacks, or
// null (no path forced, or the CPU has them).
inline const char *missingInstructions()
{
#if defined(SUNVALE_ENCODER_AVX2)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") ? nullptr
                                                                              : "AVX2 or POPCNT";
#elif defined(SUNVALE_ENCODER_SSSE3)
    return __builtin_cpu_supports("ssse3") ? nullptr : "SSSE3";
#elif defined(SUNVALE_ENCODER_SSE2)
    return __builtin_cpu_supports("sse2") ? nullptr : "SSE2";
#else
    return nullptr;
#endif
}

class Test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        const char *missing = missingInstructions();
        if (missing == nullptr)
            return;
        std::printf("*** this CPU lacks %s: the forced encoder path is NOT tested here ***\n",
                    missing);
        std::fflush(stdout);
        if (std::getenv("SUNVALE_ALLOW_MISSING_PATHS") != nullptr)
            GTEST_SKIP() << "this CPU lacks " << missing << " (SUNVALE_ALLOW_MISSING_PATHS is set)";
        FAIL() << "this CPU lacks " << missing
               << "; set SUNVALE_ALLOW_MISSING_PATHS=1 to have the test skipped";
    }
};

} // namespace forced_path

#endif
