// SPDX-License-Identifier: MIT
// What the end-to-end benchmarks report with: the median of a set of timings or
// ratios, and the CPU they ran on, since figures compare only on one kind of CPU.
#ifndef SUNVALE_BENCH_REPORT_HPP
#define SUNVALE_BENCH_REPORT_HPP

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace bench
{

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Per round, the seconds of each of `methods` methods: times[m][round].
using RoundTimes = std::vector<std::vector<double>>;

// One round: every method once, back to back, the order turned by `round` so that
// no method always follows the same one; pass(m) runs method m once. Returns the
// round's seconds.
template <class Pass> double timeRound(RoundTimes *times, int round, Pass pass)
{
    const int methods = static_cast<int>(times->size());
    double spent = 0;
    for (int k = 0; k < methods; k++) {
        const int m = (k + round) % methods;
        const auto t0 = std::chrono::steady_clock::now();
        pass(m);
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        (*times)[m].push_back(s);
        spent += s;
    }
    return spent;
}

// Whether every method ran in every round (a filter may leave a class out).
inline bool allRan(const RoundTimes &t)
{
    for (const std::vector<double> &m : t)
        if (m.empty() || m.size() != t[0].size())
            return false;
    return true;
}

// The median over rounds of method `other`'s time over method `base`'s, each
// ratio within its round.
inline double medianRatio(const RoundTimes &t, int other, int base)
{
    std::vector<double> r;
    for (size_t k = 0; k < t[base].size(); k++)
        r.push_back(t[other][k] / t[base][k]);
    return median(r);
}

// The median over rounds of `gb` gigabytes over a method's seconds.
inline double medianRate(const std::vector<double> &seconds, double gb)
{
    std::vector<double> g;
    for (double s : seconds)
        g.push_back(gb / s);
    return median(g);
}

// The CPU's name, family and model, from the first processor's entry.
inline std::string cpuName()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line, name = "?", family = "?", model = "?";
    while (std::getline(in, line) && !line.empty()) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        key.erase(key.find_last_not_of(" \t") + 1);
        const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
        if (key == "model name")
            name = value;
        else if (key == "cpu family")
            family = value;
        else if (key == "model")
            model = value;
    }
    return name + ", family " + family + " model " + model;
}

} // namespace bench

#endif
