// SPDX-License-Identifier: MIT
// sunvale-host: the command-line host. Loads the module built beside it, or installed
// with it, or the one named by --module; builds the inputs from the arguments in
// order, calls the module once and reports how the call ended, printing on standard
// output each output asked for with --nargout.
//
// Exit status: 0 the call returned; 1 the call raised an error, printed on standard
// error as "error: TEXT"; 2 bad arguments or a module that cannot be loaded.
#include "sunvale_host.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace
{

const char usage[] =
    "usage: sunvale-host [--module PATH] [--nargout K] [--] VALUE...\n"
    "       sunvale-host [--module PATH] [--nargout K] --no-inputs\n"
    "       sunvale-host --help | --version\n"
    "Calls the module once with the VALUEs as its inputs, in order:\n"
    "  TEXT                    a 1-by-n character array holding TEXT's bytes, as --char TEXT\n"
    "  --char TEXT             a 1-by-n character array holding TEXT's bytes (n may be 0)\n"
    "  --char-hex HEX          the same from hex digits, for bytes a shell cannot pass\n"
    "  --char-matrix RxC TEXT  an R-by-C character array filled column by column from TEXT's "
    "R*C bytes\n"
    "  --uint8 DIMS DATA       a uint8 array; DIMS like 480x640 or 2x3x4; DATA is @PATH (raw "
    "bytes,\n"
    "                          column-major; @- for standard input) or hex digits (empty for "
    "no elements)\n"
    "  --uint8-file PATH       a 1-by-n uint8 array of PATH's n bytes (- for standard input)\n"
    "  --number X              a 1-by-1 double holding X, like 480, -2, 1.5, 1e6, Inf or NaN\n"
    "  --double DIMS           a double array of zeros\n"
    "  --no-inputs             no VALUE: call the module with no inputs at all\n"
    "  --                      ends the options: every argument after it is a TEXT\n"
    "  --module PATH           the module to call (default: the sunvale module beside\n"
    "                          sunvale-host, else where it is installed)\n"
    "  --nargout K             ask for K outputs (default 0) and print them, one line each:\n"
    "                          'output I: CLASS DIMS VALUES', VALUES being a double's\n"
    "                          numbers or any other class's bytes in hex, as --uint8 takes\n"
    "                          them; 'output I: not set' for one the module left unset\n"
    "exit 0: the call returned\n"
    "exit 1: the call raised an error, printed on standard error as one line \"error: TEXT\"\n"
    "exit 2: a bad VALUE, a size that does not match DIMS, or a module that cannot be loaded\n";

// Thrown by the helpers and caught in main. It does not derive from std::exception, so it needs
// its own handler there.
struct BadArgs {
    std::string why;
    bool usage; // a fault in the command line, which --help would answer
};

// Throws with the usage flag set, so main adds the hint about --help. Callers rely on it not
// returning: the code after a failed check assumes that the check held.
[[noreturn]] void bad(const std::string &why)
{
    throw BadArgs{why, true};
}

// A DATA file that cannot be read: its name and why, and no pointer to the usage.
[[noreturn]] void unreadable(const std::string &path, int error)
{
    throw BadArgs{"cannot read DATA file '" + path + "': " + std::strerror(error), false};
}

// Accepts decimal digits alone: no sign, blank or empty text. On failure *out keeps its old value.
bool parseCount(const std::string &s, size_t *out)
{
    // Nineteen digits at most, leading zeros included, so that the sum below cannot wrap in a
    // 64-bit size_t: 9999999999999999999 is still below 2^64, while twenty digits could pass it.
    if (s.empty() || s.size() > 19)
        return false;
    size_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<size_t>(c - '0');
    }
    *out = v;
    return true;
}

// Splits at each lowercase x and parses the pieces: 480x640 gives {480, 640}. A leading, trailing
// or doubled x leaves an empty piece, which parseCount refuses. A size of 0 is allowed.
std::vector<size_t> parseDims(const std::string &s)
{
    std::vector<size_t> dims;
    size_t start = 0;
    for (;;) {
        size_t x = s.find('x', start);
        std::string part = s.substr(start, x == std::string::npos ? std::string::npos : x - start);
        size_t v = 0;
        if (!parseCount(part, &v))
            bad("bad DIMS '" + s + "': expected sizes joined by x, like 480x640 or 2x3x4");
        dims.push_back(v);
        if (x == std::string::npos)
            break;
        start = x + 1;
    }
    if (dims.size() < 2)
        bad("bad DIMS '" + s + "': give at least two sizes, like 1x10");
    return dims;
}

