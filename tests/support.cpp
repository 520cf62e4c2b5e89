// SPDX-License-Identifier: MIT
#include "support.hpp"
#include "reference_codec.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#ifndef SUNVALE_MODULE_PATH
#error "SUNVALE_MODULE_PATH must name the built module"
#endif

namespace testing_support
{

ScratchDir::ScratchDir()
{
    // One random_device serves the whole process, while each folder seeds a generator of its own
    // from it.
    static std::random_device seed;
    std::mt19937_64 rng(seed());
    for (int attempt = 0; attempt < 100; attempt++) {
        fs::path p = fs::temp_directory_path() / ("sunvale-test-" + std::to_string(rng()));
        // create_directory returns false when a folder of that name already exists, so a clash
        // draws another name, up to 100 times; other failures throw from here.
        if (fs::create_directory(p)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("cannot create a scratch folder");
}

ScratchDir::~ScratchDir()
{
    // The error_code overload reports a failed removal without throwing, since an exception
    // leaving a destructor would end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::vector<uint8_t> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    // In blocks, not byte by byte: the fault matrix reads files of megabytes many
    // times over, in Debug builds and under valgrind.
    std::vector<uint8_t> bytes;
    char block[65536];
    // The last block usually falls short, which fails the read though its bytes did arrive, hence
    // the gcount test: 70000 bytes come as 65536, then 4464, then 0, which ends the loop.
    while (in.read(block, sizeof block) || in.gcount() > 0)
        bytes.insert(bytes.end(), block, block + in.gcount());
    // Reaching the end sets eofbit and failbit as well, so only badbit tells a real read error.
    if (in.bad())
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> bytesOf(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

::testing::AssertionResult keptInvariants(int descriptorsBefore, const svh::CallResult &r,
                                          size_t outputsAllowed)
{
    const std::string why = invariants::broken(descriptorsBefore, r, outputsAllowed);
    if (why.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << why;
}

int openErrno(const std::string &path, int posix)
{
#if defined(_WIN32)
    (void)posix;
    errno = 0;
    // Append mode keeps existing content but creates a missing file, which then stays behind.
    FILE *f = std::fopen(path.c_str(), "ab");
    if (f != nullptr) {
        std::fclose(f);
        return -1;
    }
    return errno;
#else
    (void)path;
    return posix;
#endif
}

svh::Module loadBuilt(const char *path)
{
#if defined(_WIN32)
    return svh::Module::load(svh::programFolder() + path);
#else
    return svh::Module::load(path);
#endif
}

svh::MexFunction moduleEntry()
{
    // Loaded on the first call and kept until the process exits, so the returned entry stays
    // callable.
    static svh::Module module = loadBuilt(SUNVALE_MODULE_PATH);
    return module.entry();
}

svh::MexFunction decoderEntry()
{
    static svh::Module module = loadBuilt(SUNVALE_DECODE_PATH);
    return module.entry();
}

std::vector<uint8_t> referenceStream(const std::vector<uint8_t> &data, size_t rows)
{
    std::vector<uint8_t> out;
    // With rows at 0 the step would never advance, so the result is empty. The data must hold
    // whole columns: 6 bytes with 3 rows encode from offsets 0 and 3.
    for (size_t at = 0; rows != 0 && at < data.size(); at += rows) {
        std::vector<uint8_t> code = ref::encode(data.data() + at, rows);
        out.insert(out.end(), code.begin(), code.end());
    }
    return out;
}

} // namespace testing_support
