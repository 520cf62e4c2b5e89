// SPDX-License-Identifier: MIT
// sunvale_decode on arbitrary CODE, M and N, whole calls through the bundled host,
// against a decoder written here from the format alone: the same DATA and USED, or
// the same error text. Under the address and undefined-behaviour checkers, CODE
// and DATA in blocks of exactly their size.
//
// Input: byte 0 picks whether N is given (bit 0) and "lenient" (bit 1); bytes 1-2
// give M (0 to 1023), byte 3 gives N; the rest is CODE.
#include "decode_call.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace
{

const char target[] = "decode_fuzz";

// What the call must do, unit by unit from CODE's start.
decode_call::Decoded expected(const uint8_t *code, size_t len, size_t rows,
                              std::optional<size_t> cols, bool lenient)
{
    decode_call::Decoded o;
    auto raise = [&o](const std::string &text) {
        o.call.raised = true;
        o.call.text = text;
        return o;
    };
    if (rows == 0 && !cols)
        return raise("M of 0 needs N");
    const unsigned bareMax = lenient ? 0xBF : 0x3F;
    size_t p = 0, c = 0;
    std::vector<uint8_t> data;
    while (cols ? c < *cols : p < len) {
        const std::string col = std::to_string(c + 1);
        size_t filled = 0;
        while (filled < rows) {
            if (p >= len)
                return raise(cols ? "CODE is too short for N columns: it ends in column " + col
                                  : "CODE ends inside column " + col);
            const unsigned b = code[p];
            if (b <= bareMax) {
                data.push_back(uint8_t(b));
                filled++;
                p++;
                continue;
            }
            if (b <= 0xC0) {
                const char *d = "0123456789ABCDEF";
                return raise(std::string("Byte 0x") + d[b >> 4] + d[b & 15] + " at offset " +
                             std::to_string(p) + " cannot start a unit (column " + col + ")");
            }
            if (p + 1 >= len)
                return raise("Count byte at offset " + std::to_string(p) +
                             " has no value after it (column " + col + ")");
            if (filled + (b & 0x3F) > rows)
                return raise("Unit at offset " + std::to_string(p) + " crosses the end of column " +
                             col);
            data.insert(data.end(), b & 0x3F, code[p + 1]);
            filled += b & 0x3F;
            p += 2;
        }
        c++;
        if (rows == 0 && !cols)
            break;
    }
    o.data = data;
    o.rows = rows;
    o.cols = c;
    o.used = double(p);
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    if (size < 4)
        return 0;
    const bool withN = input[0] & 1;
    const bool lenient = input[0] & 2;
    const size_t rows = (size_t(input[1]) << 8 | input[2]) % 1024;
    const std::optional<size_t> cols =
        withN ? std::optional<size_t>(input[3]) : std::optional<size_t>();
    const uint8_t *code = input + 4;
    const size_t len = size - 4;

    const decode_call::Decoded got =
        decode_call::decodeOrFail(target, mexFunction, code, len, rows, cols, lenient);
    const decode_call::Decoded want = expected(code, len, rows, cols, lenient);
    if (got.call.raised != want.call.raised || got.call.text != want.call.text)
        decode_call::fail(target,
                          "raised '" + got.call.text + "', expected '" + want.call.text + "'");
    if (!got.call.raised && (got.rows != want.rows || got.cols != want.cols ||
                             got.data != want.data || got.used != want.used))
        decode_call::fail(target, "DATA or USED differs from the format's reading");
    return 0;
}
