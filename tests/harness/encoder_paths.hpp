// SPDX-License-Identifier: MIT
// The module's encoder paths for the suites and fuzz targets that compile the
// module's source: the names and ids come from the module's own path list, and a
// path is run where this CPU runs it, asked apart from the module (cpu_paths.hpp),
// so that the choice test can hold the module's own question to the answer.
//
// Include after sunvale.cpp.
#ifndef SUNVALE_ENCODER_PATHS_HPP
#define SUNVALE_ENCODER_PATHS_HPP

#include "cpu_paths.hpp"

#include <cstdio>
#include <vector>

namespace encoder_paths
{

struct Path {
    EncoderPath id;
    const char *name;
};

// Every path of the build, in the list's order: the widest first.
inline const std::vector<Path> &all()
{
#define SV_TEST_PATH(id, name, ...) {SV_PATH_##id, name},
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

// The paths this CPU runs, in the list's order; those it lacks are named once on
// standard output, so a run on a narrower machine says what it left out.
inline const std::vector<Path> &runnable()
{
    static const std::vector<Path> paths = [] {
        std::vector<Path> here;
        for (const Path &p : all()) {
            if (cpu_paths::runs(p.name))
                here.push_back(p);
            else
                std::printf("*** this CPU lacks the %s path: it is NOT run here ***\n", p.name);
        }
        std::fflush(stdout);
        return here;
    }();
    return paths;
}

// The widest path this CPU runs: the one calls on large arrays must take.
inline EncoderPath widest()
{
    return runnable().front().id;
}

} // namespace encoder_paths

#endif
