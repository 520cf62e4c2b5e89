// SPDX-License-Identifier: MIT
// A long run in one host process: good calls mixed with every error path, over and
// over, each checked as it returns. At the end the process must hold what it held
// after the first 100 calls: the same descriptors, the same arrays and blocks in the
// host, the same heap in use, and a resident size within noise. A leak of one block
// or one descriptor per call shows here long before a user's session would notice.
//
//     soak [CALLS]     (default 100000)
#include "data_classes.hpp"
#include "reference_codec.hpp"
#include "stdio_faults.hpp"
#include "support.hpp"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

using svh::Array;
using svh::CallOptions;
using svh::CallResult;
using svh::ClassId;
using testing_support::bytesOf;
using testing_support::readFile;
using testing_support::referenceStream;
using testing_support::ScratchDir;
using testing_support::writeFile;

// Growth a healthy run may show: the allocator's and the kernel's own bookkeeping,
// not a per-call leak, which over thousands of calls comes to far more. On a sound
// module the heap grows by about 2 KiB, all of it in the first 200 calls: the C
// library's allocator keeps up to seven freed blocks of each size for reuse and
// counts them as in use. Resident size grows by well under 1 MiB.
constexpr size_t heapSlack = 64 * 1024;
constexpr size_t residentSlack = 4 * 1024 * 1024;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory in quarantine and has a heap of its own: the
// process's figures say nothing of the module there. Its leak check runs at exit.
constexpr bool processFigures = false;
#else
constexpr bool processFigures = true;
#endif

size_t residentBytes()
{
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr || std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
        std::fprintf(stderr, "soak: cannot read /proc/self/statm\n");
        std::exit(1);
    }
    std::fclose(f);
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

struct Figures {
    int descriptors;
    svh::HostMemory host;
    size_t heap;
    size_t resident;
};

Figures measure()
{
    return Figures{invariants::openDescriptors(), svh::hostMemory(),
                   processFigures ? mallinfo2().uordblks : 0, residentBytes()};
}

struct Scenario {
    std::string name;
    int nlhs = 0;
    std::vector<const mxArray *> inputs;
    std::string text; // empty: the call returns
    CallOptions options{};
    std::function<void()> arm; // stream faults, set just before the call
    rlim_t sizeLimit = 0;      // a file size limit for the call, or none
    std::vector<uint8_t> file; // what out.bin must hold afterwards, when `checked`
    bool checked = false;
};

