// SPDX-License-Identifier: MIT
// A vector path hands its caller back registers whose upper halves are not in use:
// left in use, they make the legacy SSE code after it (the module's own, the
// host's) run several times slower on some cores. Built at -O2, as a host builds
// the module, since the compiler's own clearing differs from one level to another.
#include "sunvale.cpp"

#include "data_classes.hpp"
#include "encoder_paths.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace
{

#if defined(SV_X86)
// Whether the CPU reports which register state is in use (XGETBV with ECX = 1).
bool stateInUseReported()
{
    unsigned a, b, c, d;
    if (__get_cpuid_max(0, nullptr) < 0xD)
        return false;
    __cpuid(1, a, b, c, d);
    if ((c & bit_OSXSAVE) == 0)
        return false;
    __cpuid_count(0xD, 1, a, b, c, d);
    return (a & 4u) != 0;
}

// Bit 2: the upper halves of the YMM registers are in use; bit 6: those of the
// ZMM registers.
inline unsigned stateInUse()
{
    unsigned low, high;
    __asm__ __volatile__("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
    (void)high;
    return low;
}

TEST(UpperState, EveryPathReturnsWithTheUpperHalvesClear)
{
    if (!stateInUseReported()) {
        std::printf("*** this CPU does not report register state in use: NOT tested ***\n");
        return;
    }
    using data_classes::DataClass;
    data_classes::Rng rng{7};
    for (const encoder_paths::Path &p : encoder_paths::runnable()) {
        for (DataClass cls :
             {DataClass::Random, DataClass::Low, DataClass::Runs, DataClass::Worst}) {
            // Every way a column ends: under one chunk, at a chunk's edge, with a
            // tail of either width, and long.
            for (size_t rows : {1u, 15u, 16u, 20u, 31u, 32u, 33u, 48u, 100u, 191u, 4096u}) {
                const std::vector<uint8_t> col = data_classes::column(cls, rows, rng);
                std::vector<uint8_t> out(2 * rows);
                encodeColumn(p.id, col.data(), rows, out.data());
                const unsigned inUse = stateInUse();
                EXPECT_EQ(inUse & 0x44u, 0u)
                    << p.name << " path, " << rows << " rows, " << data_classes::className(cls);
            }
        }
    }
}
#endif

} // namespace
