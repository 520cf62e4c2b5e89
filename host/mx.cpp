// SPDX-License-Identifier: MIT
// libmx of the bundled host: arrays, the allocator with its accounting, and the
// call frame that a raised error unwinds to.
#include "host_internal.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

struct mxArray_tag {
    svh::ClassId cls;
    std::vector<size_t> dims; // at least two, as hosts report them
    std::vector<unsigned char> bytes;
};

namespace svh
{

namespace
{

CallFrame *current = nullptr;
HostMemory memory; // arrays only: blocks are counted from the maps that hold them
// Blocks taken outside any call: nobody releases them but an mxFree.
std::map<const void *, size_t> loose;

void countBlocks(const std::map<const void *, size_t> &blocks, HostMemory *m)
{
    m->blocks += blocks.size();
    for (const auto &block : blocks)
        m->blockBytes += block.second;
}

size_t elementSize(ClassId cls)
{
    return cls == ClassId::Double ? sizeof(double) : 1;
}

// Product of dims[from..], or false when it does not fit.
bool product(const std::vector<size_t> &dims, size_t from, size_t *out)
{
    size_t p = 1;
    for (size_t i = from; i < dims.size(); i++) {
        if (dims[i] != 0 && p > SIZE_MAX / dims[i])
            return false;
        p *= dims[i];
    }
    *out = p;
    return true;
}

} // namespace

mxArray *createArray(ClassId cls, const std::vector<size_t> &dims, bool backed)
{
    std::vector<size_t> shape = dims;
    while (shape.size() < 2)
        shape.push_back(shape.empty() ? 0 : 1);
    // Trailing singleton dimensions are dropped, as hosts do, but never below two.
    while (shape.size() > 2 && shape.back() == 1)
        shape.pop_back();
    size_t count = 0;
    if (!product(shape, 0, &count) || (backed && count > SIZE_MAX / elementSize(cls)))
        throw std::length_error("array dimensions do not fit in memory sizes");
    auto *pa = new mxArray_tag{cls, shape, {}};
    if (backed)
        pa->bytes.assign(count * elementSize(cls), 0);
    memory.arrays++;
    memory.arrayBytes += pa->bytes.size();
    return pa;
}

void destroyArray(mxArray *pa)
{
    if (pa == nullptr)
        return;
    memory.arrays--;
    memory.arrayBytes -= pa->bytes.size();
    delete pa;
}

HostMemory hostMemory()
{
    HostMemory m = memory;
    countBlocks(loose, &m);
    if (current != nullptr)
        countBlocks(current->held, &m);
    return m;
}

unsigned char *arrayBytes(mxArray *pa)
{
    return pa->bytes.data();
}

size_t arrayByteCount(const mxArray *pa)
{
    return pa->bytes.size();
}

ClassId arrayClass(const mxArray *pa)
{
    return pa->cls;
}

const std::vector<size_t> &arrayDims(const mxArray *pa)
{
    return pa->dims;
}

void enterCall(CallFrame *frame)
{
    current = frame;
}

void leaveCall(mxArray *const *outputs, size_t count)
{
    if (current == nullptr)
        return;
    for (size_t i = 0; i < count; i++)
        current->created.erase(outputs[i]);
    // Blocks and arrays still held are the host's to release, as real hosts do;
    // they are recorded first so that a test can tell what the module left behind.
    for (const auto &block : current->held) {
        current->leftover.push_back(block.second);
        std::free(const_cast<void *>(block.first));
    }
    current->held.clear();
    for (mxArray *pa : current->created) {
        current->leftover.push_back(pa->bytes.size());
        destroyArray(pa);
    }
    current->created.clear();
    current = nullptr;
}

// One allocation of the call under way, `bytes` large: counted, and raised as the
// host's failure when it is the one made to fail or larger than any object can be.
static void allocationInCall(CallFrame *frame, size_t bytes)
{
    frame->allocations.push_back(bytes);
    if (frame->allocations.size() == frame->failAllocation ||
        bytes > static_cast<size_t>(PTRDIFF_MAX))
        raiseInCall("Out of memory");
}

// An array the module asks for: counted as an allocation in a call, and held by
// the call until the module returns or destroys it. The dimensions come as plain
// numbers: raiseInCall leaves this frame and its callers' without their
// destructors, so nothing on the heap is held here until the count is passed.
static mxArray *createdArray(ClassId cls, const size_t *dims, size_t ndim)
{
    CallFrame *frame = current;
    // SIZE_MAX when the product overflows, unless a dimension is 0.
    size_t elements = 1;
    bool overflow = false;
    for (size_t k = 0; k < ndim; k++) {
        overflow = overflow || (dims[k] != 0 && elements > SIZE_MAX / dims[k]);
        elements *= dims[k];
    }
    if (overflow && elements != 0)
        elements = SIZE_MAX;
    const size_t bytes =
        elements > SIZE_MAX / elementSize(cls) ? SIZE_MAX : elements * elementSize(cls);
    if (frame == nullptr) {
        if (bytes > static_cast<size_t>(PTRDIFF_MAX)) {
            std::fprintf(stderr, "sunvale-host: array too large outside a call\n");
            std::abort();
        }
        return createArray(cls, std::vector<size_t>(dims, dims + ndim), true);
    }
    allocationInCall(frame, bytes);
    mxArray *pa = nullptr;
    try {
        pa = createArray(cls, std::vector<size_t>(dims, dims + ndim), true);
    } catch (const std::exception &) {
        pa = nullptr;
    }
    if (pa == nullptr)
        raiseInCall("Out of memory");
    frame->created.insert(pa);
    return pa;
}

void raiseInCall(const char *text)
{
    if (current == nullptr || current->jump == nullptr) {
        std::fprintf(stderr, "sunvale-host: error raised outside a call: %s\n",
                     text ? text : "(null)");
        std::abort();
    }
    current->raised = text ? text : "";
    std::longjmp(*current->jump, 1);
}

} // namespace svh

