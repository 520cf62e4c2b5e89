// SPDX-License-Identifier: MIT
// The encoder on one path and one data class, for counting the instructions it runs
// where nothing can time it (64-bit ARM under qemu-user): bench/instruction_count.sh
// builds this for the target and has qemu log every translated block and every run
// of one, then adds up the instructions of the module's encoder functions.
//
//     instruction_count PATH CLASS      PATH: a path of the build; CLASS: 0..5
//
// Codes 16 columns of 4096 rows of the class, each into one reused buffer, as the
// call does, and prints the bytes coded.
#include "sunvale.cpp"

#include "data_classes.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: instruction_count PATH CLASS\n");
        return 2;
    }
    // Called through a pointer, so that the path's routine stays a function of its
    // own, whose name the count goes by, and is not inlined into this one.
    size_t (*volatile code)(const unsigned char *, size_t, unsigned char *) = nullptr;
#define SV_COUNT_PATH(id, name, routine, ...)                                                      \
    if (std::strcmp(argv[1], name) == 0)                                                           \
        code = routine;
    SV_ENCODER_PATHS(SV_COUNT_PATH)
#undef SV_COUNT_PATH
    const int cls = std::atoi(argv[2]);
    if (code == nullptr || cls < 0 || cls > 5) {
        std::fprintf(stderr, "instruction_count: no path %s or class %s\n", argv[1], argv[2]);
        return 2;
    }
    const size_t rows = 4096, cols = 16;
    const std::vector<unsigned char> data =
        data_classes::makeData(data_classes::benchClasses[cls], rows * cols);
    std::vector<unsigned char> out(2 * rows);
    size_t coded = 0;
    for (size_t c = 0; c < cols; c++)
        coded += code(data.data() + c * rows, rows, out.data());
    std::printf("%zu bytes in, %zu coded\n", rows * cols, coded);
    return 0;
}
