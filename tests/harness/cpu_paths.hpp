// SPDX-License-Identifier: MIT
// Whether this CPU runs a path of the modules, by the path's name: the CPU has
// what the path's instructions need and the system saves the registers it uses.
// Asked through the compiler's runtime (__builtin_cpu_supports, which checks the
// system's register saving for the AVX paths too), apart from the modules' own
// questions to the CPU, so that the suites and fuzz targets can hold those to it.
// Each path needs what the one after it needs and more: avx512, avx2, ssse3,
// sse2, portable; on 64-bit ARM, neon, portable.
#ifndef SUNVALE_CPU_PATHS_HPP
#define SUNVALE_CPU_PATHS_HPP

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cpu_paths
{

inline bool runs(const char *name)
{
    const auto is = [name](const char *path) { return std::strcmp(name, path) == 0; };
    if (is("portable"))
        return true;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init(); // asked before the runtime's own constructor may have run
    const bool sse2 = __builtin_cpu_supports("sse2");
    const bool ssse3 = sse2 && __builtin_cpu_supports("ssse3");
    const bool avx2 = ssse3 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") &&
                        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                        __builtin_cpu_supports("avx512vbmi") &&
                        __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
                        __builtin_cpu_supports("bmi2");
    if (is("sse2"))
        return sse2;
    if (is("ssse3"))
        return ssse3;
    if (is("avx2"))
        return avx2;
    if (is("avx512"))
        return avx512;
#elif defined(__aarch64__)
    if (is("neon"))
        return true; // every 64-bit ARM CPU has it
#endif
    // A path added to a module without its question here must not go untested.
    std::fprintf(stderr, "cpu_paths: no question for the %s path on this processor\n", name);
    std::abort();
}

} // namespace cpu_paths

#endif
