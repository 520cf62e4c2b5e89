// SPDX-License-Identifier: MIT
// The inputs of sunvale_decode(CODE, M[, N][, "lenient"]) from plain values, for
// the decoder's suites and fuzz targets alike.
#ifndef SUNVALE_DECODE_INPUTS_HPP
#define SUNVALE_DECODE_INPUTS_HPP

#include "sunvale_host.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace decode_inputs
{

inline svh::Array makeDouble(double v)
{
    svh::Array a = svh::makeArray(svh::ClassId::Double, {1, 1});
    std::memcpy(svh::arrayBytes(a.get()), &v, sizeof v);
    return a;
}

// CODE as a column vector of its bytes (a 0 x 0 array when empty).
inline svh::Array makeCode(const uint8_t *code, size_t len)
{
    return len == 0 ? svh::makeUint8({0, 0}, std::vector<unsigned char>{})
                    : svh::makeUint8({len, 1}, std::vector<unsigned char>(code, code + len));
}

// The arrays of one call, which must outlive it, and the inputs pointing at them.
struct Inputs {
    svh::Array code, rows, cols, option;
    std::vector<const mxArray *> list;
};

inline Inputs make(const uint8_t *code, size_t len, double rows, std::optional<double> cols,
                   bool lenient)
{
    Inputs in{makeCode(code, len),
              makeDouble(rows),
              makeDouble(cols.value_or(0)),
              svh::makeChar("lenient"),
              {}};
    in.list = {in.code.get(), in.rows.get()};
    if (cols)
        in.list.push_back(in.cols.get());
    if (lenient)
        in.list.push_back(in.option.get());
    return in;
}

} // namespace decode_inputs

#endif
