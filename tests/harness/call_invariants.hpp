// SPDX-License-Identifier: MIT
// The rules every call of the module keeps, whatever it raised: it leaves no
// descriptor open, gives back every block and array it took (unless the allocator
// itself ended the call), frees nothing it did not hold, and sets no more outputs
// than it may: none on a raised call. One check
// for every suite and for the call fuzzer, which links no test framework: it says
// what was broken, in words, and an empty text when nothing was.
//
//     const int fds = invariants::openDescriptors();
//     svh::CallResult r = svh::call(entry, 0, inputs);
//     const std::string broken = invariants::broken(fds, r);
#ifndef SUNVALE_CALL_INVARIANTS_HPP
#define SUNVALE_CALL_INVARIANTS_HPP

#include "sunvale_host.hpp"

#include <string>

namespace invariants
{

// Open descriptors of this process (Linux: entries of /proc/self/fd; Windows: the
// C runtime's descriptors, which its streams sit on).
int openDescriptors();

// What `r` broke of the rules, given the descriptors open before the call; "" when
// it broke none. When the allocator raised, the module never got control back to
// release what it held, and the host releases it: the blocks left may then be any
// of those taken before the failed request. Otherwise there must be none.
// A call that returned may set up to `outputsAllowed` outputs (the encoder sets none).
std::string broken(int descriptorsBefore, const svh::CallResult &r, size_t outputsAllowed = 0);

} // namespace invariants

#endif
