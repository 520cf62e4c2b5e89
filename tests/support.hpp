// SPDX-License-Identifier: MIT
// Small helpers shared by the suites: scratch folders, file contents, the module
// under test, and the rules every call keeps as a test's check.
#ifndef SUNVALE_TEST_SUPPORT_HPP
#define SUNVALE_TEST_SUPPORT_HPP

#include "call_invariants.hpp"
#include "sunvale_host.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support
{

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with its content.
class ScratchDir
{
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const fs::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
};

std::vector<uint8_t> readFile(const std::string &path);
void writeFile(const std::string &path, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> bytesOf(const std::string &s);

// The rules every call keeps (call_invariants.hpp), as a test's check, given the
// descriptors open before the call:  EXPECT_TRUE(keptInvariants(fds, r));
::testing::AssertionResult keptInvariants(int descriptorsBefore, const svh::CallResult &r,
                                          size_t outputsAllowed = 0);

// The error number of a failed append-open of `path`: `posix` where the C library
// is POSIX's. Windows' C runtime maps the system's refusals onto error numbers its
// own way (a folder gives EACCES there, not EISDIR), so there the runtime is asked,
// by an open of its own; -1 if that open succeeded.
int openErrno(const std::string &path, int posix);

// A module file of this build: beside this program on Windows, where a path of the
// build machine may not name the same file inside the Windows process.
svh::Module loadBuilt(const char *path);

// The module built by this tree, loaded once per process.
svh::MexFunction moduleEntry();
// The decoder module, sunvale_decode, likewise.
svh::MexFunction decoderEntry();

// The buffer the module gives its stream for an array of rows x cols bytes, neither
// zero, by the module's own rule (module_rules.cpp): a 64th of the array, at least
// streamBufferMin and at most streamBufferMax, and never more than the array's
// largest code, 2*rows*cols bytes.
extern const size_t streamBufferMin;
extern const size_t streamBufferMax;
size_t streamBufferFor(size_t rows, size_t cols);

// Column-major code of a whole array through the reference encoder.
std::vector<uint8_t> referenceStream(const std::vector<uint8_t> &data, size_t rows);

} // namespace testing_support

#endif
