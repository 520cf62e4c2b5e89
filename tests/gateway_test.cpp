// SPDX-License-Identifier: MIT
// The module as a host calls it: loaded from its file by the bundled host, called
// with host arrays, judged by what it raises, what it leaves in the file, and what
// it leaves held (blocks, descriptors).
#include "data_classes.hpp"
#include "reference_codec.hpp"
#include "stdio_faults.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using svh::Array;
using svh::CallOptions;
using svh::CallResult;
using svh::ClassId;
using testing_support::bytesOf;
using testing_support::openErrno;
using testing_support::readFile;
using testing_support::referenceStream;
using testing_support::ScratchDir;
using testing_support::writeFile;

CallResult callModule(int nlhs, const std::vector<const mxArray *> &inputs,
                      const CallOptions &options = {})
{
    return svh::call(testing_support::moduleEntry(), nlhs, inputs, options);
}

// Calls sunvale(name, data) and checks the invariants every call keeps.
CallResult sunvale(const mxArray *name, const mxArray *data, const CallOptions &options = {})
{
    const int before = invariants::openDescriptors();
    CallResult r = callModule(0, {name, data}, options);
    faults::disarm();
    EXPECT_TRUE(testing_support::keptInvariants(before, r));
    return r;
}

std::string errText(int err)
{
    return std::strerror(err);
}

// ---- argument checks --------------------------------------------------------

enum class In { Name, Data, Double, Char, Logical, EmptyChar, NdDouble };

Array build(In kind, const std::string &path)
{
    switch (kind) {
    case In::Name:
        return svh::makeChar(path);
    case In::Data:
        return svh::makeUint8({2, 2}, std::string("\x01\x02\x03\x04", 4));
    case In::Double:
        return svh::makeArray(ClassId::Double, {1, 3});
    case In::Char:
        return svh::makeChar("abc");
    case In::Logical:
        return svh::makeArray(ClassId::Logical, {2, 2});
    case In::EmptyChar:
        return svh::makeChar("");
    case In::NdDouble:
        return svh::makeArray(ClassId::Double, {2, 3, 4});
    }
    return nullptr;
}

struct ArgCase {
    const char *name;
    int nlhs;
    std::vector<In> inputs;
    const char *text;
};

// Shown by the test runner in place of a byte dump.
void PrintTo(const ArgCase &c, std::ostream *os)
{
    *os << c.name;
}

class ArgumentChecks : public ::testing::TestWithParam<ArgCase>
{
};

TEST_P(ArgumentChecks, RaisesFirstFailingCheckAndTouchesNothing)
{
    ScratchDir dir;
    const std::string path = dir.file("out.bin");
    std::vector<Array> values;
    std::vector<const mxArray *> inputs;
    for (In kind : GetParam().inputs) {
        values.push_back(build(kind, path));
        inputs.push_back(values.back().get());
    }
    CallResult r = callModule(GetParam().nlhs, inputs);
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.text, GetParam().text);
    EXPECT_TRUE(r.allocations.empty()) << "allocated before the arguments were checked";
    EXPECT_FALSE(fs::exists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Gateway, ArgumentChecks,
    ::testing::Values(
        ArgCase{"noInputs", 0, {}, "Too few input arguments"},
        ArgCase{"noInputsOneOutput", 1, {}, "Too few input arguments"},
        ArgCase{"oneInput", 0, {In::Name}, "Too few input arguments"},
        ArgCase{
            "threeInputsOneOutput", 1, {In::Name, In::Data, In::Data}, "Too many input arguments"},
        ArgCase{"outputsBeforeClasses", 1, {In::Double, In::Data}, "Too many output arguments"},
        ArgCase{"twoOutputs", 2, {In::Name, In::Data}, "Too many output arguments"},
        ArgCase{"nameBeforeData", 0, {In::Double, In::Double}, "FILENAME must be a string"},
        ArgCase{"logicalName", 0, {In::Logical, In::Data}, "FILENAME must be a string"},
        ArgCase{"ndDoubleName", 0, {In::NdDouble, In::Data}, "FILENAME must be a string"},
        ArgCase{"doubleData", 0, {In::Name, In::Double}, "Class of data array must be uint8"},
        ArgCase{"charData", 0, {In::Name, In::Char}, "Class of data array must be uint8"},
        ArgCase{"logicalData", 0, {In::Name, In::Logical}, "Class of data array must be uint8"}),
    [](const ::testing::TestParamInfo<ArgCase> &info) { return std::string(info.param.name); });

