// SPDX-License-Identifier: MIT
// The decoder against a plain byte-at-a-time decoding loop and the machine's own
// limits (memcpy and memset of the same output), with the encoder on the same data
// beside it, on every data class; one table, each target marked PASS or MISS.
//
//     make bench                       (Release build, then this program)
//     build/release/bin/decode_bench [--benchmark_filter=CLASS]
//
// Each class is 64 MiB of output in columns of 4096 rows, decoded from its whole
// code into one array, as a call does. Each round times every method once, back
// to back; a ratio is taken per round, and the table shows the median.
#include "bench_report.hpp"
#include "data_classes.hpp"
#include "reference_codec.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// decode_glue.cpp, twice (four times with another source), and encode_glue.cpp.
size_t builtDecode(const unsigned char *code, size_t len, size_t rows, size_t cols,
                   unsigned char *out, int path);
size_t wordsDecode(const unsigned char *code, size_t len, size_t rows, size_t cols,
                   unsigned char *out, int path);
size_t builtWalk(const unsigned char *code, size_t len, size_t rows);
#if defined(SUNVALE_BENCH_DECODE_AGAINST)
size_t oldDecode(const unsigned char *code, size_t len, size_t rows, size_t cols,
                 unsigned char *out, int path);
size_t oldWordsDecode(const unsigned char *code, size_t len, size_t rows, size_t cols,
                      unsigned char *out, int path);
size_t oldWalk(const unsigned char *code, size_t len, size_t rows);
#endif
size_t benchEncodeAll(const unsigned char *data, size_t rows, size_t cols, unsigned char *buffer);

