// SPDX-License-Identifier: MIT
// What the end-to-end benchmarks report with: the median of a set of timings or
// ratios, and the CPU they ran on, since figures compare only on one kind of CPU.
#ifndef SUNVALE_BENCH_REPORT_HPP
#define SUNVALE_BENCH_REPORT_HPP

#include <algorithm>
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