// ---- the file name ----------------------------------------------------------

TEST(Gateway, NameIsReadWholeWhateverTheShapeAndTheHostsTextEncoding)
{
    // A host whose characters are wider than its byte text can need two bytes for a
    // character: a name of such characters alone takes twice its length plus one.
    // A smaller block shows as a refused name, a truncated one as another file.
    ScratchDir dir;
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    Array data = svh::makeUint8({1, 1}, std::string("\x07", 1));
    Array row = svh::makeChar("abcdefghij");
    Array matrix = svh::makeCharMatrix(2, 5, "klmnopqrst"); // column by column
    Array wideRow = svh::makeChar("\xE9\xE8\xFC\xDF\xF8\xE0\xE7\xF6\xE4\xEB");
    Array wideMatrix = svh::makeCharMatrix(2, 5, "\xC0\xC9\xD6\xDC\xC5\xC7\xD8\xC8\xCB\xC4");
    CallOptions multibyte;
    multibyte.multibyteText = true;
    const struct {
        const mxArray *name;
        CallOptions options;
        std::string file; // the bytes the host gives for the name
    } cases[] = {
        {row.get(), {}, "abcdefghij"},
        {matrix.get(), {}, "klmnopqrst"},
        {row.get(), multibyte, "abcdefghij"},
        {wideRow.get(), multibyte,
         "\xC3\xA9\xC3\xA8\xC3\xBC\xC3\x9F\xC3\xB8\xC3\xA0\xC3\xA7\xC3\xB6\xC3\xA4\xC3\xAB"},
        {wideMatrix.get(), multibyte,
         "\xC3\x80\xC3\x89\xC3\x96\xC3\x9C\xC3\x85\xC3\x87\xC3\x98\xC3\x88\xC3\x8B\xC3\x84"},
    };
    std::vector<CallResult> results;
    for (const auto &c : cases)
        results.push_back(sunvale(c.name, data.get(), c.options));
    fs::current_path(old);

    // Looked up with the C library's own open, as the module's: a std::filesystem
    // path may read the bytes in another encoding than the C runtime does.
    for (size_t i = 0; i < results.size(); i++) {
        EXPECT_FALSE(results[i].raised) << "case " << i << ": " << results[i].text;
        FILE *f = std::fopen((dir.path().string() + "/" + cases[i].file).c_str(), "rb");
        EXPECT_NE(f, nullptr) << "case " << i << ": no such file";
        if (f != nullptr)
            std::fclose(f);
    }
    // Each file once, the row of plain characters twice: nothing opened elsewhere.
    EXPECT_EQ(readFile(dir.file("abcdefghij")), (std::vector<uint8_t>{0x07, 0x07}));
    size_t files = 0;
    for (const auto &entry : fs::directory_iterator(dir.path())) {
        (void)entry;
        files++;
    }
    EXPECT_EQ(files, 4u);
}

TEST(Gateway, EmptyNameIsPassedToTheOpenAndItsFailureRaised)
{
    Array name = svh::makeChar("");
    Array data = svh::makeUint8({1, 1}, std::string("\x07", 1));
    CallResult r = sunvale(name.get(), data.get());
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.text, errText(openErrno("", ENOENT)));
    ASSERT_FALSE(r.allocations.empty());
    EXPECT_EQ(r.allocations[0], 1u);
}

// ---- appending and the column loop ------------------------------------------

TEST(Gateway, AppendsAfterExistingContentAndAfterAnEarlierCall)
{
    ScratchDir dir;
    const std::string path = dir.file("out.bin");
    const std::vector<uint8_t> header = bytesOf("HEADER\n");
    writeFile(path, header);
    // Column 1 runs into column 2 in storage; the code must not join them.
    const std::vector<uint8_t> bytes = {0x07, 0x07, 0x07, 0x07, 0x07, 0x01};
    Array name = svh::makeChar(path);
    Array data = svh::makeUint8({3, 2}, bytes);

    EXPECT_FALSE(sunvale(name.get(), data.get()).raised);
    EXPECT_FALSE(sunvale(name.get(), data.get()).raised);

    std::vector<uint8_t> expected = header;
    for (int call = 0; call < 2; call++)
        expected.insert(expected.end(), {0xC3, 0x07, 0xC2, 0x07, 0x01});
    EXPECT_EQ(readFile(path), expected);
}