using svh::ClassId;

extern "C" {

bool mxIsChar(const mxArray *pa)
{
    return pa != nullptr && pa->cls == ClassId::Char;
}

bool mxIsUint8(const mxArray *pa)
{
    return pa != nullptr && pa->cls == ClassId::Uint8;
}

bool mxIsEmpty(const mxArray *pa)
{
    for (size_t d : pa->dims)
        if (d == 0)
            return true;
    return false;
}

bool mxIsDouble(const mxArray *pa)
{
    return pa != nullptr && pa->cls == ClassId::Double;
}

bool mxIsNumeric(const mxArray *pa)
{
    return pa != nullptr && (pa->cls == ClassId::Uint8 || pa->cls == ClassId::Double);
}

// The bundled host has no complex arrays.
bool mxIsComplex(const mxArray *pa)
{
    (void)pa;
    return false;
}

size_t mxGetNumberOfElements(const mxArray *pa)
{
    size_t n = 0;
    return svh::product(pa->dims, 0, &n) ? n : SIZE_MAX;
}

// The first element as a double, whatever the class; 0 for an empty array or one
// with no storage, as Octave gives.
double mxGetScalar(const mxArray *pa)
{
    if (pa->bytes.empty())
        return 0;
    if (pa->cls == ClassId::Double) {
        double v;
        std::memcpy(&v, pa->bytes.data(), sizeof v);
        return v;
    }
    return pa->bytes[0];
}

// Only what modules of this repository create; anything else is a fault of the
// module under test, and loud.
static void checkCreatedClass(const char *call, mxClassID classid, mxComplexity flag)
{
    if ((classid != mxUINT8_CLASS && classid != mxDOUBLE_CLASS) || flag != mxREAL) {
        std::fprintf(stderr, "sunvale-host: %s of class %d, complexity %d is not supported\n", call,
                     static_cast<int>(classid), static_cast<int>(flag));
        std::abort();
    }
}

mxArray *mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID classid, mxComplexity flag)
{
    checkCreatedClass("mxCreateNumericMatrix", classid, flag);
    const size_t dims[2] = {m, n};
    return svh::createdArray(classid == mxUINT8_CLASS ? ClassId::Uint8 : ClassId::Double, dims, 2);
}

// As real hosts do, trailing dimensions of 1 past the second are dropped, and
// fewer than two dimensions are padded with 1.
mxArray *mxCreateNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid, mxComplexity flag)
{
    checkCreatedClass("mxCreateNumericArray", classid, flag);
    const ClassId cls = classid == mxUINT8_CLASS ? ClassId::Uint8 : ClassId::Double;
    while (ndim > 2 && dims[ndim - 1] == 1)
        ndim--;
    if (ndim >= 2)
        return svh::createdArray(cls, dims, ndim);
    const size_t padded[2] = {ndim == 1 ? dims[0] : 1, 1};
    return svh::createdArray(cls, padded, 2);
}

