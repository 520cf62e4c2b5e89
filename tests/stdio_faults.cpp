/*
 * Stands in for the process's fwrite and fclose: each call goes on to the C library's own
 * function, and an armed fault changes what is reported back. Arming, counting and logging share
 * the globals below, so a test arms just before the code it exercises and disarms afterwards.
 */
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
bool watching = false;
std::vector<faults::Event> log;

// RTLD_NEXT skips the definitions here; a plain lookup could find them again and recurse without
// end.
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

// The count and the log survive this, so both can still be read after disarming.
void disarm()
{
    writeArmed = false;
    closeArmed = false;
    watching = false;
}

void watch()
{
    log.clear();
    watching = true;
}

const std::vector<Event> &events()
{
    return log;
}

size_t writeCalls()
{
    return writeCount;
}

} // namespace faults

namespace
{

size_t record(faults::Event::Kind kind, size_t asked, size_t done, int rc)
{
    if (watching) {
        // Growing the log may change errno, which the caller of fwrite or fclose still has to see.
        const int err = errno;
        log.push_back(faults::Event{kind, asked, done, rc, err});
        errno = err;
    }
    return done;
}

size_t writeThrough(FwriteFn real, const void *ptr, size_t size, size_t n, FILE *stream)
{
    if (writeArmed) {
        writeCount++;
        if (writeCount == writeFailAt) {
            const size_t bytes = size * n;
            // A failed write is a short one: at least its last byte is not written.
            const size_t part = writePartial < bytes ? writePartial : bytes != 0 ? bytes - 1 : 0;
            size_t done = part != 0 ? real(ptr, 1, part, stream) : 0;
            errno = writeErr;
            // Only whole items count: with size 4, n 3 and partial 6, six bytes reach the stream
            // and 1 is returned.
            return size != 0 ? done / size : 0;
        }
    }
    return real(ptr, size, n, stream);
}

} // namespace

extern "C" size_t fwrite(const void *ptr, size_t size, size_t n, FILE *stream)
{
    static const FwriteFn real = next<FwriteFn>("fwrite");
    if (stream == stdout || stream == stderr)
        return real(ptr, size, n, stream);
    return record(faults::Event::Write, n, writeThrough(real, ptr, size, n, stream), 0);
}

extern "C" int fclose(FILE *stream)
{
    static const FcloseFn real = next<FcloseFn>("fclose");
    // The stream is really closed even when a failure is reported, so no descriptor stays open.
    int rc = real(stream);
    if (closeArmed) {
        // One arming fails one close.
        closeArmed = false;
        errno = closeErr;
        rc = EOF;
    }
    record(faults::Event::Close, 0, 0, rc);
    return rc;
}
