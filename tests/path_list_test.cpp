// SPDX-License-Identifier: MIT
// tests/CMakeLists.txt names the encoder paths it makes a forced build of (and
// compiles under clang) by hand, for each processor; the module's path list is
// what the compiler builds. CMake hands its list in as SUNVALE_TEST_FORCED_BUILDS,
// and the two must name the same paths: a path added to the module, or left out
// of a build, shows here rather than going without its forced build.
#include "sunvale.cpp"

#include "encoder_paths.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#ifndef SUNVALE_TEST_FORCED_BUILDS
#error "SUNVALE_TEST_FORCED_BUILDS must list the forced builds' paths, comma-separated"
#endif

namespace
{

TEST(PathList, TheForcedBuildsAreTheModulesPaths)
{
    std::set<std::string> forced;
    std::istringstream list(SUNVALE_TEST_FORCED_BUILDS);
    for (std::string name; std::getline(list, name, ',');)
        EXPECT_TRUE(forced.insert(name).second) << name << " is forced twice";
    std::set<std::string> listed;
    for (const encoder_paths::Path &p : encoder_paths::all())
        listed.insert(p.name);
    EXPECT_EQ(forced, listed);
}

} // namespace
