// The column encoder against the plain loop, LZ4 and the machine's own limits
// (memcpy and a read-only scan of the same bytes), on every data class, and one
// table of the results with each target marked PASS or MISS.
//
//     make bench                       (Release build, then this program)
//     build/release/bin/encoder_bench [--benchmark_repetitions=N] [google benchmark flags]
//
// Each class is 64 MiB in columns of 4096 rows, coded one column at a time into
// one reused 2*M buffer, as the module does. A ratio is taken per repetition, from
// runs timed in the same process, and the table shows the median.
//
// The encoder is static inside the module, which exports mexFunction alone, so the
// module's source is compiled in.
#include "sunvale.cpp"

#include "data_classes.hpp"
#include "plain_encoder.hpp"

#include <benchmark/benchmark.h>
#include <lz4.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

using bench::DataClass;

constexpr size_t kRows = 4096;
constexpr size_t kBytes = size_t(64) << 20;

// What the module runs per column on this machine: the call asks the CPU once.
size_t moduleEncode(const unsigned char *col, size_t rows, unsigned char *out)
{
#if defined(SV_CHOOSE_IN_CALL)
    static const int shuffle = cpuHasSsse3();
    if (shuffle)
        return encodeColumnSsse3(col, rows, out);
#endif
    return encodeColumn(col, rows, out);
}

// The x86 baseline, shown beside the path taken: what a CPU without SSSE3 gets.
size_t baselineEncode(const unsigned char *col, size_t rows, unsigned char *out)
{
    return encodeColumn(col, rows, out);
}

enum Method { Encode, Baseline, Plain, Lz4, Memcpy, Scan, MethodCount };
const char *const methodNames[MethodCount] = {"encodeColumn", "baseline", "plain",
                                              "LZ4",          "memcpy",   "scan"};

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
        const size_t lb = bench::plainEncode(d.data() + at, kRows, b.data());
        for (auto encode : {moduleEncode, baselineEncode}) {
            const size_t la = encode(d.data() + at, kRows, a.data());
            if (la != lb || std::memcmp(a.data(), b.data(), la) != 0)
                return false;
        }
    }
    return true;
}

