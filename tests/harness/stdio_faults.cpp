// SPDX-License-Identifier: MIT
#include "stdio_faults.hpp"

#include <cerrno>
#include <cstdio>

#if defined(_WIN32)
#include "support.hpp" // the module under test, loaded before its imports are hooked

#include <stdexcept>
#include <string>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace
{

using FwriteFn = size_t (*)(const void *, size_t, size_t, FILE *);
using FcloseFn = int (*)(FILE *);

// This state links the arming calls to the wrappers: failWrite, failClose and watch set it, and
// the wrappers read it on each stream call. writeArmed stays set after the chosen write has
// failed, so later writes go through and are still counted until disarm.
bool writeArmed = false;
size_t writeFailAt = 0;
int writeErr = 0;
size_t writePartial = 0;
size_t writeCount = 0;
bool closeArmed = false;
int closeErr = 0;
bool watching = false;
std::vector<faults::Event> eventLog;

// Hands `done` back so that wrappedFwrite can log and return in one expression. Growing the log
// may allocate and change errno, so errno is saved first and put back for the caller to read.
size_t record(faults::Event::Kind kind, size_t asked, size_t done, int rc)
{
    if (watching) {
        const int err = errno;
        eventLog.push_back(faults::Event{kind, asked, done, rc, err});
        errno = err;
    }
    return done;
}

// With 100 items of size 1, a partial of 40 writes 40 bytes, while a partial of 200 is cut to 99
// so the call still comes up short.
size_t writeThrough(FwriteFn real, const void *ptr, size_t size, size_t n, FILE *stream)
{
    if (writeArmed) {
        writeCount++;
        if (writeCount == writeFailAt) {
            const size_t bytes = size * n;
            // A failed write is a short one: at least its last byte is not written.
            const size_t part = writePartial < bytes ? writePartial : bytes != 0 ? bytes - 1 : 0;
            // An item size of 1 makes the real call count bytes, so the cut may fall inside an
            // item.
            size_t done = part != 0 ? real(ptr, 1, part, stream) : 0;
            // Set after the real write, which may change errno itself.
            errno = writeErr;
            // fwrite reports whole items: 10 bytes written of 4-byte items gives 2. A size of 0
            // would divide by zero.
            return size != 0 ? done / size : 0;
        }
    }
    return real(ptr, size, n, stream);
}

// Standard output and error are neither counted nor logged, so a test's own printing cannot shift
// which write fails.
size_t wrappedFwrite(FwriteFn real, const void *ptr, size_t size, size_t n, FILE *stream)
{
    if (stream == stdout || stream == stderr)
        return real(ptr, size, n, stream);
    return record(faults::Event::Write, n, writeThrough(real, ptr, size, n, stream), 0);
}

int wrappedFclose(FcloseFn real, FILE *stream)
{
    // The real close comes first, so the stream is released even when a failure is reported. The
    // fault then disarms itself and hits one close only.
    int rc = real(stream);
    if (closeArmed) {
        closeArmed = false;
        errno = closeErr;
        rc = EOF;
    }
    record(faults::Event::Close, 0, 0, rc);
    return rc;
}

#if defined(_WIN32)
// A DLL binds to the C runtime through its import table, not by symbol lookup in
// the program, so the module's entries for fwrite and fclose are pointed here.
FwriteFn realFwrite = nullptr;
FcloseFn realFclose = nullptr;

size_t hookedFwrite(const void *ptr, size_t size, size_t n, FILE *stream)
{
    return wrappedFwrite(realFwrite, ptr, size, n, stream);
}

int hookedFclose(FILE *stream)
{
    return wrappedFclose(realFclose, stream);
}

void setSlot(void **slot, void *target)
{
    // The page's old protection is kept here and restored once the slot is written.
    DWORD old = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old))
        throw std::runtime_error("cannot unprotect an import table entry");
    *slot = target;
    VirtualProtect(slot, sizeof *slot, old, &old);
}

