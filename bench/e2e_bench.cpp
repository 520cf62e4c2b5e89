// One module call through the bundled host, coding a 256 MiB array to a file on
// tmpfs, against writing the same coded bytes with one fwrite per column on the
// same kind of stream; and what the call costs in memory.
//
//     make bench                       (Release build, then this program)
//     build/release/bin/e2e_bench [FOLDER]   (default /dev/shm)
//
// Every data class, with columns of 4096, 256 and 16 rows and the same total. The
// call's file is checked against the plain loop's code, byte for byte. Times are
// the best of a few passes, since on tmpfs nothing but the machine's noise differs.
#include "data_classes.hpp"
#include "plain_encoder.hpp"
#include "sunvale_host.hpp"

#include <sys/resource.h>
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
constexpr int kPasses = 3;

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
// the module opens its file. `buffer` > 0 sets a stream buffer of that size first.
double timeWrites(const std::string &path, const Coded &c, size_t buffer)
{
    std::remove(path.c_str());
    const auto t0 = Clock::now();
    FILE *f = std::fopen(path.c_str(), "ab");
    if (f == nullptr || (buffer != 0 && std::setvbuf(f, nullptr, _IOFBF, buffer) != 0)) {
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
    std::printf("%-13s %6s %10s | %7s %7s %7s %-4s | %10s %10s %8s\n", "class", "rows", "code MiB",
                "call", "writes", "ratio", ">=.8", "peak alloc", "RSS growth", "bound");
    int misses = 0;
    for (const size_t rows : {size_t(4096), size_t(256), size_t(16)}) {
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
            for (int p = 1; p < kPasses; p++) {
                std::remove(path.c_str());
                t0 = Clock::now();
                r = svh::call(mod.entry(), 0, {name.get(), data.get()});
                tCall = std::min(tCall, seconds(t0, Clock::now()));
            }
            double tWrite = 1e9;
            for (int p = 0; p < kPasses; p++)
                tWrite = std::min(tWrite, timeWrites(path, code, 0));
            std::remove(path.c_str());

            const double ratio = tWrite / tCall;
            const bool ok = ratio >= 0.8;
            misses += !ok;
            const long boundKb = long((2 * rows + (1 << 20)) / 1024);
            char growth[32];
            if (peakReset)
                std::snprintf(growth, sizeof growth, "%ld KiB", growthKb);
            else
                std::snprintf(growth, sizeof growth, "n/a");
            std::printf("%-13s %6zu %10.1f | %7.2f %7.2f %7.2f %-4s | %10zu %10s %5ld KiB\n",
                        bench::className(cls), rows, double(code.bytes.size()) / (1 << 20),
                        double(kTotal) / tCall / 1e9, double(kTotal) / tWrite / 1e9, ratio,
                        ok ? "PASS" : "MISS", peakAlloc, growth, boundKb);
        }
    }
    std::printf("\npeak alloc: bytes of every host allocation of the call (column buffer of "
                "2*M and the file name). RSS growth: peak resident during the call beyond "
                "the resident set before it; bound 2*M + 1 MiB.\n%s\n",
                misses == 0 ? "every call within 0.8 of the bare writes"
                            : "some calls below 0.8 of the bare writes");
    return 0;
}
