// SPDX-License-Identifier: MIT
// The module's encoder paths for the suites that compile the module's source: the
// names and ids come from the module's own path list, and a path is run where
// the CPU has it, asked as the module asks (widestPath): the paths run here are
// the widest one and every one after it in the list.
//
// Include after sunvale.cpp.
#ifndef SUNVALE_ENCODER_PATHS_HPP
#define SUNVALE_ENCODER_PATHS_HPP

#include <cstdio>
#include <vector>

namespace encoder_paths
{

struct Path {
    EncoderPath id;
    const char *name;
};

// Every path of the build, in the list's order.
inline const std::vector<Path> &all()
{
#define SV_TEST_PATH(id, name, routine) {SV_PATH_##id, name},
    static const std::vector<Path> paths = {SV_ENCODER_PATHS(SV_TEST_PATH)};
#undef SV_TEST_PATH
    return paths;
}

inline const char *name(EncoderPath id)
{
    for (const Path &p : all())
        if (p.id == id)
            return p.name;
    return "?";
}

// The paths this CPU runs; those it lacks are named once on standard output, so a
// run on a narrower machine says what it left out.
inline const std::vector<Path> &runnable()
{
    static const std::vector<Path> paths = [] {
        std::vector<Path> here;
        const EncoderPath widest = widestPath();
        for (const Path &p : all()) {
            if (p.id >= widest)
                here.push_back(p);
            else
                std::printf("*** this CPU lacks the %s path: it is NOT tested here ***\n", p.name);
        }
        std::fflush(stdout);
        return here;
    }();
    return paths;
}

} // namespace encoder_paths

#endif
