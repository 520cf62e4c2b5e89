// SPDX-License-Identifier: MIT
// The bundled host's API: values, module loading, and the call itself.
#include "sunvale_host.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#ifndef SVH_MODULE_SUFFIX
#error "SVH_MODULE_SUFFIX must name the module suffix of the target platform"
#endif

namespace svh
{

// Builds host arrays, loads modules and runs a module's entry point under the host's accounting.
// The factories wrap createArray's result in an owning Array, and those that take data go through
// one checked copy. Module owns the library handle, so it must stay alive while its entry point is
// in use. call() sets up a CallFrame, invoke() makes it current and runs the module, and
// leaveCall() settles what the module still holds before the results are copied out.
Array makeArray(ClassId cls, const std::vector<size_t> &dims)
{
    return Array(createArray(cls, dims, true));
}

// The shape must still have an element count that fits size_t, but its byte size is not checked,
// as no storage is taken: arrayByteCount() gives 0.
Array makeUnbacked(ClassId cls, const std::vector<size_t> &dims)
{
    return Array(createArray(cls, dims, false));
}

// Allocates first and then compares byte counts, so the array's own size is the measure: {2, 3} of
// Uint8 takes exactly 6 bytes. If it throws, the local Array releases the storage.
static Array filled(ClassId cls, const std::vector<size_t> &dims, const void *bytes, size_t n)
{
    Array a = makeArray(cls, dims);
    if (arrayByteCount(a.get()) != n)
        throw std::invalid_argument("the data's size does not match the dimensions");
    // memcpy must not be given null pointers even for zero bytes, and an empty array or an empty
    // view may have one.
    if (n != 0)
        std::memcpy(arrayBytes(a.get()), bytes, n);
    return a;
}

// The length comes from the view, so zero bytes inside the text are kept; empty text gives a
// 1-by-0 array.
Array makeChar(std::string_view text)
{
    return filled(ClassId::Char, {1, text.size()}, text.data(), text.size());
}

// The bytes are copied in storage order, which runs down the columns: "abcdef" as 2 by 3 has the
// rows "ace" and "bdf".
Array makeCharMatrix(size_t rows, size_t cols, std::string_view text)
{
    return filled(ClassId::Char, {rows, cols}, text.data(), text.size());
}

Array makeUint8(const std::vector<size_t> &dims, std::string_view bytes)
{
    return filled(ClassId::Uint8, dims, bytes.data(), bytes.size());
}

Array makeUint8(const std::vector<size_t> &dims, const std::vector<unsigned char> &bytes)
{
    return filled(ClassId::Uint8, dims, bytes.data(), bytes.size());
}

Module Module::load(const std::string &path)
{
#if defined(_WIN32)
    HMODULE h = LoadLibraryA(path.c_str());
    if (h == nullptr)
        throw LoadError("cannot load module " + path + " (Windows error " +
                        std::to_string(GetLastError()) + ")");
    auto entry =
        reinterpret_cast<MexFunction>(reinterpret_cast<void *>(GetProcAddress(h, "mexFunction")));
    if (entry == nullptr) {
        // No Module owns the handle yet, so it has to be released here before throwing.
        FreeLibrary(h);
        throw LoadError("module " + path + " does not export mexFunction");
    }
    return Module(reinterpret_cast<void *>(h), entry);
#else
    // RTLD_NOW resolves the module's functions at load, so a missing one is reported here and not
    // in the middle of a call. RTLD_LOCAL keeps its symbols from resolving those of libraries
    // loaded later.
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        // dlerror may return null, which must not be appended to a string.
        const char *why = dlerror();
        throw LoadError("cannot load module " + path + ": " + (why ? why : "unknown error"));
    }
    auto entry = reinterpret_cast<MexFunction>(dlsym(h, "mexFunction"));
    if (entry == nullptr) {
        dlclose(h);
        throw LoadError("module " + path + " does not export mexFunction");
    }
    return Module(h, entry);
#endif
}

// Takes over the handle and empties the source, whose destructor then has nothing to unload.
Module::Module(Module &&other) noexcept : handle_(other.handle_), entry_(other.entry_)
{
    other.handle_ = nullptr;
    other.entry_ = nullptr;
}