// Points a loaded module's import table entries for fwrite and fclose here.
void hookImports(HMODULE module)
{
    // Walks the loaded image from its DOS header to the NT headers and on to the import
    // descriptors, whose offsets are relative to `base`. Slots are matched by the address they
    // hold, so realFwrite and realFclose must be set beforehand.
    auto *base = reinterpret_cast<unsigned char *>(module);
    auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    int hooked = 0;
    for (auto *imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress);
         imp->Name != 0; imp++) {
        for (auto *slot = reinterpret_cast<void **>(base + imp->FirstThunk); *slot != nullptr;
             slot++) {
            if (*slot == reinterpret_cast<void *>(realFwrite)) {
                setSlot(slot, reinterpret_cast<void *>(&hookedFwrite));
                hooked++;
            } else if (*slot == reinterpret_cast<void *>(realFclose)) {
                setSlot(slot, reinterpret_cast<void *>(&hookedFclose));
                hooked++;
            }
        }
    }
    // A second pass over a hooked module would match no slot and throw here, which is why callers
    // remember what they have hooked.
    if (hooked != 2)
        throw std::runtime_error("the module does not import fwrite and fclose from msvcrt.dll");
}

void hookModule()
{
    static bool done = false;
    if (done)
        return;
    // Loading must come before GetModuleHandleA, which finds only modules already in the process.
    testing_support::moduleEntry(); // loads the module
    HMODULE crt = GetModuleHandleA("msvcrt.dll");
    HMODULE module = GetModuleHandleA(svh::moduleFileName().c_str());
    if (crt == nullptr || module == nullptr)
        throw std::runtime_error("the C runtime or the module is not loaded");
    realFwrite =
        reinterpret_cast<FwriteFn>(reinterpret_cast<void *>(GetProcAddress(crt, "fwrite")));
    realFclose =
        reinterpret_cast<FcloseFn>(reinterpret_cast<void *>(GetProcAddress(crt, "fclose")));
    hookImports(module);
    done = true;
}
#else
// RTLD_NEXT searches past this program's own definition; finding that one instead would make the
// wrapper call itself without end.
template <typename Fn> Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

void hookModule() {}
#endif

} // namespace

namespace faults
{

#if defined(_WIN32)
void hookAlso(const char *moduleFile)
{
    static std::vector<HMODULE> hooked;
    // Also fills in the real function pointers that hookImports compares against.
    hookModule();
    HMODULE module = GetModuleHandleA(moduleFile);
    if (module == nullptr)
        throw std::runtime_error(std::string(moduleFile) + " is not loaded");
    for (HMODULE h : hooked)
        if (h == module)
            return;
    hookImports(module);
    hooked.push_back(module);
}
#else
void hookAlso(const char *) {}
#endif

void failWrite(size_t k, int err, size_t partial)
{
    hookModule();
    writeArmed = true;
    writeFailAt = k;
    writeErr = err;
    writePartial = partial;
    // Restarting the count makes `k` relative to this call, whatever was written before.
    writeCount = 0;
}

void failClose(int err)
{
    hookModule();
    closeArmed = true;
    closeErr = err;
}

// The write count and the event log are kept, so both can be read after disarming.
void disarm()
{
    writeArmed = false;
    closeArmed = false;
    watching = false;
}

void watch()
{
    hookModule();
    eventLog.clear();
    watching = true;
}

// Refers to the live log: later recorded calls add to it and the next watch empties it, so copy it
// to keep it.
const std::vector<Event> &events()
{
    return eventLog;
}

size_t writeCalls()
{
    return writeCount;
}

} // namespace faults

#if !defined(_WIN32)
// The program defines the stream calls itself; the module, loaded into it, binds
// to these.
extern "C" size_t fwrite(const void *ptr, size_t size, size_t n, FILE *stream)
{
    // Looked up once, on the first call, then reused.
    static const FwriteFn real = next<FwriteFn>("fwrite");
    return wrappedFwrite(real, ptr, size, n, stream);
}

extern "C" int fclose(FILE *stream)
{
    static const FcloseFn real = next<FcloseFn>("fclose");
    return wrappedFclose(real, stream);
}
#endif
