// SPDX-License-Identifier: MIT
// Whole calls of the module through the bundled host, built from the fuzzer's bytes:
// argument and output counts, each argument's class and shape, file names good and
// bad, allocator failures, and stream faults (an interposed failed write or close,
// a file size limit, the full device). Every call is held to what the module
// promises, worked out independently from the documented order of the checks:
//
//   - it raises exactly the expected text (the system's text for the failing call);
//   - the file holds the caller's bytes, then a prefix of the reference code that
//     ends where the failure says it must;
//   - no descriptor is left open, nothing is freed twice, no output is set, and
//     every block is given back unless the allocator itself ended the call.
//
// Every name the fuzzer can build lies inside a scratch folder made at start-up, or
// is /dev/full: no write can land anywhere else.
// The module's source is compiled in: the calls go to its mexFunction, and the
// stream buffer's expected size is the module's own rule (chooseStreamBufferSize).
#include "sunvale.cpp"

#include "call_invariants.hpp"
#include "data_classes.hpp"
#include "reference_codec.hpp"
#include "stdio_faults.hpp"
#include "sunvale_host.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using svh::Array;
using svh::ClassId;

std::string scratch; // the scratch folder; files go in scratch/w
std::string work;

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "call_fuzz: %s\n", what.c_str());
    std::abort();
}

