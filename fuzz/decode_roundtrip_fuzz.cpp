// SPDX-License-Identifier: MIT
// Encode, then decode: the fuzzer's bytes as an array of M-byte columns, coded by
// the reference encoder and once more by a writer that takes runs its own way
// (every lone byte as a count of one, runs cut short where the fuzzer says), then
// decoded by sunvale_decode in whole calls through the bundled host, with N and
// without, and after a header of the caller's with bytes after it. Every reading
// must give the array back, and USED the code's length.
//
// Input: byte 0 gives M (1 to 256), byte 1 seeds the other writer's cuts; the rest
// is the array, its last column cut to whole columns.
#include "decode_call.hpp"

#include "reference_codec.hpp"

#include <cstdint>
#include <vector>

namespace
{

const char target[] = "decode_roundtrip_fuzz";

// The other writer: runs cut at lengths the seed picks, lone bytes counted too.
std::vector<uint8_t> otherWriter(const std::vector<uint8_t> &data, size_t rows, uint8_t seed)
{
    std::vector<uint8_t> code;
    uint32_t s = seed * 2654435761u + 1;
    for (size_t at = 0; at < data.size();) {
        s = s * 1103515245u + 12345u;
        const size_t most = 1 + (s >> 16) % 63;
        size_t n = 1;
        while (n < most && (at + n) % rows != 0 && data[at + n] == data[at])
            n++;
        code.push_back(uint8_t(0xC0 | n));
        code.push_back(data[at]);
        at += n;
    }
    return code;
}

void expectBack(const std::vector<uint8_t> &code, const std::vector<uint8_t> &data, size_t rows)
{
    const size_t cols = data.size() / rows;
    for (bool withN : {false, true}) {
        const decode_call::Decoded o =
            decode_call::decodeOrFail(target, mexFunction, code.data(), code.size(), rows,
                                      withN ? std::optional<size_t>(cols) : std::nullopt, false);
        if (o.call.raised)
            decode_call::fail(target, "the code of an array raised '" + o.call.text + "'");
        if (o.rows != rows || o.cols != cols || o.data != data || o.used != double(code.size()))
            decode_call::fail(target, "the array did not come back");
    }
    // The code inside a caller's file: N columns from CODE, with bytes after them.
    std::vector<uint8_t> framed = code;
    framed.insert(framed.end(), {0x80, 0xC0, 0x41});
    const decode_call::Decoded o = decode_call::decodeOrFail(target, mexFunction, framed.data(),
                                                             framed.size(), rows, cols, false);
    if (o.call.raised || o.data != data || o.used != double(code.size()))
        decode_call::fail(target, "N columns before a trailer did not come back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    if (size < 2)
        return 0;
    const size_t rows = size_t(input[0]) + 1;
    const size_t cols = (size - 2) / rows;
    const std::vector<uint8_t> data(input + 2, input + 2 + rows * cols);
    std::vector<uint8_t> code;
    for (size_t at = 0; at < data.size(); at += rows) {
        const std::vector<uint8_t> col = ref::encode(data.data() + at, rows);
        code.insert(code.end(), col.begin(), col.end());
    }
    expectBack(code, data, rows);
    expectBack(otherWriter(data, rows, input[1]), data, rows);
    return 0;
}
