// SPDX-License-Identifier: MIT
// Writes the benchmarks' data classes to files, for hosts that cannot link the
// generators (the Octave end-to-end bench reads them with fread):
//
//     build/release/bin/bench_data FOLDER [MIB]      (default 256)
//
// FOLDER/NAME.bin for every class, NAME its table name with blanks as dashes.
#include "data_classes.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_data FOLDER [MIB]\n");
        return 2;
    }
    const size_t bytes = size_t(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256) << 20;
    for (data_classes::DataClass c : data_classes::benchClasses) {
        std::string name = data_classes::className(c);
        for (char &ch : name)
            ch = ch == ' ' ? '-' : ch;
        const std::string path = std::string(argv[1]) + "/" + name + ".bin";
        const std::vector<unsigned char> d = data_classes::makeData(c, bytes);
        FILE *f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(d.data(), 1, d.size(), f) != d.size() ||
            std::fclose(f) != 0) {
            std::perror(path.c_str());
            return 1;
        }
        std::printf("%s\n", name.c_str());
    }
    return 0;
}
