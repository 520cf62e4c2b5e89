// SPDX-License-Identifier: MIT
// The bundled host's C++ API, for tests and tools: build values, load a module by
// path, call it, and see what the call did with the host's memory.
//
//     svh::Module mod = svh::Module::load("build/dev/bin/sunvale.mexa64");
//     svh::Array name = svh::makeChar("out.bin");
//     svh::Array data = svh::makeUint8({4, 3}, bytes);
//     svh::CallResult r = svh::call(mod.entry(), 0, {name.get(), data.get()});
//     if (r.raised) puts(r.text.c_str());
#ifndef SUNVALE_HOST_API_HPP
#define SUNVALE_HOST_API_HPP

#include "host_internal.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace svh
{

struct ArrayDeleter {
    void operator()(mxArray *pa) const { destroyArray(pa); }
};
using Array = std::unique_ptr<mxArray, ArrayDeleter>;
using SharedArray = std::shared_ptr<mxArray>;

// Values. Dimensions are given first to last; storage is column-major.
Array makeArray(ClassId cls, const std::vector<size_t> &dims); // zero-filled
Array makeChar(std::string_view text);                         // 1 x n
Array makeCharMatrix(size_t rows, size_t cols, std::string_view text);
Array makeUint8(const std::vector<size_t> &dims, std::string_view bytes);
Array makeUint8(const std::vector<size_t> &dims, const std::vector<unsigned char> &bytes);
// A shape with no storage behind it, for sizes that no machine could hold.
Array makeUnbacked(ClassId cls, const std::vector<size_t> &dims);

using MexFunction = void (*)(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A loaded module file; unloaded when the last owner goes.
class Module
{
  public:
    static Module load(const std::string &path); // throws LoadError
    Module(Module &&other) noexcept;
    Module &operator=(Module &&other) noexcept;
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;
    ~Module();
    MexFunction entry() const { return entry_; }

  private:
    Module(void *handle, MexFunction entry) : handle_(handle), entry_(entry) {}
    void *handle_ = nullptr;
    MexFunction entry_ = nullptr;
};

struct CallOptions {
    size_t failAllocation = 0;  // make the k-th allocation of the call, mxCalloc or an
                                // array the module creates, fail (1-based); 0: none
    bool failGetString = false; // mxGetString reports that the text did not fit
    // mxGetString gives the text as UTF-8, each character above 0x7F (Latin-1) in
    // two bytes, as a host whose characters are wider than its byte text does.
    bool multibyteText = false;
};

struct CallResult {
    bool raised = false;             // the call raised an error ...
    std::string text;                // ... with this text
    std::vector<size_t> allocations; // byte size of every mxCalloc, in call order
    std::vector<size_t> leftover;    // blocks and arrays the module still held when the
                                     // call ended, outputs not counted
    size_t badFrees = 0;             // mxFree of blocks (mxDestroyArray of arrays) the
                                     // call did not hold
    size_t outputsSet = 0;           // output slots the module filled
    // Slot by slot, one more than asked for: what a returned call hands back (the
    // arrays the module created and set), empty for a raised call.
    std::vector<SharedArray> outputs;
};

CallResult call(MexFunction entry, int nlhs, const std::vector<const mxArray *> &inputs,
                const CallOptions &options = {});

// The default module file's name on this platform, such as sunvale.mexa64.
std::string moduleFileName();
// The folder that holds the running program, with a trailing separator.
std::string programFolder();

} // namespace svh

#endif