mxArray *mxCreateDoubleScalar(double value)
{
    const size_t dims[2] = {1, 1};
    mxArray *pa = svh::createdArray(ClassId::Double, dims, 2);
    std::memcpy(pa->bytes.data(), &value, sizeof value);
    return pa;
}

void mxDestroyArray(mxArray *pa)
{
    if (pa == nullptr)
        return;
    svh::CallFrame *frame = svh::current;
    if (frame == nullptr) {
        svh::destroyArray(pa);
        return;
    }
    // Only arrays this call created are the module's to destroy: not its inputs.
    if (frame->created.erase(pa) == 0) {
        frame->badFrees++;
        return;
    }
    svh::destroyArray(pa);
}

size_t mxGetM(const mxArray *pa)
{
    return pa->dims[0];
}

size_t mxGetN(const mxArray *pa)
{
    size_t n = 0;
    // An array so large that the product overflows cannot be backed; report the
    // largest size so that any module check on it still refuses.
    return svh::product(pa->dims, 1, &n) ? n : SIZE_MAX;
}

mwSize mxGetNumberOfDimensions(const mxArray *pa)
{
    return pa->dims.size();
}

const mwSize *mxGetDimensions(const mxArray *pa)
{
    return pa->dims.data();
}

void *mxGetData(const mxArray *pa)
{
    return pa->bytes.empty() ? nullptr : const_cast<unsigned char *>(pa->bytes.data());
}

int mxGetString(const mxArray *pa, char *buf, mwSize buflen)
{
    if (pa == nullptr || pa->cls != ClassId::Char || buf == nullptr || buflen == 0)
        return 1;
    // A text that does not fit is not copied at all: the buffer is left as it was,
    // not cut short, as Octave does. A module that used it regardless of the status
    // would see whatever it held before.
    if (svh::current != nullptr && svh::current->failGetString)
        return 1;
    // Characters are stored column by column, one byte each, so the string is the
    // storage itself; a zero character is copied like any other. As multibyte text,
    // a character above 0x7F takes two bytes: the text can need twice the characters.
    const bool utf8 = svh::current != nullptr && svh::current->multibyteText;
    size_t len = pa->bytes.size();
    if (utf8)
        for (unsigned char c : pa->bytes)
            len += c > 0x7F;
    if (len > buflen - 1)
        return 1;
    char *out = buf;
    for (unsigned char c : pa->bytes) {
        if (utf8 && c > 0x7F) {
            *out++ = static_cast<char>(0xC0 | c >> 6);
            c = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
        *out++ = static_cast<char>(c);
    }
    buf[len] = '\0';
    return 0;
}

void *mxCalloc(size_t n, size_t size)
{
    svh::CallFrame *frame = svh::current;
    // No object may be larger than PTRDIFF_MAX: such a request is refused here rather
    // than handed to calloc, which memory checkers rightly flag as a bad argument.
    const size_t bytes = size != 0 && n > SIZE_MAX / size ? SIZE_MAX : n * size;
    const bool impossible = bytes > static_cast<size_t>(PTRDIFF_MAX);
    if (frame == nullptr) {
        void *p = impossible ? nullptr : std::calloc(bytes ? bytes : 1, 1);
        if (p == nullptr) {
            std::fprintf(stderr, "sunvale-host: out of memory outside a call\n");
            std::abort();
        }
        svh::loose[p] = bytes;
        return p;
    }
    svh::allocationInCall(frame, bytes);
    void *p = std::calloc(bytes ? bytes : 1, 1);
    if (p == nullptr)
        svh::raiseInCall("Out of memory");
    frame->held[p] = bytes;
    return p;
}

void mxFree(void *ptr)
{
    if (ptr == nullptr)
        return;
    svh::CallFrame *frame = svh::current;
    if (frame == nullptr) {
        // Only a block taken outside a call is still the caller's to free here; one
        // from a call was released when the call ended.
        auto it = svh::loose.find(ptr);
        if (it == svh::loose.end())
            return;
        svh::loose.erase(it);
        std::free(ptr);
        return;
    }
    auto it = frame->held.find(ptr);
    if (it == frame->held.end()) {
        // Not ours to free: a double free or a foreign pointer. Count it, touch nothing.
        frame->badFrees++;
        return;
    }
    frame->held.erase(it);
    std::free(ptr);
}

} // extern "C"
