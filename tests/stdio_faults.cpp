#include "stdio_faults.hpp"

#include <cerrno>
#include <cstdio>
#include <dlfcn.h>

namespace
{

using FwriteFn = size_t (*)(const void *, size_t, size_t, FILE *);
using FcloseFn = int (*)(FILE *);

bool writeArmed = false;
size_t writeFailAt = 0;
int writeErr = 0;
size_t writePartial = 0;
size_t writeCount = 0;
bool closeArmed = false;
int closeErr = 0;

template <typename Fn> Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

namespace faults
{

void failWrite(size_t k, int err, size_t partial)
{
    writeArmed = true;
    writeFailAt = k;
    writeErr = err;
    writePartial = partial;
    writeCount = 0;
}

void failClose(int err)
{
    closeArmed = true;
    closeErr = err;
}

void disarm()
{
    writeArmed = false;
    closeArmed = false;
}

size_t writeCalls()
{
    return writeCount;
}

} // namespace faults

extern "C" size_t fwrite(const void *ptr, size_t size, size_t n, FILE *stream)
{
    static const FwriteFn real = next<FwriteFn>("fwrite");
    if (writeArmed && stream != stdout && stream != stderr) {
        writeCount++;
        if (writeCount == writeFailAt) {
            const size_t bytes = size * n;
            const size_t part = writePartial < bytes ? writePartial : bytes;
            size_t done = part != 0 ? real(ptr, 1, part, stream) : 0;
            errno = writeErr;
            return size != 0 ? done / size : 0;
        }
    }
    return real(ptr, size, n, stream);
}

extern "C" int fclose(FILE *stream)
{
    static const FcloseFn real = next<FcloseFn>("fclose");
    const int rc = real(stream);
    if (closeArmed) {
        closeArmed = false;
        errno = closeErr;
        return EOF;
    }
    return rc;
}
