// SPDX-License-Identifier: MIT
// A vector path hands its caller back registers whose upper halves are not in use:
// left in use, they make the legacy SSE code after it (the module's own, the
// host's) run several times slower on some cores. Built at -O2, as a host builds
// the module, since the compiler's own clearing differs from one level to another.
#include "sunvale.cpp"

#include "data_classes.hpp"
#include "decode_call.hpp"
#include "encoder_paths.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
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

#if defined(__SSE2__)
// The decoder, through its entry as a host calls it, on outputs large enough that
// the call asks the CPU for its path (where the baseline has SSE2, as the suite's
// and the module's builds share it): the upper halves that the code before the
// call left in use are clear when it returns. The host calls an entry of the
// suite's that dirties them, calls the decoder's and reads the state at once, so
// that nothing else runs in between; it takes a bare function, hence the globals.
svh::MexFunction decoderUnderTest = nullptr;
unsigned stateAfterDecoding = 0;

// The upper half of YMM7 set to ones, by AVX alone. Not YMM0: the host's own
// code may write XMM0 with an AVX instruction, which clears that register's upper
// half, and a CPU that then finds all of them clear reports none in use.
inline void dirtyUpperHalves()
{
    __asm__ __volatile__("vpcmpeqd %%xmm7, %%xmm7, %%xmm7\n\t"
                         "vinsertf128 $1, %%xmm7, %%ymm7, %%ymm7" ::
                             : "xmm7");
}

void decodeAfterDirtying(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    dirtyUpperHalves();
    decoderUnderTest(nlhs, plhs, nrhs, prhs);
    stateAfterDecoding = stateInUse();
}

TEST(UpperState, TheDecoderReturnsWithTheUpperHalvesClear)
{
    if (!stateInUseReported() || !__builtin_cpu_supports("avx")) {
        std::printf("*** this CPU does not report register state in use or lacks AVX: NOT "
                    "tested ***\n");
        return;
    }
    dirtyUpperHalves();
    ASSERT_NE(stateInUse() & 4u, 0u) << "the upper halves did not show as in use";
    decoderUnderTest = testing_support::decoderEntry();
    // 1 MiB of output in every kind of unit: lone bytes, counts of one, short
    // runs and long ones.
    const size_t rows = 4096, cols = 256;
    const struct {
        const char *name;
        std::vector<uint8_t> unit;
    } kinds[] = {
        {"lone bytes", {0x21}},
        {"counts of one", {0xC1, 0x90}},
        {"short runs", {0xC4, 0x33}},
        {"long runs", {0xFF, 0x07}},
    };
    for (const auto &k : kinds) {
        const size_t perUnit = k.unit.size() == 1 ? 1 : k.unit[0] & 0x3Fu;
        std::vector<uint8_t> code;
        for (size_t c = 0; c < cols; c++) {
            size_t filled = 0;
            for (; filled + perUnit <= rows; filled += perUnit)
                code.insert(code.end(), k.unit.begin(), k.unit.end());
            code.insert(code.end(), rows - filled, 0x05);
        }
        for (bool withN : {false, true}) {
            const decode_call::Inputs in =
                decode_call::makeInputs(code.data(), code.size(), double(rows),
                                        withN ? std::optional<double>(cols) : std::nullopt, false);
            stateAfterDecoding = ~0u;
            const svh::CallResult r = svh::call(decodeAfterDirtying, 1, in.list);
            ASSERT_FALSE(r.raised) << k.name << ": " << r.text;
            EXPECT_EQ(stateAfterDecoding & 0x44u, 0u) << k.name << (withN ? ", N given" : "");
        }
    }
}
#endif
#endif

} // namespace
