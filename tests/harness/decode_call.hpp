// SPDX-License-Identifier: MIT
// Calls of sunvale_decode(CODE, M[, N][, "lenient"]) through the bundled host, for
// the decoder's suites and fuzz targets alike: the inputs built from plain values,
// and what came back read out and held to the rules of every call. What is amiss
// is said in words, for a suite to fail on (tests/decode_support.hpp) and a fuzz
// target to stop on; neither is linked to a test framework here.
#ifndef SUNVALE_DECODE_CALL_HPP
#define SUNVALE_DECODE_CALL_HPP

#include "call_invariants.hpp"
#include "sunvale_host.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace decode_call
{

inline svh::Array makeDouble(double v)
{
    svh::Array a = svh::makeArray(svh::ClassId::Double, {1, 1});
    std::memcpy(svh::arrayBytes(a.get()), &v, sizeof v);
    return a;
}

// CODE as a column vector of its bytes (a 0 x 0 array when empty). Its storage is
// a block of exactly its size, so the address checker catches a read past it.
inline svh::Array makeCode(const uint8_t *code, size_t len)
{
    return len == 0 ? svh::makeUint8({0, 0}, std::vector<unsigned char>{})
                    : svh::makeUint8({len, 1}, std::vector<unsigned char>(code, code + len));
}

inline svh::Array makeCode(const std::vector<uint8_t> &code)
{
    return makeCode(code.data(), code.size());
}

// The arrays of one call, which must outlive it, and the inputs pointing at them.
struct Inputs {
    svh::Array code, rows, cols, option;
    std::vector<const mxArray *> list;
};

inline Inputs makeInputs(const uint8_t *code, size_t len, double rows, std::optional<double> cols,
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

struct Decoded {
    svh::CallResult call;
    std::vector<uint8_t> data; // DATA's bytes, column by column
    size_t rows = 0;           // DATA's shape
    size_t cols = 0;
    double used = -1;  // USED, when asked for
    std::string wrong; // the rules the call broke, and what is amiss in what came back
};

// Calls `entry` (the decoder) with the given inputs and `nlhs` outputs, and reads
// out DATA and USED when the call returned.
inline Decoded callDecoder(svh::MexFunction entry, const std::vector<const mxArray *> &inputs,
                           int nlhs = 2, const svh::CallOptions &options = {})
{
    Decoded d;
    const int fds = invariants::openDescriptors();
    d.call = svh::call(entry, nlhs, inputs, options);
    d.wrong = invariants::broken(fds, d.call, nlhs > 1 ? size_t(nlhs) : 1);
    const auto amiss = [&d](const char *what) {
        d.wrong += d.wrong.empty() ? what : std::string("; ") + what;
        return d;
    };
    if (d.call.raised)
        return d;
    mxArray *data = d.call.outputs.empty() ? nullptr : d.call.outputs[0].get();
    if (data == nullptr)
        return amiss("no DATA");
    if (svh::arrayClass(data) != svh::ClassId::Uint8 || svh::arrayDims(data).size() != 2)
        amiss("DATA is not a uint8 matrix");
    d.rows = mxGetM(data);
    d.cols = mxGetN(data);
    const unsigned char *bytes = svh::arrayBytes(data);
    d.data.assign(bytes, bytes + svh::arrayByteCount(data));
    if (nlhs > 1) {
        mxArray *used = d.call.outputs.size() < 2 ? nullptr : d.call.outputs[1].get();
        if (used == nullptr)
            return amiss("no USED");
        if (svh::arrayClass(used) != svh::ClassId::Double || mxGetNumberOfElements(used) != 1)
            amiss("USED is not a double scalar");
        d.used = mxGetScalar(used);
    }
    return d;
}

// [DATA, USED] = sunvale_decode(CODE, M[, N][, "lenient"]) with plain values.
inline Decoded decode(svh::MexFunction entry, const uint8_t *code, size_t len, double rows,
                      std::optional<double> cols = std::nullopt, bool lenient = false, int nlhs = 2,
                      const svh::CallOptions &options = {})
{
    const Inputs in = makeInputs(code, len, rows, cols, lenient);
    return callDecoder(entry, in.list, nlhs, options);
}

// For a fuzz target: ends the run, saying why, on standard error.
[[noreturn]] inline void fail(const char *target, const std::string &what)
{
    std::fprintf(stderr, "%s: %s\n", target, what.c_str());
    std::abort();
}

// For a fuzz target: the call of `decode`, ended by `fail` when anything is amiss.
inline Decoded decodeOrFail(const char *target, svh::MexFunction entry, const uint8_t *code,
                            size_t len, size_t rows, std::optional<size_t> cols, bool lenient)
{
    Decoded d = decode(entry, code, len, double(rows),
                       cols ? std::optional<double>(double(*cols)) : std::nullopt, lenient);
    if (!d.wrong.empty())
        fail(target, d.wrong);
    return d;
}

} // namespace decode_call

#endif
