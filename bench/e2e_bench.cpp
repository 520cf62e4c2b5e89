// SPDX-License-Identifier: MIT
// One module call through the bundled host, coding a 256 MiB array to a file on
// tmpfs, against the floor of any such call: reading the array once, and writing
// the same code in 1 MiB writes. And what the call costs in memory.
//
//     make bench                       (Release build, then this program)
//     build/release/bin/e2e_bench [FOLDER [ROWS]]   (default /dev/shm; 4096, 512 and 16)
//
// Every data class, with columns of 4096, 512 and 16 rows and the same total; the
// throughput target is set for 4096 and 512 rows, the memory bound for every call.
// The call's file is checked against the plain loop's code, byte for byte. Each
// pass times the call and the floor side by side, in alternating order; each ratio
// is taken within its pass, and the table shows medians.
#include "bench_report.hpp"
#include "data_classes.hpp"
#include "reference_codec.hpp"
#include "sunvale_host.hpp"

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

using data_classes::DataClass;
using Clock = std::chrono::steady_clock;

constexpr size_t kTotal = size_t(256) << 20;
constexpr int kPasses = 7;
constexpr double kTarget = 0.8;
constexpr size_t kWriteBlock = size_t(1) << 20;
constexpr size_t kStreamBufferMax = size_t(1) << 20; // the most the module gives its stream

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

std::vector<unsigned char> codeAll(const unsigned char *data, size_t rows, size_t cols)
{
    std::vector<unsigned char> code(2 * rows * cols);
    size_t at = 0;
    for (size_t k = 0; k < cols; k++)
        at += ref::encodeInto(data + k * rows, rows, code.data() + at);
    code.resize(at);
    return code;
}

