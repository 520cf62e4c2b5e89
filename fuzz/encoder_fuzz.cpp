// SPDX-License-Identifier: MIT
// The column encoder against the plain reference encoder and an independent
// decoder, on whatever bytes the fuzzer finds.
//
// The whole input is one column. Then, with its first byte choosing M, the rest is
// cut into columns of M bytes (the last one shorter), coded one by one into a single
// stream, and read back column by column: no unit may reach into the next column.
//
// It codes with the path a call on a large array takes on this CPU. The encoder is
// static inside the module, so the module's source is compiled in.
#include "sunvale.cpp"

#include "reference_codec.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{

const EncoderPath callPath = choosePath(SIZE_MAX, 1);

[[noreturn]] void fail(const char *what, size_t rows)
{
    std::fprintf(stderr, "encoder_fuzz: %s (column of %zu bytes)\n", what, rows);
    std::abort();
}

// Codes one column into a block of exactly 2*M bytes, so that the address checker
// catches any store past them, and holds the code to the reference.
std::vector<uint8_t> codeColumn(const uint8_t *col, size_t rows)
{
    std::unique_ptr<unsigned char[]> out(new unsigned char[2 * rows]);
    const size_t len = encodeColumn(callPath, col, rows, out.get());
    if (len > 2 * rows)
        fail("code longer than 2*M", rows);
    std::vector<uint8_t> code(out.get(), out.get() + len);
    if (code != ref::encode(col, rows))
        fail("code differs from the reference encoder's", rows);
    size_t pos = 0;
    auto back = ref::decodeColumn(code, &pos, rows);
    if (!back || pos != code.size() || !std::equal(back->begin(), back->end(), col))
        fail("code does not decode to the column", rows);
    return code;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    codeColumn(data, size);
    if (size < 2)
        return 0;

    const size_t rows = data[0] % 64 + 1;
    const uint8_t *bytes = data + 1;
    const size_t count = size - 1;
    std::vector<uint8_t> stream;
    for (size_t at = 0; at < count; at += rows) {
        std::vector<uint8_t> code = codeColumn(bytes + at, std::min(rows, count - at));
        stream.insert(stream.end(), code.begin(), code.end());
    }
    size_t pos = 0;
    for (size_t at = 0; at < count; at += rows) {
        const size_t m = std::min(rows, count - at);
        auto col = ref::decodeColumn(stream, &pos, m);
        if (!col || !std::equal(col->begin(), col->end(), bytes + at))
            fail("a column of the stream does not decode on its own", m);
    }
    if (pos != stream.size())
        fail("the stream holds bytes past its last column", rows);
    return 0;
}
