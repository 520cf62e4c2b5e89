// SPDX-License-Identifier: MIT
// The column encoder against the plain loop, LZ4 and the machine's own limits
// (memcpy and a read-only scan of the same bytes), on every data class, and one
// table of the results with each target marked PASS or MISS.
//
//     make bench                       (Release build, then this program)
//     build/release/bin/encoder_bench [--benchmark_filter=CLASS]
//
// Each class is 64 MiB in columns of 4096 rows, coded one column at a time into
// one reused 2*M buffer, as the module does. Each round times every method once,
// back to back; a ratio is taken per round, and the table shows the median.
//
// The encoder is static inside the module, which exports mexFunction alone, so the
// module's source is compiled in.
#include "sunvale.cpp"

#include "bench_report.hpp"
#include "data_classes.hpp"
#include "reference_codec.hpp"

#include <benchmark/benchmark.h>
#include <lz4.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#if defined(SUNVALE_BENCH_AGAINST)
// Another version of the module's source, built beside this one (CMake's
// SUNVALE_BENCH_AGAINST): the path its call would take, once per array, and its
// encodeColumn.
int againstChoose(size_t rows, size_t cols);
size_t againstEncode(int path, const unsigned char *col, size_t rows, unsigned char *out);
size_t againstEncodeShuffle(int avx2, const unsigned char *col, size_t rows, unsigned char *out);
size_t againstEncodeWide(const unsigned char *col, size_t rows, unsigned char *out);
bool againstHasWide();
#endif