Module &Module::operator=(Module &&other) noexcept
{
    if (this != &other) {
        this->~Module();
        handle_ = other.handle_;
        entry_ = other.entry_;
        other.handle_ = nullptr;
        other.entry_ = nullptr;
    }
    return *this;
}

Module::~Module()
{
    // A null handle marks a Module that has been moved from.
    if (handle_ == nullptr)
        return;
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

// The jump target must live in a frame that stays put while the module runs, and
// nothing in this frame may need destroying when the jump lands: hence a function
// of its own with only plain locals.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
static bool
invoke(MexFunction entry, CallFrame *frame, int nlhs, mxArray **plhs, int nrhs,
       const mxArray **prhs)
{
    std::jmp_buf jump;
    frame->jump = &jump;
    // The frame must be current before the entry runs, because allocations and errors in the
    // module find it through libmx.
    enterCall(frame);
    // setjmp returns 0 when first called; a raised error comes back here with 1, and the entry is
    // then not run again.
    if (setjmp(jump) != 0)
        return true;
    entry(nlhs, plhs, nrhs, prhs);
    return false;
}

// Runs the entry once and gathers what happened. An error raised by the module is reported through
// `raised` and `text`, not thrown.
CallResult call(MexFunction entry, int nlhs, const std::vector<const mxArray *> &inputs,
                const CallOptions &options)
{
    // The module receives the number of inputs as an int.
    if (inputs.size() > INT_MAX)
        throw std::invalid_argument("too many inputs for one call");
    CallFrame frame;
    frame.failAllocation = options.failAllocation;
    frame.failGetString = options.failGetString;
    frame.multibyteText = options.multibyteText;
    // One spare slot, so that a module that fills plhs[0] for nlhs 0 writes into
    // memory the host owns and is caught by the count below.
    std::vector<mxArray *> outputs(static_cast<size_t>(nlhs > 0 ? nlhs : 0) + 1, nullptr);
    std::vector<const mxArray *> args(inputs);
    // A closing null that the input count leaves out; it also gives the module a real array to
    // point at when there are no inputs.
    args.push_back(nullptr);

    CallResult result;
    result.raised =
        invoke(entry, &frame, nlhs, outputs.data(), static_cast<int>(inputs.size()), args.data());
    // The outputs of a call that returned are the caller's from here on, when the
    // module created them; a raised call returns nothing, as in real hosts.
    std::vector<mxArray *> handed;
    if (!result.raised)
        for (mxArray *out : outputs)
            if (out != nullptr && frame.created.count(out) != 0 &&
                std::find(handed.begin(), handed.end(), out) == handed.end())
                handed.push_back(out);
    // Must come before the frame is read below: it fills `leftover` and releases every created
    // array that was not handed over.
    leaveCall(handed.data(), handed.size());
    for (mxArray *out : outputs)
        result.outputs.push_back(std::find(handed.begin(), handed.end(), out) != handed.end()
                                     ? SharedArray(out, ArrayDeleter())
                                     : SharedArray());
    result.text = frame.raised;
    result.allocations = frame.allocations;
    result.leftover = frame.leftover;
    result.badFrees = frame.badFrees;
    // Counts filled slots whoever owns the arrays, the spare one included: with nlhs 0, a module
    // that sets plhs[0] gives 1.
    for (mxArray *out : outputs)
        if (out != nullptr)
            result.outputsSet++;
    return result;
}

std::string moduleFileName()
{
    return std::string("sunvale") + SVH_MODULE_SUFFIX;
}

// The result keeps its trailing separator, so callers append a name directly:
// /usr/bin/sunvale-host gives "/usr/bin/". If the path cannot be found, the current folder is
// used.
std::string programFolder()
{
#if defined(_WIN32)
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A length equal to the buffer size means the path was cut short, so it is dropped like a
    // failure.
    std::string p(path, n < MAX_PATH ? n : 0);
    size_t cut = p.find_last_of("\\/");
    return cut == std::string::npos ? std::string(".\\") : p.substr(0, cut + 1);
#else
    char path[4096];
    // readlink does not terminate the text, so the string is built from the returned length; -1
    // gives an empty one.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string p(path, n > 0 ? static_cast<size_t>(n) : 0);
    size_t cut = p.find_last_of('/');
    return cut == std::string::npos ? std::string("./") : p.substr(0, cut + 1);
#endif
}

} // namespace svh
