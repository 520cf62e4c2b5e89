// SPDX-License-Identifier: MIT
// One call of sunvale_decode through the bundled host, for the decoder's fuzz
// targets: the module's source is compiled into the target, so mexFunction here is
// the decoder. CODE's storage and DATA's are blocks of exactly their size, so the
// address checker catches any read past CODE and any write past DATA.
#ifndef SUNVALE_DECODE_CALL_HPP
#define SUNVALE_DECODE_CALL_HPP

#include "call_invariants.hpp"
#include "decode_inputs.hpp"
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

[[noreturn]] inline void fail(const char *target, const std::string &what)
{
    std::fprintf(stderr, "%s: %s\n", target, what.c_str());
    std::abort();
}

struct Outcome {
    bool raised = false;
    std::string text;
    std::vector<uint8_t> data;
    size_t rows = 0, cols = 0;
    double used = -1;
};

// [DATA, USED] = sunvale_decode(CODE, M[, N][, "lenient"]), held to the rules of
// every call.
inline Outcome decode(const char *target, const uint8_t *code, size_t len, size_t rows,
                      std::optional<size_t> cols, bool lenient)
{
    const decode_inputs::Inputs in =
        decode_inputs::make(code, len, double(rows),
                            cols ? std::optional<double>(double(*cols)) : std::nullopt, lenient);
    const int fds = invariants::openDescriptors();
    const svh::CallResult r = svh::call(mexFunction, 2, in.list);
    const std::string broken = invariants::broken(fds, r, 2);
    if (!broken.empty())
        fail(target, "the call broke a rule: " + broken);
    Outcome o;
    o.raised = r.raised;
    o.text = r.text;
    if (r.raised)
        return o;
    if (r.outputs.size() < 2 || r.outputs[0] == nullptr || r.outputs[1] == nullptr)
        fail(target, "a call that returned gave no DATA or no USED");
    const mxArray *data = r.outputs[0].get();
    o.rows = mxGetM(data);
    o.cols = mxGetN(data);
    const unsigned char *bytes = static_cast<const unsigned char *>(mxGetData(data));
    o.data.assign(bytes, bytes + (bytes ? o.rows * o.cols : 0));
    o.used = mxGetScalar(r.outputs[1].get());
    return o;
}

} // namespace decode_call

#endif
