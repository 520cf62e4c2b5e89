// SPDX-License-Identifier: MIT
// The bundled host's own side of libmx: array storage and the state of the call
// under way. Modules never see this; the host API, the tools and the tests do.
#ifndef SUNVALE_HOST_INTERNAL_HPP
#define SUNVALE_HOST_INTERNAL_HPP

#include "mex.h"

#include <csetjmp>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace svh
{

enum class ClassId { Char, Uint8, Double, Logical };

// Everything the host learns about one call while it runs. The host API owns it;
// libmx points at it from enterCall to leaveCall.
struct CallFrame {
    std::jmp_buf *jump = nullptr;        // where a raised error goes
    std::string raised;                  // the text of the raised error
    std::vector<size_t> allocations;     // byte size of every mxCalloc, in call order
    std::map<const void *, size_t> held; // blocks the module holds now
    std::vector<size_t> leftover;        // sizes of blocks and arrays still held when the
                                         // call ended, outputs not counted
    std::set<mxArray *> created;         // arrays the module created and still holds
    size_t failAllocation = 0;           // the k-th allocation (mxCalloc or an array the
                                         // module creates) fails (1-based); 0: none
    size_t badFrees = 0;                 // mxFree of a block, or mxDestroyArray of an
                                         // array, that this call does not hold
    bool failGetString = false;          // mxGetString reports that no text fits, as a
                                         // host that converts to multibyte text can
    bool multibyteText = false;          // mxGetString writes Latin-1 as UTF-8
};

// Arrays. `backed` false gives an array with a shape and no storage: enough for a
// module that must refuse the shape before it reads a byte, and the only way to
// present shapes that no machine could hold.
SVH_HOST_API mxArray *createArray(ClassId cls, const std::vector<size_t> &dims, bool backed);
SVH_HOST_API void destroyArray(mxArray *pa);
SVH_HOST_API unsigned char *arrayBytes(mxArray *pa);
SVH_HOST_API size_t arrayByteCount(const mxArray *pa);
SVH_HOST_API ClassId arrayClass(const mxArray *pa);
SVH_HOST_API const std::vector<size_t> &arrayDims(const mxArray *pa);

// What the host holds right now, across calls: arrays not yet destroyed and
// allocator blocks not yet released. A long-running host must come back to the
// same figures after any number of calls; the soak holds it to that.
struct HostMemory {
    size_t arrays = 0;     // live arrays
    size_t arrayBytes = 0; // their element storage
    size_t blocks = 0;     // live mxCalloc blocks, taken in a call or outside one
    size_t blockBytes = 0;
};
SVH_HOST_API HostMemory hostMemory();

// Calls. One at a time: the host does not nest them.
SVH_HOST_API void enterCall(CallFrame *frame);
// Ends the call: the arrays in outputs[0..count) that the module created are handed
// to the caller (on a raised call, pass count 0); every other block and array it
// still holds is recorded in `leftover` and released.
SVH_HOST_API void leaveCall(mxArray *const *outputs = nullptr, size_t count = 0);
[[noreturn]] SVH_HOST_API void raiseInCall(const char *text);

} // namespace svh

#endif
