// SPDX-License-Identifier: MIT
// One version of the module's source for against_paths, compiled twice into it
// (SV_GLUE names the copy, A or B; SV_GLUE_SOURCE the file): each path of its
// list by name, and its choice of path for an array. Its entry point is renamed,
// so that two versions link side by side.
#include <cstddef>
#include <cstring>

#define SV_GLUE_CAT2(a, b) a##b
#define SV_GLUE_CAT(a, b) SV_GLUE_CAT2(a, b)
#define mexFunction SV_GLUE_CAT(SV_GLUE, MexFunction)
#include SV_GLUE_SOURCE
#undef mexFunction

// The path of that name in this version's list, or "default" for the one its
// call takes on an array of rows by cols; -1 where it has none.
int SV_GLUE_CAT(SV_GLUE, Path)(const char *name, size_t rows, size_t cols)
{
    if (std::strcmp(name, "default") == 0)
        return int(choosePath(rows, cols));
#define SV_GLUE_PATH(id, pathName, ...)                                                            \
    if (std::strcmp(name, pathName) == 0)                                                          \
        return int(SV_PATH_##id);
    SV_ENCODER_PATHS(SV_GLUE_PATH)
#undef SV_GLUE_PATH
    return -1;
}

size_t SV_GLUE_CAT(SV_GLUE, Encode)(int path, const unsigned char *col, size_t rows,
                                    unsigned char *out)
{
    return encodeColumn(EncoderPath(path), col, rows, out);
}