void runMethod(benchmark::State &state, DataClass c, Method m)
{
    const std::vector<unsigned char> &d = dataSets().at(c);
    std::vector<unsigned char> out(std::max<size_t>(2 * kRows, LZ4_compressBound(kRows)));
    const int lz4Bound = LZ4_compressBound(kRows);
    for (auto _ : state) {
        size_t total = 0;
        switch (m) {
        case Encode:
            // As the module's loop does: the next column is asked for, then this
            // one coded.
            for (size_t at = 0; at < d.size(); at += kRows) {
                if (at + kRows < d.size())
                    prefetchColumn(d.data() + at + kRows, kRows);
                total += moduleEncode(d.data() + at, kRows, out.data());
            }
            break;
        case Baseline:
            for (size_t at = 0; at < d.size(); at += kRows) {
                if (at + kRows < d.size())
                    prefetchColumn(d.data() + at + kRows, kRows);
                total += baselineEncode(d.data() + at, kRows, out.data());
            }
            break;
        case Plain:
            for (size_t at = 0; at < d.size(); at += kRows)
                total += bench::plainEncode(d.data() + at, kRows, out.data());
            break;
        case Lz4:
            for (size_t at = 0; at < d.size(); at += kRows)
                total += static_cast<size_t>(LZ4_compress_default(
                    reinterpret_cast<const char *>(d.data() + at),
                    reinterpret_cast<char *>(out.data()), int(kRows), lz4Bound));
            break;
        case Memcpy:
            for (size_t at = 0; at < d.size(); at += kRows) {
                std::memcpy(out.data(), d.data() + at, kRows);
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
        benchmark::DoNotOptimize(total);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

// Collects every repetition's time instead of printing Google Benchmark's own lines.
struct Collector : benchmark::BenchmarkReporter {
    // seconds per pass over a class, by class, method and repetition
    std::map<std::pair<int, int>, std::vector<double>> times;
    std::map<std::string, std::pair<int, int>> keys;

    bool ReportContext(const Context &) override { return true; }
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred)
                continue;
            auto it = keys.find(r.run_name.function_name);
            if (it == keys.end())
                continue;
            times[it->second].push_back(r.GetAdjustedRealTime()); // seconds: kSecond unit
        }
    }
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Targets {
    double plain; // encodeColumn / plain loop
    double lz4;   // encodeColumn / LZ4
};

Targets targetsFor(DataClass c)
{
    switch (c) {
    case DataClass::Random:
        return {10, 1};
    case DataClass::Bare:
        return {5, 1};
    case DataClass::Image:
        return {3, 4};
    case DataClass::LongRuns:
        return {6, 1};
    case DataClass::Worst:
        return {6, 1};
    }
    return {0, 0};
}

// A target is met by the ratio itself, or by an encoder within 10% of the read
// scan of the same bytes: nothing that reads its input can beat that scan.
const char *verdict(double ratio, double target, double encGbs, double scanGbs)
{
    if (ratio >= target)
        return "PASS";
    if (encGbs >= 0.9 * scanGbs)
        return "PASS(limit)";
    return "MISS";
}

} // namespace

int main(int argc, char **argv)
{
    // Ratios pair the runs of one repetition; interleaving the runs at random keeps
    // a slow spell of the machine from landing on one method alone.
    std::vector<char *> args(argv, argv + argc);
    std::string reps = "--benchmark_repetitions=7";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, {reps.data(), interleave.data()});
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());

    Collector collector;
    for (DataClass c : bench::allClasses) {
        dataSets()[c] = bench::makeData(c, kBytes);
        if (!checkAgainstPlain(dataSets()[c])) {
            std::fprintf(stderr, "encoder_bench: encodeColumn differs from the plain loop on %s\n",
                         bench::className(c));
            return 1;
        }
        for (int m = 0; m < MethodCount; m++) {
            const std::string name = std::string(bench::className(c)) + "/" + methodNames[m];
            collector.keys[name] = {int(c), m};
            benchmark::RegisterBenchmark(name.c_str(), runMethod, c, Method(m))
                ->Unit(benchmark::kSecond)
                ->UseRealTime()
                ->MinTime(0.2);
        }
    }
    benchmark::RunSpecifiedBenchmarks(&collector);

    const double gb = double(kBytes) / 1e9;
    std::printf("\nencodeColumn, %zu MiB per class in columns of %zu rows; GB/s of input, "
                "medians over repetitions\n\n",
                kBytes >> 20, kRows);
    std::printf("%-13s %8s %8s %7s %7s %7s %7s | %12s %-11s | %11s %-11s | %6s\n", "class",
                "encode", "baseline", "plain", "LZ4", "memcpy", "scan", "enc/plain", "", "enc/LZ4",
                "", "/mcpy");
    int misses = 0;
    for (DataClass c : bench::allClasses) {
        std::vector<double> t[MethodCount];
        for (int m = 0; m < MethodCount; m++)
            t[m] = collector.times[{int(c), m}];
        const size_t reps_n = t[Encode].size();
        std::vector<double> rPlain, rLz4, rMemcpy;
        for (size_t r = 0; r < reps_n; r++) {
            if (r < t[Plain].size())
                rPlain.push_back(t[Plain][r] / t[Encode][r]);
            if (r < t[Lz4].size())
                rLz4.push_back(t[Lz4][r] / t[Encode][r]);
            if (r < t[Memcpy].size())
                rMemcpy.push_back(t[Memcpy][r] / t[Encode][r]);
        }
        double gbs[MethodCount];
        for (int m = 0; m < MethodCount; m++) {
            std::vector<double> g;
            for (double s : t[m])
                g.push_back(gb / s);
            gbs[m] = median(g);
        }
        if (t[Encode].empty() || t[Plain].empty() || t[Lz4].empty() || t[Scan].empty()) {
            std::printf("%-13s (not run: give a filter that keeps every method)\n",
                        bench::className(c));
            misses++;
            continue;
        }
        const Targets tg = targetsFor(c);
        const double mp = median(rPlain), ml = median(rLz4);
        const char *vp = verdict(mp, tg.plain, gbs[Encode], gbs[Scan]);
        const char *vl = verdict(ml, tg.lz4, gbs[Encode], gbs[Scan]);
        misses += (std::strcmp(vp, "MISS") == 0) + (std::strcmp(vl, "MISS") == 0);
        char cp[32], cl[32];
        std::snprintf(cp, sizeof cp, "%.2f >=%.0f", mp, tg.plain);
        std::snprintf(cl, sizeof cl, "%.2f >=%.0f", ml, tg.lz4);
        std::printf("%-13s %8.2f %8.2f %7.2f %7.2f %7.2f %7.2f | %12s %-11s | %11s %-11s | %6.2f\n",
                    bench::className(c), gbs[Encode], gbs[Baseline], gbs[Plain], gbs[Lz4],
                    gbs[Memcpy], gbs[Scan], cp, vp, cl, vl, median(rMemcpy));
    }
    std::printf("\n%s: PASS(limit) means encode is within 10%% of the read scan of the same "
                "bytes.\n",
                misses == 0 ? "every target met" : "some targets missed");
    // A missed target is a finding, not a broken build.
    return 0;
}
