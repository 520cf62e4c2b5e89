// SPDX-License-Identifier: MIT
// The decoder's one choice of path per call, held to the CPU's own answer, asked
// through the compiler's runtime: outputs below the size at which a call asks the
// CPU take the stores path, larger ones the widest path the CPU has.
//
// The choice is a static function of the module, which exports mexFunction alone,
// so the suite compiles the module's source into itself to reach it.
#include "sunvale_decode.cpp"

#include "cpu_paths.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

namespace
{

const char *pathName(DecodePath path)
{
    switch (path) {
#if defined(SV_DECODE_SSSE3)
    case SV_DECODE_SHUFFLE:
        return "shuffle";
#endif
#if defined(SV_DECODE_ASK)
    case SV_DECODE_SHUFFLE_AVX:
        return "shuffle-avx";
#endif
#if defined(SV_DECODE_WIDE)
    case SV_DECODE_EXPAND:
        return "expand";
#endif
    case SV_DECODE_STORES:
        return "stores";
    }
    return "?";
}

TEST(DecoderChoice, OnlyLargeOutputsAskTheCpu)
{
#if !defined(SV_DECODE_ASK)
#error "the suite is for builds that choose the decoder's path per call"
#endif
    // With AVX, the variant that leaves the upper halves clear; with AVX-512's
    // byte compress, the expansion of short runs.
    DecodePath large = SV_DECODE_STORES;
    if (cpu_paths::runs("ssse3"))
        large = __builtin_cpu_supports("avx") ? SV_DECODE_SHUFFLE_AVX : SV_DECODE_SHUFFLE;
#if defined(SV_DECODE_WIDE)
    if (large == SV_DECODE_SHUFFLE_AVX && __builtin_cpu_supports("avx512f") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vbmi2"))
        large = SV_DECODE_EXPAND;
#endif
    std::printf("decoding calls of large outputs take the %s path on this CPU\n", pathName(large));
    const size_t ask = SUNVALE_DECODE_ASK_MIN_BYTES;
    const struct {
        size_t bytes;
        DecodePath want;
    } cases[] = {
        {1, SV_DECODE_STORES},
        {ask - 1, SV_DECODE_STORES},
        {ask, large},
        {SIZE_MAX, large},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(pathName(chooseDecodePath(c.bytes)), pathName(c.want))
            << c.bytes << " bytes of output";
}

} // namespace
