// SPDX-License-Identifier: MIT
// Bad input through the bundled host, as tables: every class the host has in each
// argument position, as N-D and as empty arrays, and file names the system refuses.
// Every case must end with its own text, write nothing, and leave nothing open or
// held.
#include "support.hpp"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using svh::Array;
using svh::CallResult;
using svh::ClassId;
using testing_support::bytesOf;
using testing_support::openErrno;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

// Everything under `dir`, with each file's content: what "nothing written" compares.
std::set<std::pair<std::string, std::vector<uint8_t>>> snapshot(const fs::path &dir)
{
    std::set<std::pair<std::string, std::vector<uint8_t>>> all;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        all.insert({e.path().string(),
                    e.is_regular_file() ? readFile(e.path().string()) : std::vector<uint8_t>{}});
    return all;
}

// Calls sunvale(name, data) and checks that it raised `text`, left the folder as it
// was, and kept the invariants of every call.
void expectRefused(const ScratchDir &dir, const mxArray *name, const mxArray *data,
                   const std::string &text)
{
    const auto before = snapshot(dir.path());
    const int fds = invariants::openDescriptors();
    CallResult r = svh::call(testing_support::moduleEntry(), 0, {name, data});
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.text, text);
    EXPECT_TRUE(testing_support::keptInvariants(fds, r));
    EXPECT_TRUE(snapshot(dir.path()) == before) << "something was written";
}

// ---- each class in each position, N-D and empty -----------------------------

enum class Form { NdArray, Empty, EmptyNd };

const ClassId classes[] = {ClassId::Char, ClassId::Uint8, ClassId::Double, ClassId::Logical};
const Form forms[] = {Form::NdArray, Form::Empty, Form::EmptyNd};

const char *className(ClassId c)
{
    switch (c) {
    case ClassId::Char:
        return "char";
    case ClassId::Uint8:
        return "uint8";
    case ClassId::Double:
        return "double";
    case ClassId::Logical:
        return "logical";
    }
    return "?";
}

const char *formName(Form f)
{
    return f == Form::NdArray ? "2x3x2" : f == Form::Empty ? "0x0" : "2x0x3";
}

// A value of class `cls` in form `form`. An N-D character array spells `text`
// column by column, so as a name it names a file in a folder that does not exist.
Array value(ClassId cls, Form form, const std::string &text)
{
    if (form == Form::Empty)
        return svh::makeArray(cls, {0, 0});
    if (form == Form::EmptyNd)
        return svh::makeArray(cls, {2, 0, 3});
    Array a = svh::makeArray(cls, {2, 3, 2});
    unsigned char *bytes = svh::arrayBytes(a.get());
    for (size_t i = 0; i < svh::arrayByteCount(a.get()); i++)
        bytes[i] = static_cast<unsigned char>(cls == ClassId::Char ? text.at(i) : i * 37);
    return a;
}

TEST(BadInput, EveryClassInEveryPositionNdAndEmpty)
{
    ScratchDir dir;
    writeFile(dir.file("existing.bin"), bytesOf("keep"));
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    // Twelve characters: a relative name in a missing folder of the scratch folder.
    const std::string ndName = "nodir/x.bin_";
    ASSERT_EQ(ndName.size(), 12u);
    // The open fails for the empty name and for the missing folder alike: on Windows
    // with the runtime's own numbers.
    const std::string emptyText = std::strerror(openErrno("", ENOENT));
    const std::string ndText = std::strerror(openErrno(ndName, ENOENT));
    for (ClassId nameClass : classes)
        for (Form nameForm : forms)
            for (ClassId dataClass : classes)
                for (Form dataForm : forms) {
                    SCOPED_TRACE(std::string("name ") + className(nameClass) + " " +
                                 formName(nameForm) + ", data " + className(dataClass) + " " +
                                 formName(dataForm));
                    Array name = value(nameClass, nameForm, ndName);
                    Array data = value(dataClass, dataForm, ndName);
                    // The checks in their documented order: the name's class, the data's
                    // class, then the open.
                    const std::string text =
                        nameClass != ClassId::Char    ? "FILENAME must be a string"
                        : dataClass != ClassId::Uint8 ? "Class of data array must be uint8"
                        : nameForm == Form::NdArray   ? ndText
                                                      : emptyText;
                    expectRefused(dir, name.get(), data.get(), text);
                }
    fs::current_path(old);
}

