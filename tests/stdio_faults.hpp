// Fault injection for the C library's stream calls, by interposition: this test
// program defines fwrite and fclose itself, and the module, loaded into it, binds
// to them (on Windows, arming one points the module's import table entries for
// them here). Disarmed, they pass every call straight through. The module carries
// no hooks of its own.
#ifndef SUNVALE_STDIO_FAULTS_HPP
#define SUNVALE_STDIO_FAULTS_HPP

#include <cstddef>

namespace faults
{

// Counts fwrite calls on streams other than stdout and stderr from now on; the
// k-th (1-based) writes its first `partial` bytes for real, then reports a short
// count with errno set to `err`. k of 0 fails nothing and only counts.
void failWrite(size_t k, int err, size_t partial = 0);
// The next fclose closes the stream for real, then reports EOF with errno `err`.
void failClose(int err);
void disarm();
size_t writeCalls();

} // namespace faults

#endif
