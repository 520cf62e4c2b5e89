// SPDX-License-Identifier: MIT
// libFuzzer target: every column encoder path of the module against the plain
// reference encoder, byte for byte, on columns of 0 to 300 bytes.
//
// The first input byte picks how the rest becomes a column: even, the bytes
// themselves; odd, a script of (length, value) pairs, so that runs of up to 80
// bytes land across the 16-byte steps of the vector paths far more often than
// raw bytes would put them there.
//
// Build (the module's source is compiled in, as the encoder tests do, so the
// target links against the bundled host's libmx and libmex):
//
//     clang++ -g -O1 -fsanitize=fuzzer,address,undefined -std=c++17 \
//         -Imodule -Ihost -Itests fuzz/encoder_diff_fuzz.cpp \
//         -Lbuild/fuzz/bin -lmx -lmex -Wl,-rpath,$PWD/build/fuzz/bin -o encoder_diff_fuzz
//
// or in CMake: add_executable(encoder_diff_fuzz fuzz/encoder_diff_fuzz.cpp) with the
// include folders module and tests, linked to mx and mex, and -fsanitize=fuzzer.
// Each build of it covers every path the build has (on x86 with SSE2: portable,
// SSE2, SSSE3 and AVX2) that this CPU runs, and the paths a call takes here on a small
// and on a large array. A path the CPU lacks is named on standard error at the
// start.
#include "sunvale.cpp"

#include "reference_codec.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

std::vector<uint8_t> columnFrom(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> col;
    if (size == 0)
        return col;
    const bool script = data[0] & 1;
    data++;
    size--;
    if (!script) {
        col.assign(data, data + (size < 300 ? size : 300));
        return col;
    }
    for (size_t k = 0; k + 1 < size && col.size() < 300; k += 2) {
        const size_t n = 1 + data[k] % 80;
        col.insert(col.end(), n < 300 - col.size() ? n : 300 - col.size(), data[k + 1]);
    }
    return col;
}

struct Path {
    const char *name;
    EncoderPath path;
    bool runsHere;
};

// Every path of the build, from the module's list, whether or not a call would
// take it here; a path runs here when it is the widest the CPU has, as the module
// asks, or comes after that one in the list.
std::vector<Path> allPaths()
{
    std::vector<Path> paths;
    const EncoderPath widest = widestPath();
#define SV_FUZZ_PATH(id, name, routine)                                                            \
    paths.push_back({name, SV_PATH_##id, SV_PATH_##id >= widest});
    SV_ENCODER_PATHS(SV_FUZZ_PATH)
#undef SV_FUZZ_PATH
    return paths;
}

const std::vector<Path> paths = allPaths();
const EncoderPath smallCall = choosePath(1, 1), largeCall = choosePath(SIZE_MAX, 1);

void check(EncoderPath path, const std::vector<uint8_t> &col, const std::vector<uint8_t> &want)
{
    // Exactly 2*M bytes on the heap, and the column on its own: the address
    // sanitizer sees any step past either.
    std::vector<uint8_t> in(col);
    uint8_t *out = static_cast<uint8_t *>(std::malloc(2 * col.size() + (col.empty() ? 1 : 0)));
    const size_t len = encodeColumn(path, in.data(), in.size(), out);
    if (len != want.size() || (len != 0 && std::memcmp(out, want.data(), len) != 0))
        __builtin_trap();
    std::free(out);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    for (const Path &p : paths)
        if (!p.runsHere)
            std::fprintf(stderr, "encoder_diff_fuzz: this CPU lacks %s: that path is NOT fuzzed\n",
                         p.name);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<uint8_t> col = columnFrom(data, size);
    const std::vector<uint8_t> want = ref::encode(col);
    check(smallCall, col, want);
    check(largeCall, col, want);
    for (const Path &p : paths)
        if (p.runsHere)
            check(p.path, col, want);
    return 0;
}
