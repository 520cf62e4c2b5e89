// SPDX-License-Identifier: MIT
// libFuzzer target: every column encoder path of the module against the plain
// reference encoder, byte for byte, on columns of 0 to 300 bytes.
//
// The first input byte picks how the rest becomes a column: even, the bytes
// themselves; odd, a script of (length, value) pairs, so that runs of up to 80
// bytes land across the 16-byte steps of the vector paths far more often than
// raw bytes would put them there.
//
// The module's source is compiled in, as the encoder suites do; the fuzz preset
// builds it (fuzz/CMakeLists.txt). Each build of it covers every path of the
// module's list that this CPU runs (tests/harness/encoder_paths.hpp), and the
// paths a call takes here on a small and on a large array. A path the CPU lacks
// is named on standard output at the start.
#include "sunvale.cpp"

#include "encoder_paths.hpp"
#include "reference_codec.hpp"

#include <cstddef>
#include <cstdint>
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
    encoder_paths::runnable(); // names the paths this CPU lacks
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<uint8_t> col = columnFrom(data, size);
    const std::vector<uint8_t> want = ref::encode(col);
    check(smallCall, col, want);
    check(largeCall, col, want);
    for (const encoder_paths::Path &p : encoder_paths::runnable())
        check(p.id, col, want);
    return 0;
}
