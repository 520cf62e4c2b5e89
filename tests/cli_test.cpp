// SPDX-License-Identifier: MIT
// The command-line host as a user runs it: arguments in, exit status and standard
// error out, and the file it leaves.
#include "support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifndef SUNVALE_HOST_PATH
#error "SUNVALE_HOST_PATH must name the built command-line host"
#endif
#ifndef SUNVALE_DECODER_FOR_HOST
#error "SUNVALE_DECODER_FOR_HOST must name the built decoder"
#endif

namespace
{

namespace fs = std::filesystem;
using testing_support::bytesOf;
using testing_support::readFile;
using testing_support::referenceStream;
using testing_support::ScratchDir;
using testing_support::writeFile;

struct HostRun {
    int status;
    std::string err;
    std::string out; // standard output
};

#if defined(_WIN32)
// One argument quoted so that the C runtime of the started program splits it back
// out unchanged: backslashes count only in front of a quote.
std::string quote(const std::string &arg)
{
    std::string q = "\"";
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            slashes++;
            continue;
        }
        q.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
        q += c;
        slashes = 0;
    }
    q.append(2 * slashes, '\\');
    return q + "\"";
}

HANDLE openInherited(const std::string &path, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open " + path);
    return h;
}

// Runs the host with `args`, standard input from the file `in`, standard error into
// the file `err`; no shell, so no quoting rules of a shell's own.
int runProgram(const std::vector<std::string> &args, const std::string &in, const std::string &err,
               const std::string &out)
{
    const std::string program = svh::programFolder() + SUNVALE_HOST_PATH;
    std::string cmd = quote(program);
    for (const std::string &a : args)
        cmd += " " + quote(a);
    HANDLE hin = openInherited(in, GENERIC_READ, OPEN_EXISTING);
    HANDLE herr = openInherited(err, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE hout = openInherited(out, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = hin;
    si.hStdOutput = hout;
    si.hStdError = herr;
    PROCESS_INFORMATION pi{};
    // Under wine a start has failed in CI before the program ran at all: that is
    // wine's, not the host's. Try a few times, and say why when none works.
    BOOL started = FALSE;
    DWORD why = 0;
    for (int attempt = 0; attempt < 5 && !started; attempt++) {
        if (attempt > 0)
            Sleep(100 * attempt);
        std::vector<char> line(cmd.begin(), cmd.end());
        line.push_back('\0');
        started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &si, &pi);
        why = started ? 0 : GetLastError();
    }
    CloseHandle(hin);
    CloseHandle(herr);
    CloseHandle(hout);
    if (!started)
        throw std::runtime_error("cannot start " + program + " (error " + std::to_string(why) +
                                 ")");
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}
#else
std::string quote(const std::string &arg)
{
    std::string q = "'";
    for (char c : arg)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The host as the shell starts it; in a cross build the emulator comes first,
// with its words already quoted.
std::string hostCommand()
{
#if defined(SUNVALE_HOST_EMULATOR)
    return SUNVALE_HOST_EMULATOR + quote(SUNVALE_HOST_PATH);
#else
    return quote(SUNVALE_HOST_PATH);
#endif
}

// Runs the host with `args` through the shell.
int runProgram(const std::vector<std::string> &args, const std::string &in, const std::string &err,
               const std::string &out)
{
    std::string cmd = hostCommand();
    for (const std::string &a : args)
        cmd += " " + quote(a);
    cmd += " <" + quote(in) + " 2>" + quote(err) + " >" + quote(out);
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
}
#endif

// Runs the host with `args`, standard input from `input`.
HostRun runHost(const ScratchDir &dir, const std::vector<std::string> &args,
                const std::string &input = "")
{
    const std::string in = dir.file("stdin"), err = dir.file("stderr"), out = dir.file("stdout");
    writeFile(in, bytesOf(input));
    const int rc = runProgram(args, in, err, out);
    HostRun r{rc, "", ""};
    for (auto [file, text] : {std::pair{err, &r.err}, std::pair{out, &r.out}}) {
        std::vector<uint8_t> bytes = readFile(file);
        text->assign(bytes.begin(), bytes.end());
#if defined(_WIN32)
        // Standard error and output are text streams there: their lines end in CR LF.
        for (size_t at; (at = text->find("\r\n")) != std::string::npos;)
            text->erase(at, 1);
#endif
    }
    return r;
}

// The decoder as the host is given it with --module.
std::string decoderPath()
{
#if defined(_WIN32)
    return svh::programFolder() + SUNVALE_DECODER_FOR_HOST;
#else
    return SUNVALE_DECODER_FOR_HOST;
#endif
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

TEST(Cli, ReadsAndWritesEveryByteAsItIs)
{
    // CR, LF, the DOS end-of-file mark 0x1A and zero, which a text-mode stream would
    // change or stop at, from standard input and from a DATA file.
    ScratchDir dir;
    const std::string out = dir.file("out.bin");
    const std::string bytes("\x0D\x0A\x1A\x00\x0A\x0A\x0D\x0D", 8);
    writeFile(dir.file("data"), bytesOf(bytes));
    HostRun r = runHost(dir, {"--char", out, "--uint8", "4x2", "@-"}, bytes);
    EXPECT_EQ(r.status, 0) << r.err;
    r = runHost(dir, {"--char", out, "--uint8", "8x1", "@" + dir.file("data")});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> code = {0x0D, 0x0A, 0x1A, 0x00, 0xC2, 0x0A, 0xC2, 0x0D};
    std::vector<uint8_t> expected = code;
    expected.insert(expected.end(), code.begin(), code.end());
    EXPECT_EQ(readFile(out), expected);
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

// A DATA file, standard input from a file and standard input from a pipe, each
// holding fewer or more bytes than DIMS ask for: refused, with both counts.
TEST(Cli, DataOfAnotherSizeThanDimsIsRefused)
{
    ScratchDir dir;
    const std::string data = dir.file("data");
    for (const char *bytes : {"\x01\x02\x03", "\x01\x02\x03\x04\x05"}) {
        const std::string given = bytes;
        SCOPED_TRACE(std::to_string(given.size()) + " bytes");
        writeFile(data, bytesOf(given));
        const std::string why = "sunvale-host: --uint8 2x2 needs 4 bytes of DATA, not " +
                                std::to_string(given.size()) + "\n";
        for (const std::string &source : {"@" + data, std::string("@-")}) {
            HostRun r =
                runHost(dir, {"--char", dir.file("out.bin"), "--uint8", "2x2", source}, given);
            EXPECT_EQ(r.status, 2) << source;
            EXPECT_EQ(r.err.substr(0, why.size()), why);
        }
#if !defined(_WIN32)
        const std::string cmd = "cat " + quote(data) + " | " + hostCommand() + " --char " +
                                quote(dir.file("out.bin")) + " --uint8 2x2 @- 2>" +
                                quote(dir.file("err"));
        const int rc = std::system(cmd.c_str());
        EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 2) << "from a pipe";
        const std::vector<uint8_t> err = readFile(dir.file("err"));
        EXPECT_EQ(std::string(err.begin(), err.end()).substr(0, why.size()), why);
#endif
        EXPECT_FALSE(fs::exists(dir.file("out.bin"))) << "the module was called";
    }
}

// A sanitizer's shadow memory and quarantine would swamp the figure: measured in
// the other builds only.
#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// The largest resident set of the shell running `cmd` and of what it waited for,
// in bytes; the command must succeed.
size_t peakResident(const std::string &cmd)
{
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage use {
    };
    if (wait4(child, &status, 0, &use) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("failed (status " + std::to_string(status) + "): " + cmd);
    return static_cast<size_t>(use.ru_maxrss) * 1024; // ru_maxrss is in KiB
}

// 32 MiB of DATA, from a file and from a pipe: the host holds them once, in the
// array, so its peak resident set stays well under twice the data above that of a
// one-byte call (the program itself, and in a cross build the emulator's own).
TEST(Cli, DataIsReadStraightIntoTheArray)
{
    ScratchDir dir;
    const size_t rows = 4096, cols = 8192, bytes = rows * cols;
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; i++)
        data[i] = static_cast<uint8_t>(i / 5);
    writeFile(dir.file("data"), data);
    const std::string out = " --char " + quote(dir.file("out.bin"));
    const size_t floor = peakResident(hostCommand() + out + " --uint8 1x1 00");
    const std::string host = hostCommand() + out + " --uint8 4096x8192 ";
    for (const std::string &cmd : {host + quote("@" + dir.file("data")),
                                   "cat " + quote(dir.file("data")) + " | " + host + "@-"}) {
        SCOPED_TRACE(cmd);
        std::remove(dir.file("out.bin").c_str());
        EXPECT_LT(peakResident(cmd), floor + bytes + bytes / 2);
        EXPECT_EQ(readFile(dir.file("out.bin")), referenceStream(data, rows));
    }
}
#endif

struct CliCase {
    const char *name;
    std::vector<std::string> args; // "@OUT" stands for a file in the scratch folder, "@DIR"
                                   // for the folder itself
    int status;
    std::string err;  // the whole of standard error for status 1, a part of its line for 2
    bool hint = true; // status 2: the line is followed by the pointer to --help
};

const std::string helpHint = "Try 'sunvale-host --help' for the usage.\n";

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
    for (const std::string &a : GetParam().args) {
        const size_t at = a.find("@DIR");
        args.push_back(a == "@OUT"               ? dir.file("out.bin")
                       : at != std::string::npos ? a.substr(0, at) + dir.path().string()
                                                 : a);
    }
    HostRun r = runHost(dir, args);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    if (GetParam().status != 2) {
        EXPECT_EQ(r.err, GetParam().err);
        return;
    }
    // One line that says what is wrong, then at most the pointer to the usage.
    const size_t end = r.err.find('\n');
    ASSERT_NE(end, std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("sunvale-host: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.substr(0, end).find(GetParam().err), std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(end + 1), GetParam().hint ? helpHint : "") << r.err;
}

// With no arguments at all, the host calls nothing: it shows the whole usage, on
// standard error, and fails.
TEST(Cli, NoArgumentsShowTheUsage)
{
    ScratchDir dir;
    HostRun r = runHost(dir, {});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("usage: sunvale-host ", 0), 0u) << r.err;
    for (const char *part : {"--no-inputs", "--uint8 DIMS DATA", "exit 2:"})
        EXPECT_NE(r.err.find(part), std::string::npos) << part;
}

// A bare argument is a text VALUE, and after -- every argument is one, even one
// that looks like an option.
TEST(Cli, TextsAfterTheOptions)
{
    ScratchDir dir;
    const std::string out = dir.file("out.bin");
    HostRun r = runHost(dir, {out, "--uint8", "1x1", "40"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(out), (std::vector<uint8_t>{0xC1, 0x40}));
    r = runHost(dir, {"--nargout", "0", "--", "--help"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: Too few input arguments\n");
    r = runHost(dir, {"--char", out, "--uint8", "1x1", "05", "--", "-", "--version"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: Too many input arguments\n");
    EXPECT_EQ(readFile(out), (std::vector<uint8_t>{0xC1, 0x40}));
}

// What the host coded, read back by the decoder through the host: the file's bytes
// as CODE (from the file and from standard input), M and N as numbers, and each
// output asked for printed on its own line.
TEST(Cli, DecodesWhatItCodedAndPrintsTheOutputs)
{
    ScratchDir dir;
    const std::string out = dir.file("out.bin");
    HostRun r = runHost(dir, {out, "--uint8", "2x2", "01020140"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string both = "output 1: uint8 2x2 01020140\noutput 2: double 1x1 5\n";
    struct Call {
        std::vector<std::string> args;
        std::string input, printed;
    };
    const Call calls[] = {
        {{"--nargout", "2", "--uint8-file", out, "--number", "2"}, "", both},
        {{"--nargout", "2", "--uint8-file", "-", "--number", "2.0"}, "\x01\x02\x01\xC1\x40", both},
        {{"--nargout", "1", "--uint8-file", out, "--number", "1", "--number", "2"},
         "",
         "output 1: uint8 1x2 0102\n"},
        {{"--nargout", "2", "--uint8-file", out, "--number", "4", "--number", "1"},
         "",
         "output 1: uint8 4x1 01020140\noutput 2: double 1x1 5\n"},
        // An empty file (the standard input runHost writes for this call): no bytes.
        {{"--nargout", "1", "--uint8-file", dir.file("stdin"), "--number", "0", "--number", "3"},
         "",
         "output 1: uint8 0x3\n"},
        {{"--uint8-file", out, "--number", "2"}, "", ""},
    };
    for (const Call &c : calls) {
        std::vector<std::string> args = {"--module", decoderPath()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const std::string &a : c.args)
            shown += " " + a;
        SCOPED_TRACE(shown);
        r = runHost(dir, args, c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.printed);
    }
}

// --number passes the value itself, not a zero: the decoder's checks of M see it.
TEST(Cli, NumbersReachTheModuleAsTheyAreWritten)
{
    ScratchDir dir;
    for (const char *m : {"-2", "1.5", "Inf", "NaN", "1e30"}) {
        SCOPED_TRACE(m);
        HostRun r = runHost(dir, {"--module", decoderPath(), "--nargout", "1", "--uint8", "1x1",
                                  "05", "--number", m});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  std::string("error: M ") +
                      (m[1] == 'e' ? "is too large\n" : "must be a non-negative whole number\n"));
        EXPECT_EQ(r.out, "");
    }
    HostRun r = runHost(dir, {"--module", decoderPath(), "--nargout", "1", "--uint8", "1x1", "05",
                              "--number", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: M of 0 needs N\n");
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
                "error: " + std::string(std::strerror(ENOENT)) + "\n"},
        CliCase{"sizeMismatch", {"--char", "@OUT", "--uint8", "2x2", "0102"}, 2, "needs 4 bytes"},
        CliCase{"badDims", {"--char", "@OUT", "--uint8", "2x", "00"}, 2, "bad DIMS"},
        CliCase{"oneDim", {"--char", "@OUT", "--uint8", "4", "00010203"}, 2, "bad DIMS"},
        CliCase{"hugeDims",
                {"--char", "@OUT", "--uint8", "99999999999x99999999999", ""},
                2,
                "too large"},
        CliCase{"badHex", {"--char", "@OUT", "--uint8", "1x1", "zz"}, 2, "not a hex digit"},
        CliCase{"oddHex", {"--char-hex", "616"}, 2, "odd number"},
        CliCase{"missingFile",
                {"--char", "@OUT", "--uint8", "1x1", "@/no/such"},
                2,
                "cannot read DATA file '/no/such': " + std::string(std::strerror(ENOENT)),
                false},
        // Windows refuses to open a folder; Linux opens it, and the read fails.
        CliCase {
            "folderAsData", {"--char", "@OUT", "--uint8", "1x1", "@@DIR"}, 2,
#if defined(_WIN32)
                "': " + std::string(std::strerror(EACCES)),
#else
                "': " + std::string(std::strerror(EISDIR)),
#endif
                false
        },
        CliCase{"badNumber", {"--number", "2x"}, 2, "bad --number '2x'"},
        CliCase{"emptyNumber", {"--number", ""}, 2, "bad --number ''"},
        CliCase{"spacedNumber", {"--number", " 2"}, 2, "bad --number ' 2'"},
        CliCase{"missingCodeFile",
                {"--uint8-file", "/no/such"},
                2,
                "cannot read DATA file '/no/such': " + std::string(std::strerror(ENOENT)),
                false},
        CliCase {
            "folderAsCodeFile", {"--uint8-file", "@DIR"}, 2,
#if defined(_WIN32)
                "': " + std::string(std::strerror(EACCES)),
#else
                "': " + std::string(std::strerror(EISDIR)),
#endif
                false
        },
        CliCase{"noInputs", {"--no-inputs"}, 1, "error: Too few input arguments\n"},
        CliCase{"noValue", {"--nargout", "0"}, 2, "no VALUE given"},
        CliCase{"noInputsAndAValue", {"--no-inputs", "@OUT"}, 2, "--no-inputs with a VALUE"},
        CliCase{"matrixMismatch", {"--char-matrix", "2x2", "abc"}, 2, "needs 4 bytes"},
        CliCase{"missingArgument", {"--char"}, 2, "needs an argument"},
        CliCase{"unknownOption", {"--float", "1x1"}, 2, "unknown option '--float'"},
        CliCase{"badNargout", {"--nargout", "-1"}, 2, "bad --nargout"},
        CliCase{"badModule",
                {"--module", "/no/such/module.mexa64", "--no-inputs"},
                2,
                "cannot load module",
                false}),
    [](const ::testing::TestParamInfo<CliCase> &info) { return std::string(info.param.name); });

} // namespace