// The floor's writes: the same bytes in 1 MiB writes, on a stream opened as the
// module opens its file. Writes of a whole buffer or more go straight to the file.
double timeWrites(const std::string &path, const std::vector<unsigned char> &code)
{
    std::remove(path.c_str());
    const auto t0 = Clock::now();
    FILE *f = std::fopen(path.c_str(), "ab");
    if (f == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    for (size_t at = 0; at < code.size(); at += kWriteBlock) {
        const size_t len = std::min(kWriteBlock, code.size() - at);
        if (std::fwrite(code.data() + at, 1, len, f) != len) {
            std::perror("fwrite");
            std::exit(1);
        }
    }
    if (std::fclose(f) != 0) {
        std::perror("fclose");
        std::exit(1);
    }
    return seconds(t0, Clock::now());
}

// A plain read of every byte of the array: no call can take less time to see its
// input.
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

    std::printf("\nOne module call (256 MiB array) against its floor, reading the array once "
                "and writing the same code in 1 MiB writes, on %s; GB/s of input, medians of "
                "%d passes\nCPU: %s\n\n",
                folder.c_str(), kPasses, bench::cpuName().c_str());
    std::printf("%-13s %6s %8s | %6s %7s %6s %6s | %6s %-5s | %10s %10s %10s\n", "class", "rows",
                "code MiB", "call", "writes", "scan", "floor", "ratio", ">=.8", "peak alloc",
                "bound", "RSS growth");
    int misses = 0;
    std::vector<size_t> rowCounts = {4096, 512, 16};
    if (argc > 2)
        rowCounts = {size_t(std::strtoul(argv[2], nullptr, 10))};
    for (const size_t rows : rowCounts) {
        for (DataClass cls : data_classes::benchClasses) {
            const size_t cols = kTotal / rows;
            const size_t bytesTotal = rows * cols;
            svh::Array data = svh::makeArray(svh::ClassId::Uint8, {rows, cols});
            {
                // rows * cols: a row count given on the command line need not divide
                // the total.
                const std::vector<unsigned char> d = data_classes::makeData(cls, bytesTotal);
                std::memcpy(svh::arrayBytes(data.get()), d.data(), bytesTotal);
            }
            const unsigned char *bytes = svh::arrayBytes(data.get());
            // Memory first, on a process that holds little beyond the array.
            std::remove(path.c_str());
            const bool peakReset = resetPeak();
            const long rssBefore = statusKb("VmRSS");
            svh::CallResult r = svh::call(mod.entry(), 0, {name.get(), data.get()});
            const long growthKb = statusKb("VmHWM") - rssBefore;
            if (r.raised) {
                std::fprintf(stderr, "e2e_bench: the call raised: %s\n", r.text.c_str());
                return 1;
            }
            size_t peakAlloc = 0;
            for (size_t a : r.allocations)
                peakAlloc += a; // an upper bound: every block held at once
            const std::vector<unsigned char> code = codeAll(bytes, rows, cols);
            if (!fileEquals(path, code)) {
                std::fprintf(stderr, "e2e_bench: the call's file differs from the plain code\n");
                return 1;
            }
            // The call and the floor side by side in every pass, first one then the
            // other: the machine's speed moves from one minute to the next, and a
            // slow spell must not fall on one of them alone.
            std::vector<double> tCall, tWrite, tScan, ratio;
            for (int p = 0; p < kPasses; p++) {
                double call = 0, write = 0, scan = 0;
                for (int half = 0; half < 2; half++) {
                    if ((half == 0) == (p % 2 == 0)) {
                        std::remove(path.c_str());
                        const auto t0 = Clock::now();
                        svh::call(mod.entry(), 0, {name.get(), data.get()});
                        call = seconds(t0, Clock::now());
                    } else {
                        scan = timeScan(bytes, bytesTotal);
                        write = timeWrites(path, code);
                    }
                }
                tCall.push_back(call);
                tWrite.push_back(write);
                tScan.push_back(scan);
                ratio.push_back((scan + write) / call);
            }
            std::remove(path.c_str());

            const double mRatio = bench::median(ratio);
            const bool targeted = rows == 4096 || rows == 512;
            const char *verdict = !targeted ? "info" : mRatio >= kTarget ? "PASS" : "MISS";
            misses += verdict[0] == 'M';
            // Column buffer, stream buffer and name block: whatever N is.
            const size_t bound = 2 * rows + kStreamBufferMax + r.allocations[0];
            misses += peakAlloc > bound;
            char growth[32];
            if (peakReset)
                std::snprintf(growth, sizeof growth, "%ld KiB", growthKb);
            else
                std::snprintf(growth, sizeof growth, "n/a");
            std::vector<double> floorTimes;
            for (int p = 0; p < kPasses; p++)
                floorTimes.push_back(tScan[size_t(p)] + tWrite[size_t(p)]);
            std::printf(
                "%-13s %6zu %8.1f | %6.2f %7.2f %6.2f %6.2f | %6.2f %-5s | %10zu %10zu %10s\n",
                data_classes::className(cls), rows, double(code.size()) / (1 << 20),
                double(bytesTotal) / bench::median(tCall) / 1e9,
                double(bytesTotal) / bench::median(tWrite) / 1e9,
                double(bytesTotal) / bench::median(tScan) / 1e9,
                double(bytesTotal) / bench::median(floorTimes) / 1e9, mRatio, verdict, peakAlloc,
                bound, growth);
            std::fflush(stdout);
        }
    }
    std::printf("\nratio: the floor's time over the call's, within each pass; >= 0.8 to PASS "
                "with columns of 4096 and 512 rows (16 rows: info). floor: the scan (a read "
                "of every byte) and the writes (the same code, 1 MiB a write), one after the "
                "other.\npeak alloc: bytes of every host allocation of the call (name block, "
                "column buffer of 2*M, stream buffer); bound 2*M + 1 MiB + name block. RSS "
                "growth: peak resident during the call beyond the resident set before it.\n"
                "%s\n",
                misses == 0 ? "every call met its target and its memory bound"
                            : "some calls missed their target or their memory bound");
    return 0;
}
