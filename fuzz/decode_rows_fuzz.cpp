// SPDX-License-Identifier: MIT
// sunvale_decode's "rows" form on arbitrary shapes and CODE, whole calls through the
// bundled host, against the column form of the same call permuted: decoding CODE as
// W (or W*P, interleaved) rows by H*P (or H) columns, then moving each column's
// bytes to its row and page. The same IMAGE and USED, or the same refusal, named by
// row and page instead of by column. Under the address and undefined-behaviour
// checkers, CODE and IMAGE in blocks of exactly their size.
//
// Input, front to back: the flags (bit 0: interleaved; bit 1: lenient; bit 2: the
// size as [H W] when P is 1; bit 3: the options before "rows"; bit 4: CODE is the
// code of the rest taken as an image; bit 5, with bit 4: its last byte dropped),
// H (mod 201), W (mod 41), P (mod 6), then CODE, or the image's bytes repeated.
#include "decode_call.hpp"
#include "reference_codec.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

const char target[] = "decode_rows_fuzz";

struct Shape {
    size_t h, w, p;
    bool interleaved;
    size_t colRows() const { return interleaved ? w * p : w; }
    size_t colsPerRow() const { return interleaved ? 1 : p; }
};

// Where the column c (1-based) of the column form sits, as the "rows" form names it.
std::string rowAndPage(const Shape &s, unsigned long c)
{
    const std::string row = std::to_string((c - 1) / s.colsPerRow() + 1);
    return s.interleaved ? "row " + row
                         : "row " + row + ", page " + std::to_string((c - 1) % s.colsPerRow() + 1);
}

// The column form's refusal as the "rows" form words it: the column becomes its row
// and page, and the short code's N columns H rows. Any other text stays as it is.
std::string asRowsText(const Shape &s, const std::string &text)
{
    unsigned byte = 0;
    unsigned long at = 0, c = 0;
    int end = 0;
    const char *t = text.c_str();
    const size_t n = text.size();
    if (std::sscanf(t, "Byte 0x%2X at offset %lu cannot start a unit (column %lu)%n", &byte, &at,
                    &c, &end) == 3 &&
        size_t(end) == n) {
        char head[64];
        std::snprintf(head, sizeof head, "Byte 0x%02X at offset %lu", byte, at);
        return std::string(head) + " cannot start a unit (" + rowAndPage(s, c) + ")";
    }
    if (std::sscanf(t, "Count byte at offset %lu has no value after it (column %lu)%n", &at, &c,
                    &end) == 2 &&
        size_t(end) == n)
        return "Count byte at offset " + std::to_string(at) + " has no value after it (" +
               rowAndPage(s, c) + ")";
    if (std::sscanf(t, "Unit at offset %lu crosses the end of column %lu%n", &at, &c, &end) == 2 &&
        size_t(end) == n)
        return "Unit at offset " + std::to_string(at) + " crosses the end of " + rowAndPage(s, c);
    if (std::sscanf(t, "CODE is too short for N columns: it ends in column %lu%n", &c, &end) == 1 &&
        size_t(end) == n)
        return "CODE is too short for H rows: it ends in " + rowAndPage(s, c);
    return text;
}

// The column form's DATA (colRows by H*colsPerRow) moved to IMAGE, H by W by P.
std::vector<uint8_t> permuted(const Shape &s, const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> image(s.h * s.w * s.p);
    for (size_t y = 0; y < s.h; y++)
        for (size_t x = 0; x < s.w; x++)
            for (size_t q = 0; q < s.p; q++) {
                const size_t from = s.interleaved ? (x * s.p + q) + s.colRows() * y
                                                  : x + s.colRows() * (y * s.p + q);
                image[y + s.h * x + s.h * s.w * q] = data[from];
            }
    return image;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    if (size < 4)
        return 0;
    const unsigned flags = input[0];
    Shape s{size_t(input[1] % 201), size_t(input[2] % 41), size_t(input[3] % 6), (flags & 1) != 0};
    const bool lenient = flags & 2;
    std::vector<uint8_t> code(input + 4, input + size);
    if (flags & 16) {
        std::vector<uint8_t> image(s.h * s.w * s.p);
        for (size_t k = 0; k < image.size() && !code.empty(); k++)
            image[k] = code[k % code.size()];
        code = ref::encodeRows(image, s.h, s.w, s.p, s.interleaved);
        if ((flags & 32) && !code.empty())
            code.pop_back();
    }

    // The column form, as the "rows" form must read the same bytes.
    const decode_call::Decoded cols = decode_call::decodeOrFail(
        target, mexFunction, code.data(), code.size(), s.colRows(), s.h * s.colsPerRow(), lenient);

    // The "rows" form.
    const svh::Array codeArray = decode_call::makeCode(code.data(), code.size());
    const bool twoDims = s.p == 1 && (flags & 4);
    svh::Array sizeArray = svh::makeArray(svh::ClassId::Double, {1, size_t(twoDims ? 2 : 3)});
    const double dims[3] = {double(s.h), double(s.w), double(s.p)};
    std::memcpy(svh::arrayBytes(sizeArray.get()), dims, (twoDims ? 2 : 3) * sizeof(double));
    std::vector<std::string> texts;
    if (s.interleaved)
        texts.push_back("interleaved");
    if (lenient)
        texts.push_back("lenient");
    if (flags & 8)
        texts.push_back("rows");
    else
        texts.insert(texts.begin(), "rows");
    std::vector<svh::Array> textArrays;
    std::vector<const mxArray *> in = {codeArray.get(), sizeArray.get()};
    for (const std::string &t : texts) {
        textArrays.push_back(svh::makeChar(t));
        in.push_back(textArrays.back().get());
    }
    const int fds = invariants::openDescriptors();
    const svh::CallResult got = svh::call(mexFunction, 2, in);
    const std::string wrong = invariants::broken(fds, got, 2);
    if (!wrong.empty())
        decode_call::fail(target, wrong);

    if (cols.call.raised) {
        const std::string want = asRowsText(s, cols.call.text);
        if (!got.raised || got.text != want)
            decode_call::fail(target, "raised '" + got.text + "', expected '" + want + "'");
        return 0;
    }
    if (got.raised)
        decode_call::fail(target, "raised '" + got.text + "', the column form did not");
    mxArray *image = got.outputs.size() < 1 ? nullptr : got.outputs[0].get();
    mxArray *used = got.outputs.size() < 2 ? nullptr : got.outputs[1].get();
    if (image == nullptr || used == nullptr)
        decode_call::fail(target, "IMAGE or USED missing");
    const std::vector<size_t> wantDims =
        s.p == 1 ? std::vector<size_t>{s.h, s.w} : std::vector<size_t>{s.h, s.w, s.p};
    if (svh::arrayClass(image) != svh::ClassId::Uint8 || svh::arrayDims(image) != wantDims)
        decode_call::fail(target, "IMAGE is not a uint8 array H by W by P");
    const unsigned char *bytes = svh::arrayBytes(image);
    if (std::vector<uint8_t>(bytes, bytes + svh::arrayByteCount(image)) != permuted(s, cols.data))
        decode_call::fail(target, "IMAGE differs from the column form's DATA permuted");
    if (mxGetScalar(used) != cols.used)
        decode_call::fail(target, "USED differs from the column form's");
    return 0;
}
