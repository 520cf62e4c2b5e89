// SPDX-License-Identifier: MIT
// Two versions of the module's source in one process, A and B (bench/against_glue.cpp,
// each compiled on its own), every path of either forced in turn and the one the
// call takes, on every data class:
//
//     bench/against_paths.sh A.cpp B.cpp [ROWS...]
//
// 64 MiB a class (KIB=n for n KiB: 256 stays in the caches) in columns of ROWS rows (4096 and 512
// by default), into one output buffer at a fixed place in its page; each round times A and B on
// every path, the order turning, every pass from a clean register state. It prints A's time over
// B's, the median of the per-round ratios, and the spread of those ratios (the
// first and third quartiles). A source against itself shows the noise; run it with
// the two swapped to see how much the place of each copy in the program moves it.
#include "bench_report.hpp"
#include "data_classes.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

int APath(const char *name, size_t rows, size_t cols);
int BPath(const char *name, size_t rows, size_t cols);
size_t AEncode(int path, const unsigned char *col, size_t rows, unsigned char *out);
size_t BEncode(int path, const unsigned char *col, size_t rows, unsigned char *out);

namespace
{

#if defined(__x86_64__) || defined(__i386__)
// A path that leaves the upper halves dirty would slow the legacy-SSE passes timed
// after it; the table compares the passes, not that.
__attribute__((target("avx"))) void clearUpper()
{
    _mm256_zeroupper();
}
void clearUpperState()
{
    if (__builtin_cpu_supports("avx"))
        clearUpper();
}
#else
void clearUpperState() {}
#endif

double quartile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[size_t(q * double(v.size() - 1) + 0.5)];
}

} // namespace

int main(int argc, char **argv)
{
    const size_t bytes =
        (std::getenv("KIB") ? std::strtoul(std::getenv("KIB"), nullptr, 10) : 65536) << 10;
    // A small class is coded over and over, 64 MiB a pass all the same.
    const size_t reps = std::getenv("REPS") ? std::strtoul(std::getenv("REPS"), nullptr, 10)
                                            : std::max<size_t>(1, (size_t(64) << 20) / bytes);
    const int rounds = std::getenv("ROUNDS") ? std::atoi(std::getenv("ROUNDS")) : 15;
    std::vector<size_t> rowList;
    std::vector<std::string> paths;
    for (int k = 1; k < argc; k++) {
        if (argv[k][0] >= '0' && argv[k][0] <= '9')
            rowList.push_back(std::strtoul(argv[k], nullptr, 10));
        else
            paths.push_back(argv[k]);
    }
    if (rowList.empty())
        rowList = {4096, 512};
    if (paths.empty())
        paths = {"default", "avx512", "avx2", "ssse3", "sse2", "neon", "portable"};
    std::vector<unsigned char> page(2 * 8192 + 2 * 4096);
    // OUT=n puts the buffer n bytes into its page (64 by default).
    const size_t outAt = std::getenv("OUT") ? std::strtoul(std::getenv("OUT"), nullptr, 10) : 64;
    unsigned char *out = page.data() + (4096 - uintptr_t(page.data()) % 4096) + outAt % 4096;
    std::printf("A's time over B's, median of %d rounds [quartiles]; %s\n", rounds,
                bench::cpuName().c_str());
    std::printf("%-13s %5s", "class", "rows");
    std::vector<std::string> shown;
    for (const std::string &p : paths)
        if (APath(p.c_str(), 4096, 4096) >= 0 && BPath(p.c_str(), 4096, 4096) >= 0) {
            shown.push_back(p);
            std::printf(" | %-21s", p.c_str());
        }
    std::printf("\n");
    const char *only = std::getenv("CLASS"); // a class whose name holds this, alone
    for (data_classes::DataClass c : data_classes::benchClasses) {
        if (only != nullptr && std::strstr(data_classes::className(c), only) == nullptr)
            continue;
        // DATA=n puts the array n bytes into its page (where the allocator puts it
        // by default: 16 bytes in, for blocks this large).
        const std::vector<unsigned char> made = data_classes::makeData(c, bytes);
        std::vector<unsigned char> store;
        const unsigned char *dd = made.data();
        if (const char *at = std::getenv("DATA")) {
            store.resize(bytes + 8192);
            unsigned char *p = store.data() + (4096 - uintptr_t(store.data()) % 4096) +
                               std::strtoul(at, nullptr, 10) % 4096;
            std::memcpy(p, made.data(), bytes);
            dd = p;
        }
        struct View {
            const unsigned char *p;
            size_t n;
            const unsigned char *data() const { return p; }
            size_t size() const { return n; }
        } const d{dd, bytes};
        for (size_t rows : rowList) {
            const size_t cols = d.size() / rows;
            std::printf("%-13s %5zu", data_classes::className(c), rows);
            const int methods = int(2 * shown.size());
            bench::RoundTimes t(static_cast<size_t>(methods));
            std::vector<int> pa, pb;
            for (const std::string &p : shown) {
                pa.push_back(APath(p.c_str(), rows, cols));
                pb.push_back(BPath(p.c_str(), rows, cols));
            }
            for (int round = 0; round < rounds; round++) {
                // A then B on each path, B then A every other round; the paths turn.
                for (int k = 0; k < methods; k++) {
                    const int slot = (k + 2 * round) % methods;
                    const int p = slot / 2;
                    const bool a = (slot % 2 == 0) == (round % 2 == 0);
                    clearUpperState();
                    const auto t0 = std::chrono::steady_clock::now();
                    size_t total = 0;
                    for (size_t rep = 0; rep < reps; rep++)
                        for (size_t col = 0; col < cols; col++)
                            total += a ? AEncode(pa[p], d.data() + col * rows, rows, out)
                                       : BEncode(pb[p], d.data() + col * rows, rows, out);
                    const double s =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
                            .count();
                    if (total == 0)
                        std::abort();
                    t[2 * p + (a ? 0 : 1)].push_back(s);
                }
            }
            for (size_t p = 0; p < shown.size(); p++) {
                std::vector<double> r;
                for (int k = 0; k < rounds; k++)
                    r.push_back(t[2 * p][k] / t[2 * p + 1][k]);
                const double gbs =
                    bench::medianRate(t[2 * p + 1], double(reps * cols * rows) / 1e9);
                std::printf(" | %4.2f [%4.2f %4.2f] %4.1f", bench::median(r), quartile(r, 0.25),
                            quartile(r, 0.75), gbs);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