TEST(Gateway, WritesEveryByteAsItIs)
{
    // LF, CR, the DOS end-of-file mark 0x1A and zero, alone and in runs: a text-mode
    // stream would turn LF into CR LF, and a reader in text mode would stop at 0x1A.
    ScratchDir dir;
    const std::string path = dir.file("out.bin");
    writeFile(path, bytesOf("HDR\r\n"));
    const std::vector<uint8_t> bytes = {0x0A, 0x0D, 0x1A, 0x00, 0x0D, 0x0A, 0x0D, 0x0A,
                                        0x0A, 0x0A, 0x0A, 0x1A, 0x00, 0x00, 0x0D, 0x0D};
    Array name = svh::makeChar(path);
    Array data = svh::makeUint8({4, 4}, bytes);
    CallResult r = sunvale(name.get(), data.get());
    ASSERT_FALSE(r.raised) << r.text;
    EXPECT_EQ(readFile(path),
              (std::vector<uint8_t>{'H',  'D',  'R',  0x0D, 0x0A, 0x0A, 0x0D, 0x1A, 0x00, 0x0D,
                                    0x0A, 0x0D, 0x0A, 0xC3, 0x0A, 0x1A, 0xC2, 0x00, 0xC2, 0x0D}));
}

struct ShapeCase {
    const char *name;
    std::vector<size_t> dims;
};

// Shown by the test runner in place of a byte dump.
void PrintTo(const ShapeCase &c, std::ostream *os)
{
    *os << c.name;
}

class DataShapes : public ::testing::TestWithParam<ShapeCase>
{
};

TEST_P(DataShapes, CodesEveryColumnInOrder)
{
    ScratchDir dir;
    const std::string path = dir.file("out.bin");
    size_t count = 1;
    for (size_t d : GetParam().dims)
        count *= d;
    // Random bytes, a third of them 0xC9: runs of it, cut by the columns' ends.
    data_classes::Rng rng{count};
    std::vector<uint8_t> bytes(count);
    for (uint8_t &b : bytes)
        b = rng.next() % 3 == 0 ? 0xC9 : uint8_t(rng.byte());
    Array name = svh::makeChar(path);
    Array data = svh::makeUint8(GetParam().dims, bytes);
    CallResult r = sunvale(name.get(), data.get());
    ASSERT_FALSE(r.raised) << r.text;
    EXPECT_EQ(readFile(path), referenceStream(bytes, GetParam().dims[0]));
    // One column buffer of 2*M bytes, and the stream's buffer: the largest code of
    // the whole array, up to its limit.
    const size_t rows = GetParam().dims[0];
    EXPECT_EQ(r.allocations,
              (std::vector<size_t>{r.allocations[0], 2 * rows,
                                   testing_support::streamBufferFor(rows, count / rows)}));
}

INSTANTIATE_TEST_SUITE_P(
    Gateway, DataShapes,
    ::testing::Values(ShapeCase{"oneRow", {1, 9}}, ShapeCase{"oneColumn", {300, 1}},
                      ShapeCase{"matrix", {64, 5}}, ShapeCase{"threeD", {3, 2, 4}},
                      ShapeCase{"fourD", {5, 1, 2, 3}}, ShapeCase{"wide", {4096, 130}}),
    [](const ::testing::TestParamInfo<ShapeCase> &info) { return std::string(info.param.name); });

TEST(Gateway, OneRowCodesEachColumnAsALoneByte)
{
    ScratchDir dir;
    const std::string path = dir.file("out.bin");
    Array name = svh::makeChar(path);
    Array data = svh::makeUint8({1, 5}, std::string("\x00\x40\x40\x3F\xFF", 5));
    ASSERT_FALSE(sunvale(name.get(), data.get()).raised);
    EXPECT_EQ(readFile(path),
              (std::vector<uint8_t>{0x00, 0xC1, 0x40, 0xC1, 0x40, 0x3F, 0xC1, 0xFF}));
}

class EmptyData : public ::testing::TestWithParam<std::vector<size_t>>
{
};

TEST_P(EmptyData, CreatesAMissingFileAndLeavesAnExistingOneAlone)
{
    ScratchDir dir;
    const std::string missing = dir.file("new.bin");
    const std::string existing = dir.file("old.bin");
    writeFile(existing, bytesOf("keep"));
    Array data = svh::makeArray(ClassId::Uint8, GetParam());
    for (const std::string &path : {missing, existing}) {
        Array name = svh::makeChar(path);
        CallResult r = sunvale(name.get(), data.get());
        EXPECT_FALSE(r.raised) << r.text;
        EXPECT_EQ(r.allocations.size(), 1u) << "no column or stream buffer for an empty array";
    }
    EXPECT_TRUE(fs::exists(missing));
    EXPECT_EQ(fs::file_size(missing), 0u);
    EXPECT_EQ(readFile(existing), bytesOf("keep"));
}