void setSizeLimit(rlim_t bytes)
{
    struct rlimit lim {
    };
    getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) {
        std::perror("soak: setrlimit");
        std::exit(1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const long calls = argc > 1 ? std::atol(argv[1]) : 100000;
    if (calls < 200) {
        std::fprintf(stderr, "usage: soak [CALLS], CALLS at least 200\n");
        return 2;
    }
    std::signal(SIGXFSZ, SIG_IGN); // a file size limit then fails the write with EFBIG

    ScratchDir dir;
    const std::string out = dir.file("out.bin");
    const std::vector<uint8_t> header = bytesOf("HDR");
    std::vector<Array> values;
    auto keep = [&](Array a) {
        values.push_back(std::move(a));
        return values.back().get();
    };

    data_classes::Rng rng{12345};
    std::vector<uint8_t> small;
    for (int c = 0; c < 3; c++) {
        auto col = data_classes::column(data_classes::DataClass::Runs, 40, rng);
        small.insert(small.end(), col.begin(), col.end());
    }
    const size_t bigRows = BUFSIZ + 100; // codes of twice that: many file system blocks
    std::vector<uint8_t> big;
    for (int c = 0; c < 2; c++) {
        auto col = data_classes::column(data_classes::DataClass::Worst, bigRows, rng);
        big.insert(big.end(), col.begin(), col.end());
    }
    const mxArray *name = keep(svh::makeChar(out));
    const mxArray *smallData = keep(svh::makeUint8({40, 3}, small));
    const mxArray *ndData = keep(svh::makeUint8({40, 1, 3}, small));
    const mxArray *bigData = keep(svh::makeUint8({bigRows, 2}, big));
    const mxArray *emptyData = keep(svh::makeArray(ClassId::Uint8, {0, 4}));
    const mxArray *doubleArg = keep(svh::makeArray(ClassId::Double, {2, 3, 2}));
    const mxArray *logicalArg = keep(svh::makeArray(ClassId::Logical, {0, 0}));
    const mxArray *full = keep(svh::makeChar("/dev/full"));
    const mxArray *missing = keep(svh::makeChar(dir.file("none/out.bin")));
    const mxArray *folder = keep(svh::makeChar(dir.path().string()));
    const mxArray *tooLong = keep(svh::makeChar(dir.file(std::string(300, 'n'))));
    const mxArray *nul = keep(svh::makeChar(out + std::string(1, '\0')));
    const mxArray *emptyName = keep(svh::makeChar(""));
    const mxArray *hugeName = keep(svh::makeUnbacked(ClassId::Char, {1, SIZE_MAX / 2 + 1}));
    const mxArray *tallData = keep(svh::makeUnbacked(ClassId::Uint8, {SIZE_MAX / 2 + 1, 1}));

    auto with = [](std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<uint8_t> smallCode = referenceStream(small, 40);
    const std::vector<uint8_t> bigCode = referenceStream(big, bigRows);
    const std::vector<uint8_t> bigFile = with(header, bigCode);
    const std::vector<uint8_t> firstColumn = ref::encode(small.data(), 40);
    CallOptions failFirst, failSecond, unconvertible;
    failFirst.failAllocation = 1;
    failSecond.failAllocation = 2;
    unconvertible.failGetString = true;
    const std::string enospc = std::strerror(ENOSPC), efbig = std::strerror(EFBIG);

    auto call = [](const char *n, int nlhs, std::vector<const mxArray *> in, std::string text,
                   CallOptions o = {}) {
        Scenario sc;
        sc.name = n;
        sc.nlhs = nlhs;
        sc.inputs = std::move(in);
        sc.text = std::move(text);
        sc.options = o;
        return sc;
    };
    auto leaving = [](Scenario sc, std::vector<uint8_t> file) {
        sc.file = std::move(file);
        sc.checked = true;
        return sc;
    };
    auto armed = [](Scenario sc, std::function<void()> arm) {
        sc.arm = std::move(arm);
        return sc;
    };
    // The limit falls inside the first column's code.
    const size_t limit = header.size() + 1000;
    Scenario limited = leaving(call("sizeLimit", 0, {name, bigData}, efbig),
                               std::vector<uint8_t>(bigFile.begin(), bigFile.begin() + limit));
    limited.sizeLimit = limit;

    std::vector<Scenario> scenarios = {
        leaving(call("good", 0, {name, smallData}, ""), with(header, smallCode)),
        leaving(call("goodNd", 0, {name, ndData}, ""), with(header, smallCode)),
        leaving(call("goodLarge", 0, {name, bigData}, ""), bigFile),
        leaving(call("goodEmpty", 0, {name, emptyData}, ""), header),
        call("noInputs", 0, {}, "Too few input arguments"),
        call("threeInputs", 0, {name, smallData, smallData}, "Too many input arguments"),
        call("anOutput", 1, {name, smallData}, "Too many output arguments"),
        call("nameClass", 0, {doubleArg, smallData}, "FILENAME must be a string"),
        call("dataClass", 0, {name, logicalArg}, "Class of data array must be uint8"),
        call("nameTooLong", 0, {hugeName, smallData}, "FILENAME is too long"),
        call("tooManyRows", 0, {name, tallData}, "Data array has too many rows"),
        call("unconvertible", 0, {name, smallData}, "FILENAME could not be converted",
             unconvertible),
        call("zeroInName", 0, {nul, smallData}, "FILENAME must not contain a null character"),
        call("emptyName", 0, {emptyName, smallData}, std::strerror(ENOENT)),
        call("missingFolder", 0, {missing, smallData}, std::strerror(ENOENT)),
        call("folder", 0, {folder, smallData}, std::strerror(EISDIR)),
        call("nameTooLongForSystem", 0, {tooLong, smallData}, std::strerror(ENAMETOOLONG)),
        leaving(call("firstAllocation", 0, {name, smallData}, "Out of memory", failFirst), header),
        leaving(call("secondAllocation", 0, {name, smallData}, "Out of memory", failSecond),
                header),
        leaving(armed(call("writeFails", 0, {name, smallData}, enospc),
                      [] { faults::failWrite(2, ENOSPC); }),
                with(header, firstColumn)),
        leaving(armed(call("closeFails", 0, {name, smallData}, std::strerror(EIO)),
                      [] { faults::failClose(EIO); }),
                with(header, smallCode)),
        call("fullAtClose", 0, {full, smallData}, enospc),
        call("fullAtWrite", 0, {full, bigData}, enospc),
        limited,
    };

    Figures start{};
    for (long i = 0; i < calls; i++) {
        if (i == 100) {
            measure(); // the first reading takes what the readings themselves keep
            start = measure();
        }
        Scenario &s = scenarios[static_cast<size_t>(i) % scenarios.size()];
        if (s.checked)
            writeFile(out, header);
        if (s.arm)
            s.arm();
        if (s.sizeLimit != 0)
            setSizeLimit(s.sizeLimit);
        const int fds = invariants::openDescriptors();
        CallResult r = svh::call(testing_support::moduleEntry(), s.nlhs, s.inputs, s.options);
        if (s.sizeLimit != 0)
            setSizeLimit(RLIM_INFINITY);
        faults::disarm();

        std::string why = invariants::broken(fds, r);
        if (r.raised != !s.text.empty() || r.text != s.text)
            why = "raised '" + r.text + "', expected '" + s.text + "'";
        else if (why.empty() && s.checked && readFile(out) != s.file)
            why = "the file does not hold the expected bytes";
        if (!why.empty()) {
            std::fprintf(stderr, "soak: call %ld (%s): %s\n", i + 1, s.name.c_str(), why.c_str());
            return 1;
        }
    }
    const Figures end = measure();

    std::printf("soak: %ld calls over %zu scenarios\n", calls, scenarios.size());
    std::printf("  descriptors   %d -> %d\n", start.descriptors, end.descriptors);
    std::printf("  host arrays   %zu -> %zu (%zu -> %zu bytes)\n", start.host.arrays,
                end.host.arrays, start.host.arrayBytes, end.host.arrayBytes);
    std::printf("  host blocks   %zu -> %zu (%zu -> %zu bytes)\n", start.host.blocks,
                end.host.blocks, start.host.blockBytes, end.host.blockBytes);
    if (processFigures) {
        std::printf("  heap in use   %zu -> %zu bytes\n", start.heap, end.heap);
        std::printf("  resident      %zu -> %zu KiB\n", start.resident / 1024, end.resident / 1024);
    } else {
        std::printf("  heap and resident size: not meaningful under AddressSanitizer\n");
    }

    bool ok = end.descriptors == start.descriptors && end.host.arrays == start.host.arrays &&
              end.host.arrayBytes == start.host.arrayBytes &&
              end.host.blocks == start.host.blocks && end.host.blockBytes == start.host.blockBytes;
    if (processFigures)
        ok = ok && end.heap <= start.heap + heapSlack &&
             end.resident <= start.resident + residentSlack;
    std::printf("soak: %s\n", ok ? "steady" : "GREW");
    return ok ? 0 : 1;
}