void removeScratch()
{
    if (work.empty())
        return;
    if (DIR *d = opendir(work.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                unlink((work + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(work.c_str());
    unlink((scratch + "/plain").c_str());
    rmdir(scratch.c_str());
}

bool readAll(const std::string &path, std::vector<uint8_t> *out)
{
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    out->clear();
    uint8_t chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        out->insert(out->end(), chunk, chunk + n);
    close(fd);
    return true;
}

// The fuzzer's bytes, read front to back; past the end every byte reads as 0, so
// that any input is a whole call.
class Reader
{
  public:
    Reader(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    std::string bytes(size_t n)
    {
        const size_t take = std::min(n, static_cast<size_t>(end_ - p_));
        std::string s(reinterpret_cast<const char *>(p_), take);
        p_ += take;
        return s;
    }

  private:
    const uint8_t *p_;
    const uint8_t *end_;
};

// 0 too: a stream call can fail and leave errno alone.
const int errnos[] = {ENOSPC, EFBIG, EIO, 0};

// The text a failure with error number `err` must raise: "Success" never is one.
std::string failureText(int err)
{
    return std::strerror(err != 0 ? err : EIO);
}

// What the open of a name does, worked out from how the name was built.
struct Name {
    Array value;
    std::string text;      // the characters, as the module should read them
    size_t chars = 0;      // characters in the array
    bool unbacked = false; // a shape with no characters behind it
    bool inWork = false;   // a file in the work folder: its content is checked
    bool device = false;   // /dev/full
    int openErr = 0;       // the open's error number, 0 when it succeeds
};

// Lays `text` out as a character array of some shape: 1-by-n, r-by-n/r or N-D.
Array charShape(const std::string &text, uint8_t s)
{
    if (text.empty()) {
        static const std::vector<size_t> empties[] = {{1, 0}, {0, 0}, {0, 3}, {2, 0, 3}};
        return svh::makeArray(ClassId::Char, empties[s % 4]);
    }
    size_t rows = 1 + s % 3;
    if (text.size() % rows != 0)
        rows = 1;
    size_t cols = text.size() / rows;
    std::vector<size_t> dims = {rows, cols};
    if ((s & 4) != 0 && cols % 2 == 0)
        dims = {rows, 2, cols / 2};
    Array a = svh::makeArray(ClassId::Char, dims);
    std::memcpy(svh::arrayBytes(a.get()), text.data(), text.size());
    return a;
}

Name makeName(Reader &in)
{
    Name n;
    const uint8_t kind = in.byte() % 8;
    const uint8_t shape = in.byte();
    switch (kind) {
    case 0:
    case 1:
    case 2: {
        // A file in the work folder, named by the fuzzer's bytes with no '/', so it
        // names that folder itself ("", "."), the scratch folder (".."), or a file.
        const size_t len = in.byte() + ((kind & 1) != 0 ? 256u : 0u) * (shape >> 7);
        std::string comp = in.bytes(len);
        for (char &c : comp)
            if (c == '/')
                c = '_';
        n.text = work + "/" + comp;
        if (comp.empty() || comp == "." || comp == "..")
            n.openErr = EISDIR;
        else if (comp.size() > NAME_MAX)
            n.openErr = ENAMETOOLONG;
        else
            n.inWork = comp.find('\0') == std::string::npos;
        break;
    }
    case 3:
        n.openErr = ENOENT; // the empty name
        break;
    case 4:
        n.text = scratch + "/none/x";
        n.openErr = ENOENT;
        break;
    case 5:
        n.text = "/dev/full";
        n.device = true;
        break;
    case 6:
        n.text = scratch + "/plain/x";
        n.openErr = ENOTDIR;
        break;
    default:
        switch (shape % 4) {
        case 0:
            n.text = work;
            while (n.text.size() <= PATH_MAX)
                n.text += "/d";
            n.openErr = ENAMETOOLONG;
            break;
        case 1: // twice the characters plus one does not fit in a size
            n.unbacked = true;
            n.chars = SIZE_MAX / 2 + 1;
            n.value = svh::makeUnbacked(ClassId::Char, {1, n.chars});
            return n;
        case 2:
            n.unbacked = true;
            n.chars = 2 * (SIZE_MAX / 4 + 1);
            n.value = svh::makeUnbacked(ClassId::Char, {2, SIZE_MAX / 4 + 1});
            return n;
        default: // it fits, but no allocator can give that block
            n.unbacked = true;
            n.chars = (SIZE_MAX - 1) / 2;
            n.value = svh::makeUnbacked(ClassId::Char, {1, n.chars});
            return n;
        }
        break;
    }
    // A zero character anywhere ends the path early: refused before the open.
    if ((shape & 0x40) != 0 && !n.text.empty()) {
        n.text.insert(n.text.size() - (shape & 0x3F) % n.text.size() - 1, 1, '\0');
        n.inWork = false;
    }
    n.chars = n.text.size();
    n.value = charShape(n.text, shape);
    return n;
}

struct Data {
    Array value;
    bool unbacked = false;
    std::vector<size_t> dims;
    std::vector<uint8_t> bytes;
};

// A uint8 array: 2 to 4 dimensions, sometimes columns longer than the stream's
// buffer, sometimes a row count no machine could hold. Bytes come from the input,
// then from the data classes' generator seeded by the input: runs of 1 to 80, or
// with the seed's top bit set random bytes, whose codes are mostly twice as long.
Data makeData(Reader &in)
{
    Data d;
    const uint8_t rowsByte = in.byte();
    const size_t cols = in.byte() % 9;
    const size_t extra = in.byte() % 3;
    if (rowsByte >= 253) {
        d.unbacked = true;
        const size_t rows = rowsByte == 253 ? SIZE_MAX / 2 : SIZE_MAX / 2 + 1;
        // Only shapes whose element count still fits in a size: the host has no other.
        d.dims = {rows, rowsByte == 253 ? 1 + cols % 2 : cols % 2};
        d.value = svh::makeUnbacked(ClassId::Uint8, d.dims);
        return d;
    }
    const size_t rows = rowsByte == 252 ? BUFSIZ + 100 + in.byte() : rowsByte % 80;
    d.dims = {rows};
    size_t left = cols;
    for (size_t i = 0; i < extra; i++) {
        const size_t part = 1 + in.byte() % 3;
        d.dims.push_back(left % part == 0 ? part : 1);
        left = left % part == 0 ? left / part : left;
    }
    d.dims.push_back(left);
    size_t count = 1;
    for (size_t v : d.dims)
        count *= v;
    const uint8_t seed = in.byte();
    const std::string given = in.bytes(count);
    d.bytes.assign(given.begin(), given.end());
    const size_t from = d.bytes.size(); // at most count
    d.bytes.resize(count);
    data_classes::Rng rng{seed};
    data_classes::fill((seed & 0x80) != 0 ? data_classes::DataClass::Random
                                          : data_classes::DataClass::Runs,
                       d.bytes.data() + from, count - from, rng);
    d.value = svh::makeArray(ClassId::Uint8, d.dims);
    if (count != 0)
        std::memcpy(svh::arrayBytes(d.value.get()), d.bytes.data(), count);
    return d;
}

Array makeOther(Reader &in, ClassId cls)
{
    std::vector<size_t> dims = {in.byte() % 4u, in.byte() % 4u};
    if (in.byte() % 2 != 0)
        dims.push_back(2);
    Array a = svh::makeArray(cls, dims);
    const std::string fill = in.bytes(svh::arrayByteCount(a.get()));
    if (!fill.empty())
        std::memcpy(svh::arrayBytes(a.get()), fill.data(), fill.size());
    return a;
}

struct Argument {
    ClassId cls;
    Name name; // when cls is Char
    Data data; // when cls is Uint8
    Array other;
    const mxArray *get() const
    {
        return cls == ClassId::Char    ? name.value.get()
               : cls == ClassId::Uint8 ? data.value.get()
                                       : other.get();
    }
};

Argument makeArgument(Reader &in, size_t position)
{
    static const ClassId firstKinds[] = {ClassId::Char,   ClassId::Char,   ClassId::Char,
                                         ClassId::Char,   ClassId::Char,   ClassId::Uint8,
                                         ClassId::Double, ClassId::Logical};
    static const ClassId laterKinds[] = {ClassId::Uint8,  ClassId::Uint8,  ClassId::Uint8,
                                         ClassId::Uint8,  ClassId::Uint8,  ClassId::Char,
                                         ClassId::Double, ClassId::Logical};
    Argument a;
    const uint8_t k = in.byte() % 8;
    a.cls = position == 0 ? firstKinds[k] : laterKinds[k];
    if (a.cls == ClassId::Char)
        a.name = makeName(in);
    else if (a.cls == ClassId::Uint8)
        a.data = makeData(in);
    else
        a.other = makeOther(in, a.cls);
    return a;
}

enum class Fault { None, Write, Close, WriteAndClose, SizeLimit };

void setSizeLimit(rlim_t bytes)
{
    struct rlimit lim {
    };
    getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
        fail("cannot set the file size limit");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sunvale-fuzz-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr)
        fail("cannot make a scratch folder");
    scratch = templ;
    work = scratch + "/w";
    if (mkdir(work.c_str(), 0700) != 0)
        fail("cannot make the work folder");
    const int fd = open((scratch + "/plain").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        fail("cannot make the plain file");
    close(fd);
    std::atexit(removeScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    Reader in(bytes, size);
    static const int inputCounts[] = {0, 1, 2, 2, 2, 2, 3, 4};
    static const int outputCounts[] = {0, 0, 0, 0, 0, 0, 1, 2};
    const int nrhs = inputCounts[in.byte() % 8];
    const int nlhs = outputCounts[in.byte() % 8];
    const uint8_t opt = in.byte();
    svh::CallOptions options;
    options.failAllocation = opt % 8 < 4 ? opt % 8 : 0;
    options.failGetString = opt >= 0xF0;
    const uint8_t faultByte = in.byte();
    const uint8_t p1 = in.byte(), p2 = in.byte(), p3 = in.byte();
    Fault fault = faultByte % 8 == 4   ? Fault::WriteAndClose
                  : faultByte % 8 == 5 ? Fault::Write
                  : faultByte % 8 == 6 ? Fault::Close
                  : faultByte % 8 == 7 ? Fault::SizeLimit
                                       : Fault::None;
    const std::string header = in.bytes(in.byte() % 17);

    std::vector<Argument> args;
    std::vector<const mxArray *> inputs;
    for (int i = 0; i < nrhs; i++) {
        args.push_back(makeArgument(in, static_cast<size_t>(i)));
    }
    for (const Argument &a : args)
        inputs.push_back(a.get());

    // ---- what the call must do, in the documented order of its checks ----------
    std::string text; // the expected text; empty when the call returns
    bool reachesOpen = false;
    std::vector<size_t> allocations;
    const Name *name = nrhs >= 1 && args[0].cls == ClassId::Char ? &args[0].name : nullptr;
    const Data *data = nrhs >= 2 && args[1].cls == ClassId::Uint8 ? &args[1].data : nullptr;
    size_t rows = 0, cols = 0;
    bool empty = true;
    if (data != nullptr) {
        rows = data->dims[0];
        cols = 1;
        for (size_t i = 1; i < data->dims.size(); i++)
            cols *= data->dims[i];
        empty = false;
        for (size_t v : data->dims)
            if (v == 0)
                empty = true;
    }
    if (nrhs < 2)
        text = "Too few input arguments";
    else if (nrhs > 2)
        text = "Too many input arguments";
    else if (nlhs > 0)
        text = "Too many output arguments";
    else if (name == nullptr)
        text = "FILENAME must be a string";
    else if (data == nullptr)
        text = "Class of data array must be uint8";
    else if (name->chars > (SIZE_MAX - 1) / 2)
        text = "FILENAME is too long";
    else if (!empty && rows > SIZE_MAX / 2)
        text = "Data array has too many rows";
    else {
        allocations.push_back(2 * name->chars + 1);
        if (options.failAllocation == 1 || allocations[0] > PTRDIFF_MAX)
            text = "Out of memory";
        else if (options.failGetString)
            text = "FILENAME could not be converted";
        else if (name->unbacked || std::strlen(name->text.c_str()) != name->chars)
            text = "FILENAME must not contain a null character";
        else if (!empty && (allocations.push_back(2 * rows),
                            options.failAllocation == 2 || allocations[1] > PTRDIFF_MAX))
            text = "Out of memory";
        // The stream's buffer: a 64th of the array, from 64 KiB to 1 MiB, and never
        // more than its largest code.
        else if (!empty && (allocations.push_back(chooseStreamBufferSize(rows, cols)),
                            options.failAllocation == 3))
            text = "Out of memory";
        else if (name->openErr != 0)
            text = std::strerror(name->openErr);
        else
            reachesOpen = true;
    }
    // Faults are set on the work folder's files only; the full device fails alone.
    const bool onFile = reachesOpen && name->inWork;
    if (!onFile)
        fault = Fault::None;

    // The code the module must write, column by column, and where each column starts.
    std::vector<uint8_t> stream;
    std::vector<size_t> offsets;
    if (reachesOpen && !empty) {
        for (size_t c = 0; c < cols; c++) {
            offsets.push_back(stream.size());
            std::vector<uint8_t> code = ref::encode(data->bytes.data() + c * rows, rows);
            stream.insert(stream.end(), code.begin(), code.end());
        }
        offsets.push_back(stream.size());
    }

    // The caller's own file, when the name is a file of the work folder.
    const bool callerFile = name != nullptr && name->inWork && !header.empty();
    std::vector<uint8_t> before;
    if (callerFile) {
        const int fd = open(name->text.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || write(fd, header.data(), header.size()) != (ssize_t)header.size())
            fail("cannot write the caller's file");
        close(fd);
        before.assign(header.begin(), header.end());
    }

    std::vector<uint8_t> expectedFile = before;
    expectedFile.insert(expectedFile.end(), stream.begin(), stream.end());
    const int writeErr = errnos[p2 % 4];
    const int closeErr = errnos[p2 / 4 % 4];
    bool limited = false;
    rlim_t limit = 0;
    if (reachesOpen) {
        if (name->device && !stream.empty())
            text = std::strerror(ENOSPC);
        // A write and the close can both fail; the first failure's text is raised.
        bool writeFails = false;
        if (fault == Fault::Write || fault == Fault::WriteAndClose) {
            const size_t k = 1 + p1 % 9;
            if (!empty && k <= cols) {
                const size_t len = offsets[k] - offsets[k - 1];
                expectedFile.resize(before.size() + offsets[k - 1] + std::min<size_t>(p3, len - 1));
                text = failureText(writeErr);
                writeFails = true;
            }
            faults::failWrite(k, writeErr, p3);
        }
        if (fault == Fault::Close || fault == Fault::WriteAndClose) {
            if (!writeFails)
                text = failureText(closeErr);
            faults::failClose(closeErr);
        }
        if (fault == Fault::SizeLimit) {
            limited = true;
            limit = before.size() + static_cast<size_t>(p1) * 97 + p3;
            if (expectedFile.size() > limit) {
                expectedFile.resize(limit);
                text = std::strerror(EFBIG);
            }
        }
    }

    // ---- the call ----------------------------------------------------------------
    const int fds = invariants::openDescriptors();
    // The limit's signal is ignored for the call, so that the write fails with EFBIG;
    // the fuzzer's own handler, which reports the signal as a finding, comes back after.
    void (*xfsz)(int) = SIG_DFL;
    if (limited) {
        xfsz = std::signal(SIGXFSZ, SIG_IGN);
        setSizeLimit(limit);
    }
    const svh::CallResult r = svh::call(mexFunction, nlhs, inputs, options);
    if (limited) {
        setSizeLimit(RLIM_INFINITY);
        std::signal(SIGXFSZ, xfsz);
    }
    faults::disarm();

    // ---- held to it --------------------------------------------------------------
    if (r.raised != !text.empty() || r.text != text)
        fail("raised '" + r.text + "', expected '" + text + "'");
    if (r.allocations != allocations)
        fail("allocations differ from the name block, the column buffer and the stream buffer");
    const std::string broken = invariants::broken(fds, r);
    if (!broken.empty())
        fail(broken);
    // The module holds every block it took until the allocator raises.
    if (text == "Out of memory") {
        std::vector<size_t> held(allocations.begin(), allocations.end() - 1), left = r.leftover;
        std::sort(held.begin(), held.end());
        std::sort(left.begin(), left.end());
        if (left != held)
            fail("the host released other blocks than those held before the allocator raised");
    }
    if (name != nullptr && name->inWork) {
        std::vector<uint8_t> now;
        const bool exists = readAll(name->text, &now);
        if (reachesOpen) {
            if (!exists || now != expectedFile)
                fail("the file does not hold the caller's bytes and the expected code");
        } else if (exists != callerFile || (exists && now != before)) {
            fail("a call refused before the open touched the file");
        }
        unlink(name->text.c_str());
    }
    // Nothing else may have been written: the work folder is empty again.
    if (DIR *d = opendir(work.c_str())) {
        int entries = 0;
        while (readdir(d) != nullptr)
            entries++;
        closedir(d);
        if (entries != 2)
            fail("a file was left in the work folder");
    }
    return 0;
}