INSTANTIATE_TEST_SUITE_P(Gateway, EmptyData,
                         ::testing::Values(std::vector<size_t>{0, 0}, std::vector<size_t>{0, 5},
                                           std::vector<size_t>{5, 0},
                                           std::vector<size_t>{2, 0, 3}));

// ---- open failures ----------------------------------------------------------

TEST(Gateway, OpenFailuresRaiseTheLibraryTextAlone)
{
    ScratchDir dir;
    Array data = svh::makeUint8({2, 1}, std::string("\x01\x02", 2));
    const struct {
        std::string path;
        int err;
    } cases[] = {{dir.file("no-such-folder/out.bin"), ENOENT}, {dir.path().string(), EISDIR}};
    for (const auto &c : cases) {
        Array name = svh::makeChar(c.path);
        CallResult r = sunvale(name.get(), data.get());
        EXPECT_TRUE(r.raised);
        EXPECT_EQ(r.text, errText(openErrno(c.path, c.err))) << c.path;
    }
    EXPECT_FALSE(fs::exists(dir.file("no-such-folder")));
}

// A device that refuses every write; Windows has none.
#if !defined(_WIN32)
TEST(Gateway, FullDeviceIsReportedAtALargeWrite)
{
    // No runs: every column codes to 2*rows bytes, more than the stream's buffer.
    const size_t rows = testing_support::streamBufferMin / 2 + 1000;
    std::vector<uint8_t> bytes(3 * rows, 0x80);
    for (size_t i = 0; i < bytes.size(); i += 2)
        bytes[i] = 0x81;
    Array name = svh::makeChar("/dev/full");
    Array data = svh::makeUint8({rows, 3}, bytes);
    faults::failWrite(0, 0); // count only
    CallResult r = sunvale(name.get(), data.get());
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.text, errText(ENOSPC));
    EXPECT_EQ(faults::writeCalls(), 1u) << "a write larger than the buffer fails by itself";
}

// A code larger than stdio's own buffer (one 4 KiB block) but smaller than the
// one the call gives the stream: every write lands in the buffer, and the full
// device shows at the close alone.
TEST(Gateway, FullDeviceIsReportedAtTheCloseWhenTheCodeFitsTheBuffer)
{
    const size_t rows = 24, cols = 1400;
    std::vector<uint8_t> bytes(rows * cols);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = uint8_t(i % 64); // bare bytes, no two neighbours equal: code = data
    ASSERT_GT(bytes.size(), size_t(4096));
    ASSERT_LT(bytes.size(), testing_support::streamBufferFor(rows, cols));
    Array name = svh::makeChar("/dev/full");
    Array data = svh::makeUint8({rows, cols}, bytes);
    faults::watch();
    CallResult r = sunvale(name.get(), data.get());
    const std::vector<faults::Event> events = faults::events();
    faults::disarm();
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.text, errText(ENOSPC));
    ASSERT_EQ(events.size(), cols + 1);
    for (size_t k = 0; k < cols; k++)
        ASSERT_FALSE(events[k].failed()) << "write " << k + 1 << " of " << cols;
    EXPECT_EQ(events.back().kind, faults::Event::Close);
    EXPECT_TRUE(events.back().failed());
    EXPECT_EQ(events.back().err, ENOSPC);
}
#endif

// ---- a raised error ---------------------------------------------------------

TEST(Gateway, RaisedErrorLeavesTheHostReadyForTheNextCall)
{
    // The error leaves the module, libmex and libmx by a long jump (on 64-bit
    // Windows one that unwinds every frame it crosses, by the system's unwind
    // tables); the next call must find the host's state as a normal return would
    // have left it.
    ScratchDir dir;
    const std::string path = dir.file("out.bin");
    Array name = svh::makeChar(path);
    Array data = svh::makeUint8({2, 2}, std::string("\x41\x41\x01\x02", 4));
    faults::failWrite(1, EIO);
    CallResult failed = sunvale(name.get(), data.get());
    EXPECT_TRUE(failed.raised);
    EXPECT_EQ(failed.text, errText(EIO));
    CallResult next = sunvale(name.get(), data.get());
    EXPECT_FALSE(next.raised) << next.text;
    EXPECT_EQ(next.allocations.size(), 3u);
    EXPECT_EQ(readFile(path), (std::vector<uint8_t>{0xC2, 0x41, 0x01, 0x02}));
}