// Turns each pair of digits into one byte, high digit first: "4a" becomes 4 * 16 + 10 = 74. Empty
// text gives no bytes, and `what` names the argument in the error.
std::string parseHex(const std::string &s, const char *what)
{
    if (s.size() % 2 != 0)
        bad(std::string("bad ") + what + ": an odd number of hex digits");
    std::string out;
    out.reserve(s.size() / 2);
    for (size_t i = 0; i < s.size(); i += 2) {
        int hi = -1, lo = -1;
        for (int k = 0; k < 2; k++) {
            const char c = s[i + static_cast<size_t>(k)];
            int v = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (v < 0)
                bad(std::string("bad ") + what + ": '" + c + "' is not a hex digit");
            (k == 0 ? hi : lo) = v;
        }
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

// Shared by the hex path and readUint8, so both refuse a wrong amount of DATA in the same words.
[[noreturn]] void sizeMismatch(const std::string &dimText, size_t count, size_t given)
{
    bad("--uint8 " + dimText + " needs " + std::to_string(count) + " bytes of DATA, not " +
        std::to_string(given));
}

// A DATA file opened for reading, `-` standing for standard input.
FILE *openData(const std::string &path)
{
    FILE *f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        unreadable(path, errno);
#if defined(_WIN32)
    // Windows opens standard input in text mode, which drops CRs before LFs and
    // ends the data at the first 0x1A.
    if (f == stdin && _setmode(_fileno(stdin), _O_BINARY) == -1)
        unreadable(path, errno);
#endif
    return f;
}

// After the reads of a DATA file (errno 0 before them): closes it, unless it is
// standard input, and refuses it if a read failed.
void endRead(FILE *f, const std::string &path)
{
    const int why = errno != 0 ? errno : EIO;
    const bool failed = std::ferror(f) != 0;
    if (f != stdin)
        std::fclose(f);
    if (failed)
        unreadable(path, why);
}

// A uint8 array of `dims` (`count` bytes) filled from a DATA file, `-` for standard
// input, read straight into the array's storage: one allocation, sized from DIMS,
// and no second copy. A regular file of any other size is refused before the array
// is taken; from a pipe, the bytes past DIMS are counted for the refusal.
svh::Array readUint8(const std::vector<size_t> &dims, size_t count, const std::string &dimText,
                     const std::string &path)
{
    const bool stdinput = path == "-";
    FILE *f = openData(path);
    struct stat st {
    };
    const bool known = fstat(fileno(f), &st) == 0;
    // Linux opens a folder for reading; only the read then fails.
    if (known && S_ISDIR(st.st_mode)) {
        if (!stdinput)
            std::fclose(f);
        unreadable(path, EISDIR);
    }
    const long at = std::ftell(f); // standard input may be a file read partway
    if (known && S_ISREG(st.st_mode) && at >= 0 && st.st_size >= at &&
        static_cast<unsigned long long>(st.st_size - at) != count) {
        if (!stdinput)
            std::fclose(f);
        sizeMismatch(dimText, count, static_cast<size_t>(st.st_size - at));
    }
    svh::Array array = svh::makeArray(svh::ClassId::Uint8, dims);
    errno = 0;
    size_t given = count != 0 ? std::fread(svh::arrayBytes(array.get()), 1, count, f) : 0;
    char rest[4096];
    for (size_t n; (n = std::fread(rest, 1, sizeof rest, f)) > 0;)
        given += n;
    endRead(f, path);
    if (given != count)
        sizeMismatch(dimText, count, given);
    return array;
}

// A 1-by-n uint8 array of a whole file's bytes, or of standard input's: a regular
// file straight into the array, sized from the file; anything else (a pipe) read
// to its end first.
svh::Array readUint8File(const std::string &path)
{
    struct stat st {
    };
    if (path != "-" && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        const size_t n = static_cast<size_t>(st.st_size);
        return readUint8({1, n}, n, "1x" + std::to_string(n), path);
    }
    FILE *f = openData(path);
    std::string bytes;
    char chunk[65536];
    errno = 0;
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        bytes.append(chunk, n);
    endRead(f, path);
    return svh::makeUint8({1, bytes.size()}, bytes);
}

// A 1-by-1 double from the whole of `text`, as strtod reads it in the C locale.
svh::Array makeNumber(const std::string &text)
{
    const char *start = text.c_str();
    char *end = nullptr;
    const double v = std::strtod(start, &end);
    if (text.empty() || end != start + text.size() || text[0] == ' ' || text[0] == '\t')
        bad("bad --number '" + text + "': expected a number, like 480, -2, 1.5, 1e6, Inf or NaN");
    svh::Array a = svh::makeArray(svh::ClassId::Double, {1, 1});
    std::memcpy(svh::arrayBytes(a.get()), &v, sizeof v);
    return a;
}

const char *className(svh::ClassId cls)
{
    switch (cls) {
    case svh::ClassId::Char:
        return "char";
    case svh::ClassId::Uint8:
        return "uint8";
    case svh::ClassId::Double:
        return "double";
    case svh::ClassId::Logical:
        return "logical";
    }
    return "unknown";
}

// One line for output `index` (from 1): its class, its dims as --uint8 takes them,
// then a double's numbers (the shortest text that reads back the same) or the
// bytes of any other class in hex, column by column.
void printOutput(size_t index, mxArray *out)
{
    if (out == nullptr) {
        std::printf("output %zu: not set\n", index);
        return;
    }
    const svh::ClassId cls = svh::arrayClass(out);
    std::string line = "output " + std::to_string(index) + ": " + className(cls) + " ";
    const std::vector<size_t> &dims = svh::arrayDims(out);
    for (size_t k = 0; k < dims.size(); k++)
        line += (k == 0 ? "" : "x") + std::to_string(dims[k]);
    const unsigned char *bytes = svh::arrayBytes(out);
    const size_t count = svh::arrayByteCount(out);
    if (cls == svh::ClassId::Double) {
        for (size_t at = 0; at + sizeof(double) <= count; at += sizeof(double)) {
            double v;
            std::memcpy(&v, bytes + at, sizeof v);
            char text[32];
            for (int digits = 1; digits <= 17; digits++) {
                std::snprintf(text, sizeof text, "%.*g", digits, v);
                if (std::strtod(text, nullptr) == v || v != v)
                    break;
            }
            line += std::string(" ") + text;
        }
    } else if (count != 0) {
        static const char digits[] = "0123456789ABCDEF";
        line += ' ';
        for (size_t at = 0; at < count; at++) {
            line += digits[bytes[at] >> 4];
            line += digits[bytes[at] & 15];
        }
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// Multiplies the sizes, refusing a product that size_t cannot hold; `text` serves the message
// alone.
size_t elements(const std::vector<size_t> &dims, const std::string &text)
{
    size_t count = 1;
    for (size_t d : dims) {
        // Divides before multiplying, because a wrapped product could match a small DATA by
        // accident. The test for 0 avoids a division by zero. Once a size of 0 is met the count
        // stays 0, but an overflow before it is still refused.
        if (d != 0 && count > SIZE_MAX / d)
            bad("DIMS '" + text + "' are too large");
        count *= d;
    }
    return count;
}

// The module a plain call loads: the one built beside the host, else the one an
// install put in its own folder, found from the host's folder.
std::string defaultModule()
{
    const std::string beside = svh::programFolder() + svh::moduleFileName();
    struct stat st {
    };
    if (stat(beside.c_str(), &st) == 0)
        return beside;
    const std::string installed =
        svh::programFolder() + SVH_MODULE_DIR_FROM_HOST + "/" + svh::moduleFileName();
    // When neither file exists the path beside the host is returned, so that the load error names
    // that one.
    return stat(installed.c_str(), &st) == 0 ? installed : beside;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string modulePath;
    size_t nargout = 0;
    std::vector<svh::Array> values;

    if (args.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    try {
        size_t i = 0;
        bool noInputs = false;
        auto next = [&](const std::string &opt) -> const std::string & {
            if (i + 1 >= args.size())
                bad(opt + " needs an argument");
            return args[++i];
        };
        for (; i < args.size(); i++) {
            const std::string &a = args[i];
            if (a == "--") {
                for (i++; i < args.size(); i++)
                    values.push_back(svh::makeChar(args[i]));
                break;
            } else if (a.empty() || a[0] != '-') {
                values.push_back(svh::makeChar(a));
            } else if (a == "--help" || a == "-h") {
                std::fputs(usage, stdout);
                return 0;
            } else if (a == "--version") {
                std::printf("sunvale-host (sunvale) %s\n", SVH_VERSION);
                return 0;
            } else if (a == "--no-inputs") {
                noInputs = true;
            } else if (a == "--module") {
                modulePath = next(a);
            } else if (a == "--nargout") {
                const std::string &k = next(a);
                if (!parseCount(k, &nargout) || nargout > 1000)
                    bad("bad --nargout '" + k + "': expected a count from 0 to 1000");
            } else if (a == "--char") {
                values.push_back(svh::makeChar(next(a)));
            } else if (a == "--char-hex") {
                values.push_back(svh::makeChar(parseHex(next(a), "--char-hex")));
            } else if (a == "--char-matrix") {
                const std::string dimText = next(a);
                const std::string &text = next(a);
                std::vector<size_t> dims = parseDims(dimText);
                if (dims.size() != 2)
                    bad("bad --char-matrix size '" + dimText + "': expected RxC");
                if (elements(dims, dimText) != text.size())
                    bad("--char-matrix " + dimText + " needs " +
                        std::to_string(elements(dims, dimText)) + " bytes of TEXT, not " +
                        std::to_string(text.size()));
                values.push_back(svh::makeCharMatrix(dims[0], dims[1], text));
            } else if (a == "--uint8") {
                const std::string dimText = next(a);
                const std::string &data = next(a);
                std::vector<size_t> dims = parseDims(dimText);
                const size_t count = elements(dims, dimText);
                if (!data.empty() && data[0] == '@') {
                    values.push_back(readUint8(dims, count, dimText, data.substr(1)));
                    continue;
                }
                const std::string bytes = parseHex(data, "--uint8 DATA");
                if (bytes.size() != count)
                    sizeMismatch(dimText, count, bytes.size());
                values.push_back(svh::makeUint8(dims, bytes));
            } else if (a == "--uint8-file") {
                values.push_back(readUint8File(next(a)));
            } else if (a == "--number") {
                values.push_back(makeNumber(next(a)));
            } else if (a == "--double") {
                const std::string &dimText = next(a);
                std::vector<size_t> dims = parseDims(dimText);
                if (elements(dims, dimText) > SIZE_MAX / sizeof(double))
                    bad("DIMS '" + dimText + "' are too large");
                values.push_back(svh::makeArray(svh::ClassId::Double, dims));
            } else {
                bad("unknown option '" + a + "'");
            }
        }
        if (noInputs && !values.empty())
            bad("--no-inputs with a VALUE");
        if (!noInputs && values.empty())
            bad("no VALUE given (--no-inputs calls the module with none)");
    } catch (const BadArgs &e) {
        std::fprintf(stderr, "sunvale-host: %s\n", e.why.c_str());
        if (e.usage)
            std::fputs("Try 'sunvale-host --help' for the usage.\n", stderr);
        return 2;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "sunvale-host: not enough memory for the values given\n");
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "sunvale-host: %s\n", e.what());
        return 2;
    }

    if (modulePath.empty())
        modulePath = defaultModule();

    try {
        svh::Module module = svh::Module::load(modulePath);
        std::vector<const mxArray *> inputs;
        for (const svh::Array &v : values)
            inputs.push_back(v.get());
        svh::CallResult r = svh::call(module.entry(), static_cast<int>(nargout), inputs);
        if (!r.leftover.empty())
            std::fprintf(stderr, "sunvale-host: warning: the module left %zu block(s) held\n",
                         r.leftover.size());
        if (r.raised) {
            std::fprintf(stderr, "error: %s\n", r.text.c_str());
            return 1;
        }
        for (size_t k = 0; k < nargout; k++)
            printOutput(k + 1, k < r.outputs.size() ? r.outputs[k].get() : nullptr);
        return 0;
    } catch (const svh::LoadError &e) {
        std::fprintf(stderr, "sunvale-host: %s\n", e.what());
        return 2;
    }
}