// ---- file names the system refuses ------------------------------------------

struct NameCase {
    const char *name;
    std::string (*path)(const ScratchDir &dir);
    int err;           // the open's error number, or 0 ...
    const char *fixed; // ... for a fixed text
};

// Shown by the test runner in place of a byte dump.
void PrintTo(const NameCase &c, std::ostream *os)
{
    *os << c.name;
}

// The system's limits on a name's component and on a whole path. Windows has no
// pathconf; its limits are 255 and MAX_PATH (260), and a longer path fails there
// too unless the process has opted into long paths.
#if defined(_WIN32)
enum { nameMax, pathMax };

long limitOf(const ScratchDir &, int what)
{
    return what == nameMax ? 255 : 260;
}
#else
enum { nameMax = _PC_NAME_MAX, pathMax = _PC_PATH_MAX };

long limitOf(const ScratchDir &dir, int what)
{
    errno = 0;
    const long v = pathconf(dir.path().c_str(), what);
    return v > 0 ? v : what == nameMax ? 255 : 4096;
}
#endif

class BadNames : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(BadNames, RaiseTheirTextAndWriteNothing)
{
    ScratchDir dir;
    writeFile(dir.file("file.bin"), bytesOf("keep"));
    const std::string path = GetParam().path(dir);
    Array name = svh::makeChar(path);
    Array data = svh::makeUint8({2, 2}, std::string("\x01\x02\x43\x44", 4));
    expectRefused(dir, name.get(), data.get(),
                  GetParam().fixed != nullptr ? GetParam().fixed
                                              : std::strerror(openErrno(path, GetParam().err)));
}

const char nulText[] = "FILENAME must not contain a null character";

INSTANTIATE_TEST_SUITE_P(
    Gateway, BadNames,
    ::testing::Values(
        NameCase{"empty", [](const ScratchDir &) { return std::string(); }, ENOENT, nullptr},
        NameCase{"zeroFirst",
                 [](const ScratchDir &d) { return std::string(1, '\0') + d.file("a.bin"); }, 0,
                 nulText},
        NameCase{"zeroInside",
                 [](const ScratchDir &d) { return d.file("a") + std::string(1, '\0') + ".bin"; }, 0,
                 nulText},
        NameCase{"zeroLast",
                 [](const ScratchDir &d) { return d.file("a.bin") + std::string(1, '\0'); }, 0,
                 nulText},
        NameCase{"zeroBeforeExistingName",
                 [](const ScratchDir &d) { return d.file("file.bin") + std::string("\0x", 2); }, 0,
                 nulText},
        NameCase{"folder", [](const ScratchDir &d) { return d.path().string(); }, EISDIR, nullptr},
        NameCase{"folderWithSlash", [](const ScratchDir &d) { return d.path().string() + "/"; },
                 EISDIR, nullptr},
        NameCase{"missingFolder", [](const ScratchDir &d) { return d.file("none/out.bin"); },
                 ENOENT, nullptr},
        NameCase{"fileAsFolder", [](const ScratchDir &d) { return d.file("file.bin/out.bin"); },
                 ENOTDIR, nullptr},
        NameCase{"componentTooLong",
                 [](const ScratchDir &d) {
                     return d.file(std::string(static_cast<size_t>(limitOf(d, nameMax)) + 1, 'n'));
                 },
                 ENAMETOOLONG, nullptr},
        NameCase{"pathTooLong",
                 [](const ScratchDir &d) {
                     // Short components, too many of them.
                     std::string p = d.path().string();
                     while (p.size() <= static_cast<size_t>(limitOf(d, pathMax)))
                         p += "/d";
                     return p + "/out.bin";
                 },
                 ENAMETOOLONG, nullptr}),
    [](const ::testing::TestParamInfo<NameCase> &info) { return std::string(info.param.name); });

} // namespace