namespace
{

using data_classes::DataClass;

constexpr size_t kRows = 4096;
constexpr size_t kBytes = size_t(64) << 20;
constexpr size_t kCols = kBytes / kRows;
constexpr int kRounds = 9;

// The loop a user writes first: one unit at a time, a run one byte at a time.
size_t plainDecode(const unsigned char *code, size_t len, size_t rows, size_t cols,
                   unsigned char *out)
{
    size_t p = 0;
    for (size_t c = 0; c < cols; c++) {
        size_t filled = 0;
        while (filled < rows) {
            if (p >= len)
                return 0;
            const unsigned char b = code[p++];
            if (b <= 0x3F) {
                out[filled++] = b;
                continue;
            }
            if (b < 0xC1 || p >= len || filled + (b & 0x3F) > rows)
                return 0;
            const unsigned char v = code[p++];
            for (unsigned n = b & 0x3F; n != 0; n--)
                out[filled++] = v;
        }
        out += rows;
    }
    return p;
}

enum Method { Decode, Stores, Words, Plain, Memcpy, Memset, Encode, MethodCount };

size_t callDecode(const unsigned char *code, size_t len, size_t rows, size_t cols,
                  unsigned char *out)
{
    return builtDecode(code, len, rows, cols, out, 1);
}

size_t storesDecode(const unsigned char *code, size_t len, size_t rows, size_t cols,
                    unsigned char *out)
{
    return builtDecode(code, len, rows, cols, out, 0);
}

size_t wordDecode(const unsigned char *code, size_t len, size_t rows, size_t cols,
                  unsigned char *out)
{
    return wordsDecode(code, len, rows, cols, out, 1);
}

struct DataSet {
    std::vector<unsigned char> data;
    std::vector<unsigned char> code;
};

std::map<DataClass, DataSet> &dataSets()
{
    static std::map<DataClass, DataSet> sets;
    return sets;
}

size_t runPass(const DataSet &d, Method m, unsigned char *out, unsigned char *spare)
{
    switch (m) {
    case Decode:
        return callDecode(d.code.data(), d.code.size(), kRows, kCols, out);
    case Stores:
        return storesDecode(d.code.data(), d.code.size(), kRows, kCols, out);
    case Words:
        return wordDecode(d.code.data(), d.code.size(), kRows, kCols, out);
    case Plain:
        return plainDecode(d.code.data(), d.code.size(), kRows, kCols, out);
    case Memcpy:
        std::memcpy(out, spare, kBytes);
        benchmark::ClobberMemory();
        return kBytes;
    case Memset:
        std::memset(out, d.data[0], kBytes);
        benchmark::ClobberMemory();
        return kBytes;
    case Encode:
        return benchEncodeAll(d.data.data(), kRows, kCols, spare);
    case MethodCount:
        break;
    }
    return 0;
}

std::map<DataClass, bench::RoundTimes> &passTimes()
{
    static std::map<DataClass, bench::RoundTimes> times;
    return times;
}

#if defined(SUNVALE_BENCH_DECODE_AGAINST)
// Old against new (CMake's SUNVALE_BENCH_DECODE_AGAINST names the other source),
// path by path: the call's choice, the shuffles (ssse3), the wide stores (sse2), the
// word loop and the walk that counts the columns; the two sources alternate in
// each round, and each ratio is taken within its round.
enum Path { CallPath, Ssse3Path, Sse2Path, WordsPath, WalkPath, PathCount };
const char *const pathNames[PathCount] = {"call", "ssse3", "sse2", "words", "walk"};

size_t runSource(const DataSet &d, int path, bool old, unsigned char *out)
{
    const unsigned char *code = d.code.data();
    const size_t len = d.code.size();
    switch (Path(path)) {
    case CallPath:
        return (old ? oldDecode : builtDecode)(code, len, kRows, kCols, out, 1);
    case Ssse3Path:
        return (old ? oldDecode : builtDecode)(code, len, kRows, kCols, out, 2);
    case Sse2Path:
        return (old ? oldDecode : builtDecode)(code, len, kRows, kCols, out, 0);
    case WordsPath:
        return (old ? oldWordsDecode : wordsDecode)(code, len, kRows, kCols, out, 1);
    case WalkPath:
        return (old ? oldWalk : builtWalk)(code, len, kRows) == kCols ? len : 0;
    case PathCount:
        break;
    }
    return 0;
}

std::map<DataClass, bench::RoundTimes> &againstTimes()
{
    static std::map<DataClass, bench::RoundTimes> times;
    return times;
}

constexpr int kAgainstRounds = 15;

void runAgainst(benchmark::State &state, DataClass c)
{
    const DataSet &d = dataSets().at(c);
    std::vector<unsigned char> out(kBytes, 1);
    bench::RoundTimes &times = againstTimes()[c];
    times.resize(2 * PathCount);
    int round = 0;
    for (auto _ : state) {
        // Method 2p is the new source on path p, 2p + 1 the old one.
        state.SetIterationTime(bench::timeRound(&times, round++, [&](int m) {
            size_t taken = runSource(d, m / 2, m % 2 != 0, out.data());
            benchmark::DoNotOptimize(taken);
            benchmark::ClobberMemory();
        }));
    }
}

// Both sources give every class back on every path (a path a build lacks is
// skipped), so that a ratio compares right answers.
bool sourcesAgree(const DataSet &d)
{
    std::vector<unsigned char> out(kBytes);
    for (int p = 0; p < PathCount; p++)
        for (bool old : {false, true}) {
            std::fill(out.begin(), out.end(), 0);
            const size_t taken = runSource(d, p, old, out.data());
            if (taken == SIZE_MAX)
                continue;
            if (taken != d.code.size() || (p != WalkPath && out != d.data))
                return false;
        }
    return true;
}

void printAgainst()
{
    std::printf("\nThis source (new) against the other (old), one process, the two alternating "
                "in each round; GB/s of output, and old's time over new's (above 1: new is "
                "faster), median and the range of the middle half of %d rounds\n",
                kAgainstRounds);
    std::printf("%-13s", "class");
    for (const char *name : pathNames)
        std::printf(" | %-5s %6s %6s %-16s", name, "old", "new", "old/new");
    std::printf("\n");
    const double gb = double(kBytes) / 1e9;
    for (DataClass c : data_classes::benchClasses) {
        const bench::RoundTimes &t = againstTimes()[c];
        if (t.size() != 2 * PathCount || !bench::allRan(t))
            continue;
        std::printf("%-13s", data_classes::className(c));
        for (int p = 0; p < PathCount; p++) {
            std::vector<double> r;
            for (size_t k = 0; k < t[2 * p].size(); k++)
                r.push_back(t[2 * p + 1][k] / t[2 * p][k]);
            std::sort(r.begin(), r.end());
            const size_t q = r.size() / 4;
            std::printf(" | %-5s %6.2f %6.2f %4.2f %4.2f-%4.2f ", "",
                        bench::medianRate(t[2 * p + 1], gb), bench::medianRate(t[2 * p], gb),
                        bench::median(r), r[q], r[r.size() - 1 - q]);
        }
        std::printf("\n");
    }
}
#endif

// One round is every method once, back to back, so that the ratios of a round come
// from passes a second or so apart.
void runRounds(benchmark::State &state, DataClass c)
{
    const DataSet &d = dataSets().at(c);
    std::vector<unsigned char> out(kBytes, 1), spare(std::max(kBytes, 2 * kRows), 2);
    bench::RoundTimes &times = passTimes()[c];
    times.resize(MethodCount);
    int round = 0;
    for (auto _ : state) {
        state.SetIterationTime(bench::timeRound(&times, round++, [&](int m) {
            size_t total = runPass(d, Method(m), out.data(), spare.data());
            benchmark::DoNotOptimize(total);
            benchmark::ClobberMemory();
        }));
    }
}

struct Quiet : benchmark::BenchmarkReporter {
    bool ReportContext(const Context &) override { return true; }
    void ReportRuns(const std::vector<Run> &) override {}
};

// Every decoder gives the data back from its code: a fast figure for wrong output
// would be worth nothing.
bool decodesBack(const DataSet &d)
{
    std::vector<unsigned char> out(kBytes);
    for (auto decode : {callDecode, storesDecode, wordDecode, plainDecode}) {
        std::fill(out.begin(), out.end(), 0);
        if (decode(d.code.data(), d.code.size(), kRows, kCols, out.data()) != d.code.size() ||
            out != d.data)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    int n = argc;
    benchmark::Initialize(&n, argv);

    for (DataClass c : data_classes::benchClasses) {
        DataSet &d = dataSets()[c];
        d.data = data_classes::makeData(c, kBytes);
        for (size_t at = 0; at < kBytes; at += kRows) {
            const std::vector<uint8_t> col = ref::encode(d.data.data() + at, kRows);
            d.code.insert(d.code.end(), col.begin(), col.end());
        }
        if (!decodesBack(d)) {
            std::fprintf(stderr, "decode_bench: a decoder does not give %s back\n",
                         data_classes::className(c));
            return 1;
        }
        benchmark::RegisterBenchmark(data_classes::className(c), runRounds, c)
            ->Unit(benchmark::kSecond)
            ->UseManualTime()
            ->Iterations(kRounds);
#if defined(SUNVALE_BENCH_DECODE_AGAINST)
        if (!sourcesAgree(d)) {
            std::fprintf(stderr, "decode_bench: the two sources do not agree on %s\n",
                         data_classes::className(c));
            return 1;
        }
        benchmark::RegisterBenchmark((std::string("against/") + data_classes::className(c)).c_str(),
                                     runAgainst, c)
            ->Unit(benchmark::kSecond)
            ->UseManualTime()
            ->Iterations(kAgainstRounds);
#endif
    }
    Quiet quiet;
    benchmark::RunSpecifiedBenchmarks(&quiet);

    const double gb = double(kBytes) / 1e9;
    std::printf("\ndecodeColumns, %zu MiB of output per class in columns of %zu rows; GB/s of "
                "output, medians over %d rounds\n",
                kBytes >> 20, kRows, kRounds);
    std::printf("CPU: %s\n", bench::cpuName().c_str());
    std::printf("decode: the path a call takes here; sse2: the wide stores alone; words: the "
                "word loop\n");
    std::printf("\n%-13s %7s %7s %7s %6s %7s %7s %7s | %6s %6s %-11s | %6s %-11s | %6s\n", "class",
                "decode", "sse2", "words", "plain", "memcpy", "memset", "encode", "code", "/plain",
                "", "/mset", "", "/enc");
    int misses = 0;
    for (DataClass c : data_classes::benchClasses) {
        const bench::RoundTimes &t = passTimes()[c];
        if (t.size() != MethodCount || !bench::allRan(t)) {
            std::printf("%-13s (not run: left out by the filter)\n", data_classes::className(c));
            misses++;
            continue;
        }
        // Each ratio within a round: the other method's time over the decoder's.
        auto ratio = [&](Method m) { return bench::medianRatio(t, m, Decode); };
        double gbs[MethodCount];
        for (int m = 0; m < MethodCount; m++)
            gbs[m] = bench::medianRate(t[m], gb);
        // Mixed code must beat the plain loop 3 times; long runs must fill at half
        // of memset's speed at least.
        const bool mixed = c == DataClass::Image || c == DataClass::Photo;
        const double rp = ratio(Plain), rs = ratio(Memset);
        const char *vp = !mixed ? "" : rp >= 3 ? "PASS >=3" : "MISS >=3";
        const char *vs = c != DataClass::LongRuns ? "" : rs >= 0.5 ? "PASS >=.5" : "MISS >=.5";
        misses += std::strncmp(vp, "MISS", 4) == 0;
        misses += std::strncmp(vs, "MISS", 4) == 0;
        std::printf("%-13s %7.2f %7.2f %7.2f %6.2f %7.2f %7.2f %7.2f | %6.2f %6.2f %-11s | %6.2f "
                    "%-11s | %6.2f\n",
                    data_classes::className(c), gbs[Decode], gbs[Stores], gbs[Words], gbs[Plain],
                    gbs[Memcpy], gbs[Memset], gbs[Encode],
                    double(dataSets()[c].code.size()) / kBytes, rp, vp, rs, vs, ratio(Encode));
    }
#if defined(SUNVALE_BENCH_DECODE_AGAINST)
    printAgainst();
#endif
    std::printf("\n%s. code: the code's size over the output's; /plain, /mset, /enc: the plain "
                "loop's, memset's and the encoder's time over the decoder's.\n",
                misses == 0 ? "Every target met" : "Some targets missed");
    return 0;
}
