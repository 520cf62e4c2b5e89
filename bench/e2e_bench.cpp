// SPDX-License-Identifier: MIT
// One module call through the bundled host, coding a 256 MiB array to a file on
// tmpfs, against writing the same coded bytes with one fwrite per column on the
// same kind of stream; and what the call costs in memory.
//
//     make bench                       (Release build, then this program)
//     build/release/bin/e2e_bench [FOLDER [ROWS]]   (default /dev/shm; 4096, 256 and 16)
//
// Every data class, with columns of 4096, 256 and 16 rows and the same total; the
// throughput target is set for 4096 rows, the memory bound for every call. The
// call's file is checked against the plain loop's code, byte for byte. Times are
// the best of a few passes, since on tmpfs nothing but the machine's noise differs.
#include "data_classes.hpp"
#include "plain_encoder.hpp"
#include "sunvale_host.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#ifndef SUNVALE_MODULE_PATH
#error "SUNVALE_MODULE_PATH must name the built module"
#endif

namespace
{

using bench::DataClass;
using Clock = std::chrono::steady_clock;

constexpr size_t kTotal = size_t(256) << 20;
constexpr int kPasses = 5;
constexpr size_t kTargetRows = 4096;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// kB figures of /proc/self/status, such as VmHWM (peak resident) and VmRSS.
long statusKb(const char *key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
            return std::atol(line.c_str() + n + 1);
    return -1;
}

// Sets the peak resident figure back to the current one (Linux 4.0 and later), so
// that the peak seen after a call is that call's own.
bool resetPeak()
{
    FILE *f = std::fopen("/proc/self/clear_refs", "w");
    if (f == nullptr)
        return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

struct Coded {
    std::vector<unsigned char> bytes;
    std::vector<uint32_t> lengths; // one per column
};

Coded codeAll(const unsigned char *data, size_t rows, size_t cols)
{
    Coded c;
    c.bytes.resize(2 * rows * cols);
    c.lengths.resize(cols);
    size_t at = 0;
    for (size_t k = 0; k < cols; k++) {
        const size_t len = bench::plainEncode(data + k * rows, rows, c.bytes.data() + at);
        c.lengths[k] = uint32_t(len);
        at += len;
    }
    c.bytes.resize(at);
    return c;
}

// The bare writes: the same bytes, one fwrite per column, on a stream opened as
// the module opens its file. `buffer` > 0 asks setvbuf for a buffer of that size,
// left to the library (`own` null) or given to it.
double timeWrites(const std::string &path, const Coded &c, size_t buffer, char *own = nullptr)
{
    std::remove(path.c_str());
    const auto t0 = Clock::now();
    FILE *f = std::fopen(path.c_str(), "ab");
    if (f == nullptr || (buffer != 0 && std::setvbuf(f, own, _IOFBF, buffer) != 0)) {
        std::perror(path.c_str());
        std::exit(1);
    }
    const unsigned char *p = c.bytes.data();
    for (uint32_t len : c.lengths) {
        if (std::fwrite(p, 1, len, f) != len) {
            std::perror("fwrite");
            std::exit(1);
        }
        p += len;
    }
    if (std::fclose(f) != 0) {
        std::perror("fclose");
        std::exit(1);
    }
    return seconds(t0, Clock::now());
}

// A plain read of every byte of the array: no call can take less time to see its
// input, and with the writes after it, on one thread, that is the call's floor.
double timeScan(const unsigned char *data, size_t bytes)
{
    const auto t0 = Clock::now();
    uint64_t acc[4] = {0, 0, 0, 0};
    for (size_t at = 0; at + 32 <= bytes; at += 32) {
        uint64_t w[4];
        std::memcpy(w, data + at, 32);
        for (int k = 0; k < 4; k++)
            acc[k] |= w[k];
    }
    volatile uint64_t sink = acc[0] | acc[1] | acc[2] | acc[3];
    (void)sink;
    return seconds(t0, Clock::now());
}

bool fileEquals(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> got(bytes.size() + 1);
    in.read(reinterpret_cast<char *>(got.data()), std::streamsize(got.size()));
    return size_t(in.gcount()) == bytes.size() &&
           std::memcmp(got.data(), bytes.data(), bytes.size()) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string folder = argc > 1 ? argv[1] : "/dev/shm";
    const std::string path = folder + "/sunvale-e2e-" + std::to_string(getpid()) + ".bin";
    svh::Module mod = svh::Module::load(SUNVALE_MODULE_PATH);
    const svh::Array name = svh::makeChar(path);

    std::printf("\nOne module call (256 MiB array) against one fwrite per column of the same "
                "code, on %s; GB/s of input, best of %d\n\n",
                folder.c_str(), kPasses);
    std::printf("%-13s %6s %8s | %6s %7s %6s %6s %-5s | %6s %6s | %10s %10s %9s\n", "class", "rows",
                "code MiB", "call", "writes", "ratio", "scan", ">=.8", "floor", "ratio",
                "peak alloc", "RSS growth", "bound");
    int misses = 0;
    char stdioNote[512] = "";
    std::vector<size_t> rowCounts = {4096, 256, 16};
    if (argc > 2)
        rowCounts = {size_t(std::strtoul(argv[2], nullptr, 10))};
    for (const size_t rows : rowCounts) {
        for (DataClass cls : bench::allClasses) {
            const size_t cols = kTotal / rows;
            svh::Array data = svh::makeArray(svh::ClassId::Uint8, {rows, cols});
            {
                const std::vector<unsigned char> d = bench::makeData(cls, kTotal);
                std::memcpy(svh::arrayBytes(data.get()), d.data(), kTotal);
            }
            // Memory first, on a process that holds little beyond the array.
            std::remove(path.c_str());
            const bool peakReset = resetPeak();
            const long rssBefore = statusKb("VmRSS");
            auto t0 = Clock::now();
            svh::CallResult r = svh::call(mod.entry(), 0, {name.get(), data.get()});
            double tCall = seconds(t0, Clock::now());
            const long growthKb = statusKb("VmHWM") - rssBefore;
            if (r.raised) {
                std::fprintf(stderr, "e2e_bench: the call raised: %s\n", r.text.c_str());
                return 1;
            }
            size_t peakAlloc = 0;
            for (size_t a : r.allocations)
                peakAlloc += a; // an upper bound: every block held at once
            const Coded code = codeAll(svh::arrayBytes(data.get()), rows, cols);
            if (!fileEquals(path, code.bytes)) {
                std::fprintf(stderr, "e2e_bench: the call's file differs from the plain code\n");
                return 1;
            }
            // The call, the writes and the scan side by side in every pass: the
            // machine's speed moves from one minute to the next, and timed one
            // after the other, a slow spell could fall on one of them alone.
            double tWrite = 1e9, tScan = 1e9;
            for (int p = 0; p < kPasses; p++) {
                if (p > 0) {
                    std::remove(path.c_str());
                    t0 = Clock::now();
                    r = svh::call(mod.entry(), 0, {name.get(), data.get()});
                    tCall = std::min(tCall, seconds(t0, Clock::now()));
                }
                tWrite = std::min(tWrite, timeWrites(path, code, 0));
                tScan = std::min(tScan, timeScan(svh::arrayBytes(data.get()), kTotal));
            }
            if (rows == 16 && cls == DataClass::Worst) {
                // Where stdio's time goes with many small columns: the same writes
                // with a larger stream buffer, asked for and given.
                std::vector<char> own(1 << 20);
                double asked = 1e9, given = 1e9;
                for (int p = 0; p < kPasses; p++) {
                    asked = std::min(asked, timeWrites(path, code, own.size()));
                    given = std::min(given, timeWrites(path, code, own.size(), own.data()));
                }
                struct stat st {
                };
                stat(path.c_str(), &st);
                std::snprintf(stdioNote, sizeof stdioNote,
                              "stdio, %s with rows of 16: %zu fwrite calls of %.0f bytes on "
                              "average; default buffer (st_blksize %ld) %.2f GB/s, setvbuf(NULL, "
                              "1 MiB) %.2f GB/s, setvbuf(own 1 MiB buffer) %.2f GB/s",
                              bench::className(cls), cols, double(code.bytes.size()) / double(cols),
                              long(st.st_blksize), double(kTotal) / tWrite / 1e9,
                              double(kTotal) / asked / 1e9, double(kTotal) / given / 1e9);
            }
            std::remove(path.c_str());

            const double ratio = tWrite / tCall;
            // A call must read the array and write its code, on one thread: no call
            // beats the scan and the writes one after the other. Where the code is
            // small, that floor itself is below 0.8 of the writes, and the call is
            // held to the floor instead.
            const double floorRatio = (tScan + tWrite) / tCall;
            const bool floorBelowTarget = tWrite < 0.8 * (tScan + tWrite);
            // The target is set for columns of 4096 rows; the other row counts show
            // how the per-column cost of stdio grows as columns shrink.
            const bool targeted = rows == kTargetRows;
            const char *verdict = !targeted                               ? "info"
                                  : ratio >= 0.8                          ? "PASS"
                                  : floorBelowTarget && floorRatio >= 0.9 ? "LIMIT"
                                                                          : "MISS";
            misses += verdict[0] == 'M';
            const long boundKb = long((2 * rows + (1 << 20)) / 1024);
            misses += peakReset && growthKb > boundKb;
            char growth[32];
            if (peakReset)
                std::snprintf(growth, sizeof growth, "%ld KiB", growthKb);
            else
                std::snprintf(growth, sizeof growth, "n/a");
            std::printf(
                "%-13s %6zu %8.1f | %6.2f %7.2f %6.2f %6.2f %-5s | %6.2f %6.2f | %10zu %10s "
                "%5ld KiB\n",
                bench::className(cls), rows, double(code.bytes.size()) / (1 << 20),
                double(kTotal) / tCall / 1e9, double(kTotal) / tWrite / 1e9, ratio,
                double(kTotal) / tScan / 1e9, verdict, double(kTotal) / (tScan + tWrite) / 1e9,
                floorRatio, peakAlloc, growth, boundKb);
        }
    }
    std::printf("\nratio: call against the bare writes, >= 0.8 to PASS, with columns of %zu rows "
                "(other row counts: info). floor: reading the array (scan) and the bare writes, "
                "one after the other; LIMIT: the call within 10%% of it, where even the floor "
                "is below 0.8 of the writes.\n",
                kTargetRows);
    std::printf("%s\n", stdioNote);
    std::printf("peak alloc: bytes of every host allocation of the call (column buffer of "
                "2*M and the file name). RSS growth: peak resident during the call beyond "
                "the resident set before it; bound 2*M + 1 MiB.\n%s\n",
                misses == 0 ? "every call met its bound" : "some calls missed their bound");
    return 0;
}
