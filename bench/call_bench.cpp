// SPDX-License-Identifier: MIT
// What one small call costs, the module as built against a build of the same
// source forced to the SSE2 path, which never asks the CPU anything: the module
// asks only for arrays large enough to win the question back, so small calls must
// cost what the forced build's do.
//
//     make bench                   (Release build, then this program)
//     build/release/bin/call_bench [FOLDER]     (default /dev/shm)
//
// Both modules are loaded in one process and timed in turn, the order changing
// each round; each ratio is taken within its round and the table shows medians.
#include "bench_report.hpp"
#include "data_classes.hpp"
#include "sunvale_host.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#ifndef SUNVALE_MODULE_PATH
#error "SUNVALE_MODULE_PATH must name the built module"
#endif
#ifndef SUNVALE_FORCED_MODULE_PATH
#error "SUNVALE_FORCED_MODULE_PATH must name the module forced to one path"
#endif

namespace
{

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 15;
constexpr int kCalls = 5000;
constexpr double kTarget = 1.05;

// Microseconds per call, over kCalls calls that append to one file.
double perCall(svh::MexFunction entry, const mxArray *name, const mxArray *data,
               const std::string &path)
{
    std::remove(path.c_str());
    const auto t0 = Clock::now();
    for (int k = 0; k < kCalls; k++) {
        const svh::CallResult r = svh::call(entry, 0, {name, data});
        if (r.raised) {
            std::fprintf(stderr, "call_bench: the call raised: %s\n", r.text.c_str());
            std::exit(1);
        }
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    std::remove(path.c_str());
    return us / kCalls;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string folder = argc > 1 ? argv[1] : "/dev/shm";
    const std::string path = folder + "/sunvale-call-" + std::to_string(getpid()) + ".bin";
    svh::Module built = svh::Module::load(SUNVALE_MODULE_PATH);
    svh::Module forced = svh::Module::load(SUNVALE_FORCED_MODULE_PATH);
    const svh::Array name = svh::makeChar(path);

    std::printf("\nOne call, the module as built against the same source forced to SSE2, "
                "%d calls a round to %s, medians of %d rounds\nCPU: %s\n\n",
                kCalls, folder.c_str(), kRounds, bench::cpuName().c_str());
    std::printf("%-24s | %9s %9s | %7s %s\n", "array", "built us", "forced us", "ratio", "<=1.05");
    // The 1-byte call is the target; the others show where the question starts
    // to be asked and what it buys.
    const struct {
        const char *label;
        size_t rows, cols;
        data_classes::DataClass cls;
        bool target;
    } cases[] = {{"1 byte", 1, 1, data_classes::DataClass::Random, true},
                 {"64x64 random", 64, 64, data_classes::DataClass::Random, false},
                 {"16383x1 random", 16383, 1, data_classes::DataClass::Random, false},
                 {"16384 random (4096x4)", 4096, 4, data_classes::DataClass::Random, false},
                 {"65536 photo (4096x16)", 4096, 16, data_classes::DataClass::Photo, false}};
    int misses = 0;
    for (const auto &c : cases) {
        const std::vector<unsigned char> bytes = data_classes::makeData(c.cls, c.rows * c.cols);
        const svh::Array data = svh::makeUint8({c.rows, c.cols}, bytes);
        std::vector<double> tBuilt, tForced, ratio;
        for (int round = 0; round < kRounds; round++) {
            double b, f;
            if (round % 2) {
                b = perCall(built.entry(), name.get(), data.get(), path);
                f = perCall(forced.entry(), name.get(), data.get(), path);
            } else {
                f = perCall(forced.entry(), name.get(), data.get(), path);
                b = perCall(built.entry(), name.get(), data.get(), path);
            }
            tBuilt.push_back(b);
            tForced.push_back(f);
            ratio.push_back(b / f);
        }
        const double r = bench::median(ratio);
        const char *verdict = !c.target ? "info" : r <= kTarget ? "PASS" : "MISS";
        misses += verdict[0] == 'M';
        std::printf("%-24s | %9.2f %9.2f | %7.3f %s\n", c.label, bench::median(tBuilt),
                    bench::median(tForced), r, verdict);
    }
    std::printf("\nratio: the built module's time over the forced one's, within each round.\n%s\n",
                misses == 0 ? "the small call met its target" : "the small call missed its target");
    return 0;
}
