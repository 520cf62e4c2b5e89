// SPDX-License-Identifier: MIT
// For the encoder suites built with one path forced. A forced path runs with no
// check of the CPU, so on a CPU without its instructions every test would die on
// an illegal instruction. Before any test runs, the CPU is asked through the
// compiler's runtime (never through the module), and where the path cannot run
// here the suite prints so and fails; with SUNVALE_ALLOW_MISSING_PATHS set in the
// environment its tests are reported as skipped instead, which ctest lists as not
// run. Either way the output says which instructions were missing.
#ifndef SUNVALE_FORCED_PATH_HPP
#define SUNVALE_FORCED_PATH_HPP

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace forced_path
{

// The instruction set that the forced path needs and this CPU or system lacks,
// or null (no path forced, or the CPU has it).
inline const char *missingInstructions()
{
#if defined(SUNVALE_ENCODER_AVX2)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") ? nullptr
                                                                              : "AVX2 and POPCNT";
#elif defined(SUNVALE_ENCODER_SSSE3)
    return __builtin_cpu_supports("ssse3") ? nullptr : "SSSE3";
#elif defined(SUNVALE_ENCODER_SSE2)
    return __builtin_cpu_supports("sse2") ? nullptr : "SSE2";
#else
    return nullptr;
#endif
}

class CpuCheck : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        const char *missing = missingInstructions();
        if (missing == nullptr)
            return;
        std::printf("*** this CPU lacks %s: the forced %s path is NOT tested here ***\n", missing,
                    missing);
        std::fflush(stdout);
        if (std::getenv("SUNVALE_ALLOW_MISSING_PATHS") != nullptr)
            GTEST_SKIP() << "this CPU lacks " << missing << " (SUNVALE_ALLOW_MISSING_PATHS is set)";
        FAIL() << "this CPU lacks " << missing
               << "; set SUNVALE_ALLOW_MISSING_PATHS=1 to report the suite as skipped";
    }
};

inline ::testing::Environment *const cpuCheck = ::testing::AddGlobalTestEnvironment(new CpuCheck);

} // namespace forced_path

#endif
