// The command-line host as a user runs it: arguments in, exit status and standard
// error out, and the file it leaves.
#include "support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#ifndef SUNVALE_HOST_PATH
#error "SUNVALE_HOST_PATH must name the built command-line host"
#endif

namespace
{

using testing_support::bytesOf;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

struct HostRun {
    int status;
    std::string err;
};

std::string quote(const std::string &arg)
{
    std::string q = "'";
    for (char c : arg)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the host with `args` through the shell, standard input from `input`.
HostRun runHost(const ScratchDir &dir, const std::vector<std::string> &args,
                const std::string &input = "")
{
    const std::string in = dir.file("stdin"), err = dir.file("stderr");
    writeFile(in, bytesOf(input));
    std::string cmd = quote(SUNVALE_HOST_PATH);
    for (const std::string &a : args)
        cmd += " " + quote(a);
    cmd += " <" + quote(in) + " 2>" + quote(err);
    int rc = std::system(cmd.c_str());
#if !defined(_WIN32)
    rc = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
#endif
    std::vector<uint8_t> text = readFile(err);
    return HostRun{rc, std::string(text.begin(), text.end())};
}

TEST(Cli, CodesTheArrayIntoTheNamedFile)
{
    ScratchDir dir;
    const std::string out = dir.file("out.bin");
    writeFile(dir.file("data"), {0x07, 0x07, 0x07, 0xFF});
    HostRun r = runHost(dir, {"--char", out, "--uint8", "2x2", "01010240"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = runHost(dir, {"--char", out, "--uint8", "2x1x2", "@" + dir.file("data")});
    EXPECT_EQ(r.status, 0) << r.err;
    r = runHost(dir, {"--char", out, "--uint8", "1x2", "@-"}, "\x3F\xC0");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(out), (std::vector<uint8_t>{0xC2, 0x01, 0x02, 0xC1, 0x40, 0xC2, 0x07, 0x07,
                                                   0xC1, 0xFF, 0x3F, 0xC1, 0xC0}));
}

TEST(Cli, CharMatrixIsFilledColumnByColumn)
{
    ScratchDir dir;
    const std::string prefix = dir.path().string() + "/";
    // A 2-by-N matrix whose columns spell the path two characters at a time.
    std::string path = prefix + "ab";
    if (path.size() % 2 != 0)
        path = prefix + "abc";
    HostRun r = runHost(dir, {"--char-matrix", "2x" + std::to_string(path.size() / 2), path,
                              "--uint8", "1x1", "05"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(path), (std::vector<uint8_t>{0x05}));
}

struct CliCase {
    const char *name;
    std::vector<std::string> args; // "@OUT" stands for a file in the scratch folder
    int status;
    std::string err; // the whole of standard error for status 1, a part of it for 2
};

// Shown by the test runner in place of a byte dump.
void PrintTo(const CliCase &c, std::ostream *os)
{
    *os << c.name;
}

class CliOutcomes : public ::testing::TestWithParam<CliCase>
{
};

TEST_P(CliOutcomes, ExitsWithItsStatusAndSaysWhy)
{
    ScratchDir dir;
    std::vector<std::string> args;
    for (const std::string &a : GetParam().args)
        args.push_back(a == "@OUT" ? dir.file("out.bin") : a);
    HostRun r = runHost(dir, args);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    if (GetParam().status == 1)
        EXPECT_EQ(r.err, GetParam().err);
    else
        EXPECT_NE(r.err.find(GetParam().err), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliOutcomes,
    ::testing::Values(
        CliCase{"tooFew", {"--char", "@OUT"}, 1, "error: Too few input arguments\n"},
        CliCase{"outputAsked",
                {"--nargout", "1", "--char", "@OUT", "--uint8", "1x1", "00"},
                1,
                "error: Too many output arguments\n"},
        CliCase{"doubleData",
                {"--char", "@OUT", "--double", "2x2"},
                1,
                "error: Class of data array must be uint8\n"},
        CliCase{"nulInName",
                {"--char-hex", "610062", "--uint8", "1x1", "00"},
                1,
                "error: FILENAME must not contain a null character\n"},
        CliCase{"emptyName",
                {"--char", "", "--uint8", "0x0", ""},
                1,
                "error: No such file or directory\n"},
        CliCase{"sizeMismatch", {"--char", "@OUT", "--uint8", "2x2", "0102"}, 2, "needs 4 bytes"},
        CliCase{"badDims", {"--char", "@OUT", "--uint8", "2x", "00"}, 2, "bad DIMS"},
        CliCase{"oneDim", {"--char", "@OUT", "--uint8", "4", "00010203"}, 2, "bad DIMS"},
        CliCase{"hugeDims",
                {"--char", "@OUT", "--uint8", "99999999999x99999999999", ""},
                2,
                "too large"},
        CliCase{"badHex", {"--char", "@OUT", "--uint8", "1x1", "zz"}, 2, "not a hex digit"},
        CliCase{"oddHex", {"--char-hex", "616"}, 2, "odd number"},
        CliCase{"missingFile", {"--char", "@OUT", "--uint8", "1x1", "@/no/such"}, 2, "cannot read"},
        CliCase{"matrixMismatch", {"--char-matrix", "2x2", "abc"}, 2, "needs 4 bytes"},
        CliCase{"missingArgument", {"--char"}, 2, "needs an argument"},
        CliCase{"unknownOption", {"--float", "1x1"}, 2, "unknown argument"},
        CliCase{"badNargout", {"--nargout", "-1"}, 2, "bad --nargout"},
        CliCase{"badModule", {"--module", "/no/such/module.mexa64"}, 2, "cannot load module"}),
    [](const ::testing::TestParamInfo<CliCase> &info) { return std::string(info.param.name); });

} // namespace
