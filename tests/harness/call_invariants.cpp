// SPDX-License-Identifier: MIT
#include "call_invariants.hpp"

#include <algorithm>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <dirent.h>
#endif

namespace invariants
{

// Takes a reading of the process's open descriptors and turns a finished call's result into text
// naming each rule it broke. The caller takes one reading before the call and hands it to the
// check, which takes the second itself, so whatever both readings count alike cancels out and only
// the difference is reported.
int openDescriptors()
{
#if defined(_WIN32)
    // 2048 is the C runtime's limit.
    int n = 0;
    for (int fd = 0; fd < 2048; fd++)
        if (_get_osfhandle(fd) != -1)
            n++;
    return n;
#else
    // The folder's own descriptor is counted as well, the same on every reading.
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    int n = 0;
    while (readdir(d) != nullptr)
        n++;
    closedir(d);
    return n;
#endif
}

std::string broken(int descriptorsBefore, const svh::CallResult &r, size_t outputsAllowed)
{
    std::string why;
    auto add = [&why](const std::string &what) { why += (why.empty() ? "" : "; ") + what; };
    const int after = openDescriptors();
    if (after != descriptorsBefore)
        add(std::to_string(after - descriptorsBefore) + " descriptor(s) left open");
    if (r.badFrees != 0)
        add(std::to_string(r.badFrees) + " free(s) of a block the call did not hold");
    if (r.outputsSet > (r.raised ? 0 : outputsAllowed))
        add(std::to_string(r.outputsSet) + " output(s) set" +
            (r.raised ? " by a raised call" : ""));
    // The last allocation recorded is the request that failed, so it is dropped; the emptiness
    // test keeps `end() - 1` valid. With allocations 64, 128, 32, a leftover of 64 passes and one
    // of 32 is reported.
    if (r.raised && r.text == "Out of memory" && !r.allocations.empty()) {
        // The host released what was held; the failed request itself was never given.
        std::vector<size_t> taken(r.allocations.begin(), r.allocations.end() - 1);
        std::vector<size_t> left = r.leftover;
        // std::includes needs both ranges sorted, and it counts duplicates: two leftovers of 64
        // need two 64s taken.
        std::sort(taken.begin(), taken.end());
        std::sort(left.begin(), left.end());
        if (!std::includes(taken.begin(), taken.end(), left.begin(), left.end()))
            add("the allocator raised with blocks held that were never taken before it");
    } else if (!r.leftover.empty()) {
        add(std::to_string(r.leftover.size()) + " block(s) or array(s) left held");
    }
    return why;
}

} // namespace invariants