// ---- the stream's buffer ---------------------------------------------------

// The stream's buffer grows with the array: a 64th of it, from 64 KiB to 1 MiB, and
// never more than its largest code. Asked for and refused, so no data is needed.
TEST(Gateway, StreamBufferIsSizedFromTheArray)
{
    ScratchDir dir;
    const std::string path = dir.file("out.bin");
    Array name = svh::makeChar(path);
    const size_t KiB = 1024, MiB = KiB * KiB;
    const struct {
        size_t rows, cols, stream;
    } cases[] = {{1, 1, 2},
                 {64, 5, 640},
                 {4096, 8, 64 * KiB},     // the largest code, 2*M*N, is the least
                 {4096, 130, 64 * KiB},   // a 64th would be less
                 {4096, 2048, 128 * KiB}, // a 64th
                 {4096, 16384, MiB},      // a 64th, and the most
                 {4096, 65536, MiB},      // the most
                 {3000, 22369, 1048546},  // cols == MiB * 64 / rows: still a 64th
                 {3000, 22370, MiB},      // one column more: the most
                 {3, 10922, 65532},       // the largest code, just under the least
                 {3, 10923, 64 * KiB},    // one column more: the least
                 {8292, 3, 49752},        // the largest code, with rows not dividing it
                 {1, SIZE_MAX / 4, MiB}}; // a product that no size holds twice
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
        Array data = svh::makeUnbacked(ClassId::Uint8, {c.rows, c.cols});
        CallOptions fail;
        fail.failAllocation = 3;
        CallResult r = sunvale(name.get(), data.get(), fail);
        EXPECT_TRUE(r.raised);
        EXPECT_EQ(r.text, "Out of memory");
        ASSERT_EQ(r.allocations.size(), 3u);
        EXPECT_EQ(r.allocations[1], 2 * c.rows);
        EXPECT_EQ(r.allocations[2], c.stream);
    }
    EXPECT_FALSE(fs::exists(path));
}

// ---- refusals before anything is taken or opened ----------------------------

TEST(Gateway, SizesThatDoNotFitAreRefusedFirst)
{
    ScratchDir dir;
    const std::string path = dir.file("out.bin");
    Array name = svh::makeChar(path);
    Array data = svh::makeUint8({1, 1}, std::string("\x01", 1));
    Array tallData = svh::makeUnbacked(ClassId::Uint8, {SIZE_MAX / 2 + 1, 1});
    Array longName = svh::makeUnbacked(ClassId::Char, {1, (SIZE_MAX - 1) / 2 + 1});
    Array wideName = svh::makeUnbacked(ClassId::Char, {2, SIZE_MAX / 4 + 1});

    const struct {
        const mxArray *name, *data;
        const char *text;
    } cases[] = {{name.get(), tallData.get(), "Data array has too many rows"},
                 {longName.get(), data.get(), "FILENAME is too long"},
                 {wideName.get(), data.get(), "FILENAME is too long"},
                 // The name is checked before the data.
                 {longName.get(), tallData.get(), "FILENAME is too long"}};
    for (const auto &c : cases) {
        CallResult r = sunvale(c.name, c.data);
        EXPECT_TRUE(r.raised);
        EXPECT_EQ(r.text, c.text);
        EXPECT_TRUE(r.allocations.empty());
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(Gateway, HostRefusesShapesWhoseSizeDoesNotFit)
{
    // libmx throws; the exception reaches this program across libmx's DLL boundary
    // on Windows too, which needs one C++ runtime shared by both.
    EXPECT_THROW(svh::makeUnbacked(ClassId::Uint8, {SIZE_MAX, 2}), std::length_error);
    EXPECT_THROW(svh::makeArray(ClassId::Double, {SIZE_MAX / 4, 1}), std::length_error);
}

TEST(Gateway, LargestAcceptedRowCountFailsInTheAllocatorWithNoFileOpen)
{
    ScratchDir dir;
    const std::string path = dir.file("out.bin");
    Array name = svh::makeChar(path);
    Array data = svh::makeUnbacked(ClassId::Uint8, {SIZE_MAX / 2, 1});
    CallResult r = sunvale(name.get(), data.get());
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.text, "Out of memory");
    ASSERT_EQ(r.allocations.size(), 2u);
    EXPECT_EQ(r.allocations[1], SIZE_MAX - 1);
    EXPECT_EQ(r.leftover, std::vector<size_t>{r.allocations[0]});
    EXPECT_FALSE(fs::exists(path));
}

TEST(Gateway, NamesThatWouldBeTruncatedAreRefused)
{
    ScratchDir dir;
    const std::string path = dir.file("out.bin");
    Array data = svh::makeUint8({1, 1}, std::string("\x01", 1));
    Array nulName = svh::makeChar(path + std::string("\0.txt", 5));
    CallResult r = sunvale(nulName.get(), data.get());
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.text, "FILENAME must not contain a null character");

    Array name = svh::makeChar(path);
    CallOptions unfit;
    unfit.failGetString = true;
    r = sunvale(name.get(), data.get(), unfit);
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.text, "FILENAME could not be converted");

    EXPECT_TRUE(fs::is_empty(dir.path())) << "a truncated path was opened";
}

