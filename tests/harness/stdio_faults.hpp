// SPDX-License-Identifier: MIT
// Fault injection for the C library's stream calls, by interposition: this test
// program defines fwrite and fclose itself, and the module, loaded into it, binds
// to them (on Windows, arming one points the module's import table entries for
// them here). Disarmed, they pass every call straight through. The module carries
// no hooks of its own.
#ifndef SUNVALE_STDIO_FAULTS_HPP
#define SUNVALE_STDIO_FAULTS_HPP

#include <cstddef>
#include <vector>

namespace faults
{

// Counts fwrite calls on streams other than stdout and stderr from now on; the
// k-th (1-based) writes its first `partial` bytes (never all) for real, then reports a short
// count with errno set to `err`. k of 0 fails nothing and only counts.
void failWrite(size_t k, int err, size_t partial = 0);
// Another module than sunvale's, already loaded from `moduleFile` (its file name):
// its stream calls come here too (on Windows its import table is pointed here;
// elsewhere they come here anyway).
void hookAlso(const char *moduleFile);
// The next fclose closes the stream for real, then reports EOF with errno `err`.
void failClose(int err);
void disarm();
size_t writeCalls();

// What each stream call on a file did, as the caller saw it on return: the bytes
// asked for and those reported written (a close asks 0 and reports 0 or EOF), and
// errno as it stood right after. Recorded from watch() until disarm(), faults or not.
struct Event {
    enum Kind { Write, Close } kind;
    size_t asked;
    size_t done;
    int rc;  // fclose's result; 0 for a write
    int err; // errno on return
    bool failed() const { return kind == Write ? done < asked : rc != 0; }
};
void watch();
const std::vector<Event> &events();

} // namespace faults

#endif