namespace
{

using data_classes::DataClass;

constexpr size_t kRows = 4096;
constexpr size_t kBytes = size_t(64) << 20;
constexpr int kRounds = 9;

// What a call on the 64 MiB array runs per column on this machine, chosen once.
const EncoderPath callPath = choosePath(kRows, kBytes / kRows);

size_t moduleEncode(const unsigned char *col, size_t rows, unsigned char *out)
{
    return encodeColumn(callPath, col, rows, out);
}

// Beside it, the paths that CPUs without AVX2 (ssse3) and without SSSE3 (the sse2
// baseline, which small arrays take too) take, in a build without them the
// portable path; and the portable path, which every build without them takes.
#if defined(SV_X86)
const EncoderPath ssse3Path = SV_PATH_SSSE3, baselinePath = SV_PATH_SSE2;
#else
const EncoderPath ssse3Path = SV_PATH_PORTABLE, baselinePath = SV_PATH_PORTABLE;
#endif

size_t ssse3Encode(const unsigned char *col, size_t rows, unsigned char *out)
{
    return encodeColumn(ssse3Path, col, rows, out);
}

size_t baselineEncode(const unsigned char *col, size_t rows, unsigned char *out)
{
    return encodeColumn(baselinePath, col, rows, out);
}

size_t portableEncode(const unsigned char *col, size_t rows, unsigned char *out)
{
    return encodeColumn(SV_PATH_PORTABLE, col, rows, out);
}

enum Method { Encode, Ssse3, Baseline, Portable, Plain, Lz4, Memcpy, Scan, MethodCount };

// The name of a path, from the module's list.
const char *pathName(EncoderPath path)
{
#define SV_BENCH_PATH(id, name, ...)                                                               \
    if (path == SV_PATH_##id)                                                                      \
        return name;
    SV_ENCODER_PATHS(SV_BENCH_PATH)
#undef SV_BENCH_PATH
    return "?";
}

// The CPU, and the path the call takes on it.
void printCpu()
{
    std::printf("CPU: %s; the call takes the %s path\n", bench::cpuName().c_str(),
                pathName(callPath));
}

std::map<DataClass, std::vector<unsigned char>> &dataSets()
{
    static std::map<DataClass, std::vector<unsigned char>> sets;
    return sets;
}

// Every column of every class codes the same through both encoders: a fast figure
// for wrong output would be worth nothing.
bool checkAgainstPlain(const std::vector<unsigned char> &d)
{
    std::vector<unsigned char> a(2 * kRows), b(2 * kRows);
    for (size_t at = 0; at < d.size(); at += kRows) {
        const size_t lb = ref::encodeInto(d.data() + at, kRows, b.data());
        for (auto encode : {moduleEncode, ssse3Encode, baselineEncode, portableEncode}) {
            const size_t la = encode(d.data() + at, kRows, a.data());
            if (la != lb || std::memcmp(a.data(), b.data(), la) != 0)
                return false;
        }
    }
    return true;
}

// One pass of method m over all of d, column by column; returns what it computed,
// so that none of it can be left out.
size_t runPass(const std::vector<unsigned char> &d, Method m, unsigned char *out, int lz4Bound)
{
    size_t total = 0;
    switch (m) {
    case Encode:
    case Ssse3:
    case Baseline:
    case Portable: {
        // As the module's loop does: one column after another.
        const auto encode = m == Encode     ? moduleEncode
                            : m == Ssse3    ? ssse3Encode
                            : m == Baseline ? baselineEncode
                                            : portableEncode;
        for (size_t at = 0; at < d.size(); at += kRows)
            total += encode(d.data() + at, kRows, out);
        break;
    }
    case Plain:
        for (size_t at = 0; at < d.size(); at += kRows)
            total += ref::encodeInto(d.data() + at, kRows, out);
        break;
    case Lz4:
        for (size_t at = 0; at < d.size(); at += kRows)
            total += static_cast<size_t>(
                LZ4_compress_default(reinterpret_cast<const char *>(d.data() + at),
                                     reinterpret_cast<char *>(out), int(kRows), lz4Bound));
        break;
    case Memcpy:
        for (size_t at = 0; at < d.size(); at += kRows) {
            std::memcpy(out, d.data() + at, kRows);
            benchmark::ClobberMemory();
        }
        break;
    case Scan: {
        // Four independent accumulators, so that the loads and not the adds set the pace.
        uint64_t acc[4] = {0, 0, 0, 0};
        for (size_t at = 0; at + 32 <= d.size(); at += 32) {
            uint64_t w[4];
            std::memcpy(w, d.data() + at, 32);
            for (int k = 0; k < 4; k++)
                acc[k] |= w[k];
        }
        total = acc[0] | acc[1] | acc[2] | acc[3];
        break;
    }
    case MethodCount:
        break;
    }
    return total;
}

// Seconds of one pass, by class and method, one entry per round.
std::map<std::pair<int, int>, std::vector<double>> &passTimes()
{
    static std::map<std::pair<int, int>, std::vector<double>> times;
    return times;
}

// One round is every method once, back to back, so that the ratios of a round come
// from passes a second or so apart: this machine's speed moves by 10 to 50% from
// one minute to the next, and runs of one method timed apart from the other's
// moved the ratios by as much. The order turns by one each round, so that no
// method always follows the same one.
void runRounds(benchmark::State &state, DataClass c)
{
    const std::vector<unsigned char> &d = dataSets().at(c);
    std::vector<unsigned char> out(std::max<size_t>(2 * kRows, LZ4_compressBound(kRows)));
    const int lz4Bound = LZ4_compressBound(kRows);
    int round = 0;
    for (auto _ : state) {
        double spent = 0;
        for (int k = 0; k < MethodCount; k++) {
            const int m = (k + round) % MethodCount;
            const auto t0 = std::chrono::steady_clock::now();
            size_t total = runPass(d, Method(m), out.data(), lz4Bound);
            benchmark::DoNotOptimize(total);
            benchmark::ClobberMemory();
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            passTimes()[{int(c), m}].push_back(s);
            spent += s;
        }
        state.SetIterationTime(spent);
        round++;
    }
}

// The table below is the report; Google Benchmark's own lines would repeat it.
struct Quiet : benchmark::BenchmarkReporter {
    bool ReportContext(const Context &) override { return true; }
    void ReportRuns(const std::vector<Run> &) override {}
};

struct Targets {
    double plain;    // encodeColumn / plain loop
    double lz4;      // encodeColumn / LZ4
    double portable; // portable path / plain loop
};

Targets targetsFor(DataClass c)
{
    switch (c) {
    case DataClass::Random:
        return {10, 1, 4};
    case DataClass::Bare:
        return {5, 1, 1};
    case DataClass::Image:
        return {3, 4, 2};
    case DataClass::Photo:
        return {1, 1, 4};
    case DataClass::LongRuns:
        return {6, 1, 1};
    case DataClass::Worst:
        return {6, 1, 1};
    default: // the suites' own classes, not timed
        break;
    }
    return {0, 0, 0};
}

// A target is met by the ratio itself, or by an encoder within 10% of the read
// scan of the same bytes (`ofScan`, its speed over the scan's, median of rounds):
// nothing that reads its input can beat that scan.
const char *verdict(double ratio, double target, double ofScan)
{
    if (ratio >= target)
        return "PASS";
    if (ofScan >= 0.9)
        return "PASS(limit)";
    return "MISS";
}

// Short columns, 100 to 300 rows of a scanned page, 16 MiB an array: the call's
// path for that array, the portable path and the plain loop, each round all of
// them in turn, the order turning. Built against another version of the source,
// the table has its call's time too, over this one's (target 1.2 and more).
int shortColumns()
{
    enum { Call, Port, Loop, Against, Count };
    const size_t bytes = size_t(16) << 20;
    const std::vector<unsigned char> page = data_classes::scannedPage(bytes);
    std::vector<unsigned char> out(2 * 300);
#if defined(SUNVALE_BENCH_AGAINST)
    const int methods = Count;
#else
    const int methods = Against;
#endif
    std::printf("\nShort columns: a scanned page, %zu MiB an array; GB/s of input, medians "
                "over %d rounds\n%-5s %-9s %7s %7s %7s | %10s %10s",
                bytes >> 20, 3 * kRounds, "rows", "path", "call", "port", "plain", "call/plain",
                "port/plain");
#if defined(SUNVALE_BENCH_AGAINST)
    std::printf(" %7s %12s", "against", "against/call");
#endif
    std::printf("\n");
    int misses = 0;
    for (size_t rows : {size_t(100), size_t(150), size_t(191), size_t(250), size_t(300)}) {
        const size_t cols = bytes / rows;
        const EncoderPath path = choosePath(rows, cols);
#if defined(SUNVALE_BENCH_AGAINST)
        const int against = againstChoose(rows, cols);
#endif
        bench::RoundTimes t(Count);
        for (int round = 0; round < 3 * kRounds; round++) {
            for (int k = 0; k < methods; k++) {
                const int m = (k + round) % methods;
                const auto t0 = std::chrono::steady_clock::now();
                size_t total = 0;
                for (size_t c = 0; c < cols; c++) {
                    const unsigned char *col = page.data() + c * rows;
                    if (m == Call)
                        total += encodeColumn(path, col, rows, out.data());
                    else if (m == Port)
                        total += encodeColumn(SV_PATH_PORTABLE, col, rows, out.data());
                    else if (m == Loop)
                        total += ref::encodeInto(col, rows, out.data());
#if defined(SUNVALE_BENCH_AGAINST)
                    else
                        total += againstEncode(against, col, rows, out.data());
#endif
                }
                benchmark::DoNotOptimize(total);
                t[m].push_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            }
        }
        auto gbs = [&](int m) { return bench::medianRate(t[m], double(rows * cols) / 1e9); };
        auto over = [&](int slow, int fast) { return bench::medianRatio(t, slow, fast); };
        std::printf("%-5zu %-9s %7.2f %7.2f %7.2f | %10.2f %10.2f", rows, pathName(path), gbs(Call),
                    gbs(Port), gbs(Loop), over(Loop, Call), over(Loop, Port));
#if defined(SUNVALE_BENCH_AGAINST)
        const double gain = over(Against, Call);
        misses += gain < 1.2;
        std::printf(" %7.2f %7.2f %-4s", gbs(Against), gain, gain >= 1.2 ? "PASS" : "MISS");
#endif
        std::printf("\n");
    }
    return misses;
}

#if defined(SUNVALE_BENCH_AGAINST) && defined(SV_X86)
// The upper halves of the YMM registers cleared, where the CPU has AVX: a path
// that leaves them dirty would otherwise slow the legacy-SSE path timed after it
// (several times over on a Zen 5), and the table compares kernels, not that.
__attribute__((target("avx"))) void clearUpperState()
{
    _mm256_zeroupper();
}

// The vector kernel, old against new: the avx2 and ssse3 paths of the other
// source and of this one, and where the CPU has it this one's avx512 path against
// the old avx2 (and, where the other source has one, against its own avx512), on every class at
// 4096 and 512 rows, each round all of them in turn, the order turning, every pass from a clean
// register state, into one output buffer at a fixed place in its page (the ratios move with that
// place: see bench/README.md). GB/s, and old's time over new's, medians.
void kernelAgainst()
{
    if (!__builtin_cpu_supports("avx2")) {
        std::printf("\nThe vector kernel, old against new: this CPU has no AVX2\n");
        return;
    }
    enum { OldAvx2, NewAvx2, OldSsse3, NewSsse3, NewAvx512, OldAvx512, Count };
#if defined(SV_AVX512)
    const bool avx512 = findWidestPath() == SV_PATH_AVX512;
    const EncoderPath widePath = SV_PATH_AVX512;
#else
    const bool avx512 = false;
    const EncoderPath widePath = SV_PATH_AVX2;
#endif
    const bool old512 = avx512 && againstHasWide();
    const int methods = old512 ? Count : avx512 ? OldAvx512 : NewAvx512;
    const int rounds = 2 * kRounds + 1;
    std::vector<unsigned char> page(2 * kRows + 2 * 4096);
    unsigned char *out = page.data() + (4096 - uintptr_t(page.data()) % 4096) + 64;
    std::printf("\nThe vector kernel, old against new, %zu MiB per class; GB/s, medians over %d "
                "rounds\n",
                kBytes >> 20, rounds);
    printCpu();
    std::printf("%-13s %5s | %7s %7s %6s | %7s %7s %6s", "class", "rows", "oldAVX2", "newAVX2",
                "ratio", "oldSSE3", "newSSE3", "ratio");
    std::printf(avx512 ? " | %7s %6s" : "", "new512", "ratio");
    std::printf(old512 ? " | %7s %6s\n" : "\n", "old512", "ratio");
    for (DataClass c : data_classes::benchClasses) {
        const std::vector<unsigned char> &d = dataSets().at(c);
        for (size_t rows : {kRows, size_t(512)}) {
            bench::RoundTimes t(Count);
            for (int round = 0; round < rounds; round++) {
                for (int k = 0; k < methods; k++) {
                    const int m = (k + round) % methods;
                    clearUpperState();
                    const auto t0 = std::chrono::steady_clock::now();
                    size_t total = 0;
                    for (size_t at = 0; at + rows <= d.size(); at += rows) {
                        const unsigned char *col = d.data() + at;
                        if (m == OldAvx2 || m == OldSsse3)
                            total += againstEncodeShuffle(m == OldAvx2, col, rows, out);
                        else if (m == OldAvx512)
                            total += againstEncodeWide(col, rows, out);
                        else
                            total += encodeColumn(m == NewAvx2     ? SV_PATH_AVX2
                                                  : m == NewAvx512 ? widePath
                                                                   : SV_PATH_SSSE3,
                                                  col, rows, out);
                    }
                    benchmark::DoNotOptimize(total);
                    t[m].push_back(
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
                            .count());
                }
            }
            auto gbs = [&](int m) {
                return bench::medianRate(t[m], double(d.size() / rows * rows) / 1e9);
            };
            auto over = [&](int slow, int fast) { return bench::medianRatio(t, slow, fast); };
            std::printf("%-13s %5zu | %7.2f %7.2f %6.2f | %7.2f %7.2f %6.2f",
                        data_classes::className(c), rows, gbs(OldAvx2), gbs(NewAvx2),
                        over(OldAvx2, NewAvx2), gbs(OldSsse3), gbs(NewSsse3),
                        over(OldSsse3, NewSsse3));
            if (avx512)
                std::printf(" | %7.2f %6.2f", gbs(NewAvx512), over(OldAvx2, NewAvx512));
            if (old512)
                std::printf(" | %7.2f %6.2f", gbs(OldAvx512), over(OldAvx512, NewAvx512));
            std::printf("\n");
        }
    }
}
#endif

} // namespace

int main(int argc, char **argv)
{
    int n = argc;
    benchmark::Initialize(&n, argv);

    for (DataClass c : data_classes::benchClasses) {
        dataSets()[c] = data_classes::makeData(c, kBytes);
        if (!checkAgainstPlain(dataSets()[c])) {
            std::fprintf(stderr, "encoder_bench: encodeColumn differs from the plain loop on %s\n",
                         data_classes::className(c));
            return 1;
        }
        benchmark::RegisterBenchmark(data_classes::className(c), runRounds, c)
            ->Unit(benchmark::kSecond)
            ->UseManualTime()
            ->Iterations(kRounds);
    }
    Quiet quiet;
    benchmark::RunSpecifiedBenchmarks(&quiet);

    const double gb = double(kBytes) / 1e9;
    std::printf("\nencodeColumn, %zu MiB per class in columns of %zu rows; GB/s of input, "
                "medians over %d rounds\n",
                kBytes >> 20, kRows, kRounds);
    printCpu();
    std::printf(
        "\n%-13s %7s %7s %7s %6s %6s %6s %6s %6s | %12s %-11s | %10s %-11s | %9s %-4s | %5s "
        "%5s %6s %-4s\n",
        "class", "encode", "ssse3", "sse2", "port", "plain", "LZ4", "memcpy", "scan", "enc/plain",
        "", "enc/LZ4", "", "port/plain", "", "/ssse3", "/mcpy", "/scan", ">=.5");
    int misses = 0;
    for (DataClass c : data_classes::benchClasses) {
        std::vector<double> t[MethodCount];
        for (int m = 0; m < MethodCount; m++)
            t[m] = passTimes()[{int(c), m}];
        bool ran = true;
        for (int m = 0; m < MethodCount; m++)
            ran = ran && t[m].size() == t[Encode].size() && !t[m].empty();
        if (!ran) {
            std::printf("%-13s (not run: left out by the filter)\n", data_classes::className(c));
            misses++;
            continue;
        }
        // Each ratio within a round: the other method's time over the encoder's.
        auto ratio = [&](Method m) {
            std::vector<double> r;
            for (size_t k = 0; k < t[Encode].size(); k++)
                r.push_back(t[m][k] / t[Encode][k]);
            return bench::median(r);
        };
        double gbs[MethodCount];
        for (int m = 0; m < MethodCount; m++) {
            std::vector<double> g;
            for (double sec : t[m])
                g.push_back(gb / sec);
            gbs[m] = bench::median(g);
        }
        const Targets tg = targetsFor(c);
        const double mp = ratio(Plain), ml = ratio(Lz4), ms = ratio(Scan);
        const char *vp = verdict(mp, tg.plain, ms);
        const char *vl = verdict(ml, tg.lz4, ms);
        const char *vs = ms >= 0.5 ? "PASS" : "MISS";
        // The portable path against the plain loop: the same per-round ratio.
        std::vector<double> pp;
        for (size_t k = 0; k < t[Encode].size(); k++)
            pp.push_back(t[Plain][k] / t[Portable][k]);
        const double mpp = bench::median(pp);
        const char *vpp = mpp >= tg.portable ? "PASS" : "MISS";
        misses += (std::strcmp(vp, "MISS") == 0) + (std::strcmp(vl, "MISS") == 0) +
                  (std::strcmp(vs, "MISS") == 0) + (std::strcmp(vpp, "MISS") == 0);
        char cp[32], cl[32], cpp[32];
        std::snprintf(cp, sizeof cp, "%.2f >=%.0f", mp, tg.plain);
        std::snprintf(cl, sizeof cl, "%.2f >=%.0f", ml, tg.lz4);
        std::snprintf(cpp, sizeof cpp, "%.2f >=%.0f", mpp, tg.portable);
        std::printf("%-13s %7.2f %7.2f %7.2f %6.2f %6.2f %6.2f %6.2f %6.2f | %12s %-11s | %10s "
                    "%-11s | "
                    "%9s %-4s | %5.2f %5.2f %6.2f %-4s\n",
                    data_classes::className(c), gbs[Encode], gbs[Ssse3], gbs[Baseline],
                    gbs[Portable], gbs[Plain], gbs[Lz4], gbs[Memcpy], gbs[Scan], cp, vp, cl, vl,
                    cpp, vpp, ratio(Ssse3), ratio(Memcpy), ms, vs);
    }
    std::printf("\nPASS(limit) means encode is within 10%% of the read scan of the same bytes; "
                "/ssse3 is the ssse3 path's time over encode's.\n");
    misses += shortColumns();
#if defined(SUNVALE_BENCH_AGAINST) && defined(SV_X86)
    kernelAgainst();
#endif
    std::printf("\n%s\n", misses == 0 ? "every target met" : "some targets missed");
    // A missed target is a finding, not a broken build.
    return 0;
}