TEST(Gateway, ZeroCharacterIsRefusedInMultibyteTextToo)
{
    // As multibyte text, the bytes before the zero outnumber the name's characters.
    ScratchDir dir;
    Array data = svh::makeUint8({1, 1}, std::string("\x01", 1));
    Array name = svh::makeChar(dir.file(std::string("\xE9\xE8\xFC\0\xF8", 5)));
    CallOptions multibyte;
    multibyte.multibyteText = true;
    CallResult r = sunvale(name.get(), data.get(), multibyte);
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.text, "FILENAME must not contain a null character");
    EXPECT_TRUE(fs::is_empty(dir.path())) << "a truncated path was opened";
}

TEST(Gateway, FailureWithoutAnErrorNumberRaisesTheTextOfEio)
{
    // A stream call can fail and leave errno at 0, whose text reads "Success".
    ScratchDir dir;
    Array name = svh::makeChar(dir.file("out.bin"));
    Array data = svh::makeUint8({2, 2}, std::string("\x01\x02\x03\x04", 4));
    for (const char *point : {"write", "close"}) {
        if (std::strcmp(point, "write") == 0)
            faults::failWrite(1, 0);
        else
            faults::failClose(0);
        CallResult r = sunvale(name.get(), data.get());
        EXPECT_TRUE(r.raised) << point;
        EXPECT_EQ(r.text, errText(EIO)) << point;
    }
}

TEST(Gateway, LongRunsFromEveryOffsetInAStepCodeAsTheReferenceDoes)
{
    // The vector encoders step 16 bytes at a time and cut runs at 63: each run
    // length around one and two caps starts at every offset of a step and of the
    // next, after lone bytes, and is followed by another run; some runs reach the
    // column's end.
    const size_t rows = 256;
    const size_t lengths[] = {62, 63, 64, 65, 79, 80, 126, 127, 128, 129, 130, 189, 190, 191};
    const uint8_t values[] = {0x00, 0x3F, 0x40, 0xFF};
    std::vector<uint8_t> bytes;
    auto column = [&](size_t offset, size_t length) {
        const uint8_t v = values[(bytes.size() / rows) % 4];
        for (size_t k = 0; k < offset; k++) // never v, never equal neighbours
            bytes.push_back(static_cast<uint8_t>((k % 2 != 0 ? 0xA0 : 0x10) + k % 32));
        bytes.insert(bytes.end(), length, v);
        bytes.insert(bytes.end(), rows - offset - length, static_cast<uint8_t>(v ^ 0x55));
    };
    for (size_t offset = 0; offset <= 32; offset++) {
        for (size_t length : lengths)
            column(offset, length);
        column(offset, rows - offset);
    }
    ScratchDir dir;
    const std::string path = dir.file("out.bin");
    Array name = svh::makeChar(path);
    Array data = svh::makeUint8({rows, bytes.size() / rows}, bytes);
    CallResult r = sunvale(name.get(), data.get());
    ASSERT_FALSE(r.raised) << r.text;
    const std::vector<uint8_t> got = readFile(path);
    const std::vector<uint8_t> want = referenceStream(bytes, rows);
    const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    EXPECT_TRUE(diff.first == got.end() && diff.second == want.end())
        << "the file differs from the reference code at byte " << (diff.first - got.begin())
        << " of " << want.size();
}

} // namespace
