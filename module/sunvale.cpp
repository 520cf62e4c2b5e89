// SPDX-License-Identifier: MIT
/*
 * sunvale - append the run-length code of every column of a uint8 array to a file.
 *
 * Usage, from the host:
 *
 *     sunvale(FILENAME, DATA)
 *
 *   FILENAME  character array naming the output file; it is opened for binary
 *             appending, so whatever the caller wrote there before stays in front.
 *   DATA      uint8 array of any shape, taken as M rows by N columns (N is the
 *             product of every dimension after the first).
 *
 * Each column is coded on its own, with one write call per column, in column order:
 *
 *     byte 0x00..0x3F          a lone byte of that value
 *     byte 0xC1..0xFF, then v  (byte & 0x3F) copies of v, 1 to 63 of them
 *
 * No unit crosses a column, and nothing marks a column's end: a reader must know M.
 * Every failure is raised in the host with a text; the call then never comes back.
 *
 * The module exports mexFunction and nothing else, keeps no state between calls,
 * and takes all of its scratch memory from the host's allocator.
 *
 * The file reads top-down: the gateway (mexFunction, checkArgsAndOpen and their
 * helpers), then the encoder (encodeColumn, the portable and sse2 paths, the choice
 * of path), then the SSSE3 and AVX2 paths.
 *
 * BUILDING: one source file, built by the host's own command (mkoctfile --mex
 * sunvale.cpp, C++14 or later) or by this repository's CMake. A builder may set:
 *
 *   SUNVALE_ENCODER_PORTABLE, _SSE2, _SSSE3, _AVX2
 *                            pin the choice of encoder path to that one (the
 *                            vector ones with no check of the CPU); every path
 *                            the compiler can build is compiled all the same
 *   SV_PREFETCH_DISTANCE     how far ahead the vector paths ask for bytes (512)
 *   SV_ASK_CPU_MIN_BYTES     the smallest array for which the call asks the CPU
 *                            for a wider path (16384)
 *   SV_PORTABLE_MIN_ROWS     the shortest column the portable path codes in
 *                            8-byte steps rather than byte by byte (48)
 *   SV_STREAM_BUFFER_MIN, _MAX, _SHARE
 *                            the stream's buffer: a SHARE-th of the array, from
 *                            MIN to MAX bytes (64 KiB, 1 MiB, 64)
 *   SV_ALIAS_PERIOD          the period of address aliasing that the stream
 *                            buffer's start is matched to (4096)
 */
#include "mex.h"

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Expanded by git's ident attribute; kept in the binary so `ident` can find it.
 * Expanded, the line outgrows the column limit: the formatter leaves it alone, so
 * that it reads the same in every checkout. */
// clang-format off
[[maybe_unused]]
#if defined(__GNUC__)
__attribute__((used)) /* after the standard attribute: clang takes no other order */
#endif
static const char sunvaleIdent[] = "$Id$";
// clang-format on

/*-************************************************************
 *  Tuning
 **************************************************************/
/* How far ahead of its reads a vector path asks for bytes, within the column. */
#ifndef SV_PREFETCH_DISTANCE
#define SV_PREFETCH_DISTANCE 512u
#endif
/* Arrays of fewer bytes take the x86 baseline path without asking the CPU for a
 * wider one: under a hypervisor the question leaves the guest and costs more than
 * a vector path saves on a small array. Set, on a Zen 3 (AMD EPYC, family 25 model
 * 1) under KVM, to twice the size at which AVX2 wins the question back on images
 * and random bytes. */
#ifndef SV_ASK_CPU_MIN_BYTES
#define SV_ASK_CPU_MIN_BYTES 16384u
#endif
/* Columns of fewer rows take the portable path byte by byte: its word steps
 * cost more than they save there, and the vector paths end every column with
 * it, on up to 46 bytes. */
#ifndef SV_PORTABLE_MIN_ROWS
#define SV_PORTABLE_MIN_ROWS 48u
#endif

/* The stream's buffer. stdio's default, one file system block, turns each column's
 * write into a system call of its own; a large buffer costs its zeroing and first
 * touch in every call. So the call gives the stream a SHARE-th of the array, at
 * least MIN (which the C library's allocator reuses from call to call) and at most
 * MAX, and never more than the array's largest code, 2*M*N bytes. */
#ifndef SV_STREAM_BUFFER_MAX
#define SV_STREAM_BUFFER_MAX ((size_t)1 << 20)
#endif
#ifndef SV_STREAM_BUFFER_MIN
#define SV_STREAM_BUFFER_MIN ((size_t)64 << 10)
#endif
#ifndef SV_STREAM_BUFFER_SHARE
#define SV_STREAM_BUFFER_SHARE 64u
#endif
/* Two addresses this far apart look alike to some CPUs' store-to-load checks
 * (see takeBuffers). */
#ifndef SV_ALIAS_PERIOD
#define SV_ALIAS_PERIOD ((size_t)4096)
#endif

/*-************************************************************
 *  Coded stream constants
 **************************************************************/
/* Bytes up to 0x3F may stand alone; anything above would look like a count byte
 * to a reader, so it always gets one, even when it occurs once. */
#define SV_BARE_MAX 0x3Fu
/* A count byte is 0xC0 | n. Its low six bits hold n, so a run is 63 bytes at most. */
#define SV_COUNT_FLAG 0xC0u
#define SV_RUN_MAX 63u

/*-************************************************************
 *  Fixed error texts
 **************************************************************/
#define SV_ERR_FEW_INPUTS "Too few input arguments"
#define SV_ERR_MANY_INPUTS "Too many input arguments"
#define SV_ERR_MANY_OUTPUTS "Too many output arguments"
#define SV_ERR_NAME_CLASS "FILENAME must be a string"
#define SV_ERR_DATA_CLASS "Class of data array must be uint8"
#define SV_ERR_NAME_TOO_LONG "FILENAME is too long"
#define SV_ERR_TOO_MANY_ROWS "Data array has too many rows"
#define SV_ERR_NAME_CONVERT "FILENAME could not be converted"
#define SV_ERR_NAME_NUL "FILENAME must not contain a null character"

/*-************************************************************
 *  Encoder paths
 **************************************************************/
/* Every way to code a column gives the same bytes. The paths this build has, in
 * the order the choice prefers them, each as (ID, "name", routine):
 *
 *   avx2      32 bytes a step with byte shuffles, on x86 CPUs with AVX2;
 *   ssse3     the same steps on 16 bytes, on x86 CPUs with SSSE3;
 *   sse2      16 bytes a compare, the x86-64 baseline: small arrays and CPUs
 *             without SSSE3;
 *   portable  plain C++ on 64-bit words, for any CPU.
 *
 * The vector paths need a compiler for x86 that takes per-function targets (GCC,
 * Clang); every other build has the portable path alone. This list makes the
 * enum, the declarations and encodeColumn's switch; suites and benches expand it
 * for the names. */
#if defined(__GNUC__) && defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define SV_X86 1
#define SV_X86_PATHS(X)                                                                            \
    X(AVX2, "avx2", encodeColumnAvx2)                                                              \
    X(SSSE3, "ssse3", encodeColumnSsse3)                                                           \
    X(SSE2, "sse2", encodeColumnSse2)
#else
#define SV_X86_PATHS(X)
#endif
#define SV_ENCODER_PATHS(X) SV_X86_PATHS(X) X(PORTABLE, "portable", encodeColumnPortable)

#define SV_PATH_ENUM(id, name, routine) SV_PATH_##id,
enum EncoderPath { SV_ENCODER_PATHS(SV_PATH_ENUM) };
#undef SV_PATH_ENUM

/* A forcing macro pins the choice to its path and nothing else. */
#if defined(SUNVALE_ENCODER_PORTABLE) + defined(SUNVALE_ENCODER_SSE2) +                            \
        defined(SUNVALE_ENCODER_SSSE3) + defined(SUNVALE_ENCODER_AVX2) >                           \
    1
#error "force at most one encoder path"
#endif
#if (defined(SUNVALE_ENCODER_SSE2) || defined(SUNVALE_ENCODER_SSSE3) ||                            \
     defined(SUNVALE_ENCODER_AVX2)) &&                                                             \
    !defined(SV_X86)
#error "the SSE2, SSSE3 and AVX2 encoder paths need an x86 compiler with SSE2 (GCC or Clang)"
#endif
#if defined(SUNVALE_ENCODER_PORTABLE)
#define SV_FORCED_PATH SV_PATH_PORTABLE
#elif defined(SUNVALE_ENCODER_SSE2)
#define SV_FORCED_PATH SV_PATH_SSE2
#elif defined(SUNVALE_ENCODER_SSSE3)
#define SV_FORCED_PATH SV_PATH_SSSE3
#elif defined(SUNVALE_ENCODER_AVX2)
#define SV_FORCED_PATH SV_PATH_AVX2
#endif

/*-************************************************************
 *  Declarations
 **************************************************************/
static void checkArgsAndOpen(int nlhs, int nrhs, const mxArray *prhs[], FILE **file,
                             const mxArray **data, unsigned char **buffer, char **streamBuffer);
static void raiseErrno(int err);
static size_t streamBufferSize(size_t rows, size_t cols);
static void takeBuffers(const mxArray *data, unsigned char **buffer, char **streamBuffer,
                        size_t *streamLen);
static void endCall(FILE *file, unsigned char *buffer, char *streamBuffer, int writeFailed,
                    int writeErr);
static enum EncoderPath choosePath(size_t rows, size_t cols);
static inline size_t encodeColumn(enum EncoderPath path, const unsigned char *column, size_t rows,
                                  unsigned char *out);
/* Each path codes `rows` bytes of one column into `out`, which holds at least
 * 2*rows bytes, and returns the number of bytes stored. */
#define SV_PATH_DECLARE(id, name, routine)                                                         \
    static size_t routine(const unsigned char *column, size_t rows, unsigned char *out);
SV_ENCODER_PATHS(SV_PATH_DECLARE)
#undef SV_PATH_DECLARE

/*-************************************************************
 *  Gateway
 **************************************************************/
void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    (void)plhs; /* no outputs, ever: the count was checked */
    FILE *file = NULL;
    const mxArray *data = NULL;
    unsigned char *buffer = NULL;
    char *streamBuffer = NULL;
    checkArgsAndOpen(nlhs, nrhs, prhs, &file, &data, &buffer, &streamBuffer);

    if (buffer != NULL) {
        const size_t cols = mxGetN(data);
        const size_t rows = mxGetM(data);
        const unsigned char *cursor = (const unsigned char *)mxGetData(data);
        const enum EncoderPath path = choosePath(rows, cols);
        for (size_t c = 0; c < cols; c++) {
            const size_t len = encodeColumn(path, cursor, rows, buffer);
            cursor += rows;
            /* One write per column, straight after it is coded; the stream decides
             * when its buffer goes to the file. */
            if (fwrite(buffer, 1, len, file) < len)
                endCall(file, buffer, streamBuffer, 1, errno);
        }
    }
    /* An empty array writes nothing, but its close can still fail. */
    endCall(file, buffer, streamBuffer, 0, 0);
}

/* Checks the call, copies the file name out and opens the file for appending, with
 * the stream's buffer set. Hands back the open file, the data array and, when the
 * data is not empty, the column buffer of 2*M bytes and the stream's buffer (both
 * NULL for an empty array, which writes nothing). */
static void checkArgsAndOpen(int nlhs, int nrhs, const mxArray *prhs[], FILE **file,
                             const mxArray **data, unsigned char **buffer, char **streamBuffer)
{
    if (nrhs < 2)
        mexErrMsgTxt(SV_ERR_FEW_INPUTS);
    if (nrhs > 2)
        mexErrMsgTxt(SV_ERR_MANY_INPUTS);
    if (nlhs > 0)
        mexErrMsgTxt(SV_ERR_MANY_OUTPUTS);
    if (!mxIsChar(prhs[0]))
        mexErrMsgTxt(SV_ERR_NAME_CLASS);
    if (!mxIsUint8(prhs[1]))
        mexErrMsgTxt(SV_ERR_DATA_CLASS);

    /* Twice the characters plus one, as hosts that convert to multibyte text need.
     * Refused, not wrapped: a wrapped size would copy a truncated name. */
    const size_t nameCols = mxGetN(prhs[0]);
    const size_t nameRows = mxGetM(prhs[0]);
    if (nameRows != 0 && nameCols > (SIZE_MAX - 1) / 2 / nameRows)
        mexErrMsgTxt(SV_ERR_NAME_TOO_LONG);
    const size_t nameChars = nameCols * nameRows;
    const size_t nameLen = 2 * nameChars + 1;
    if (!mxIsEmpty(prhs[1]) && mxGetM(prhs[1]) > SIZE_MAX / 2)
        mexErrMsgTxt(SV_ERR_TOO_MANY_ROWS);

    char *name = (char *)mxCalloc(nameLen, 1);
    if (mxGetString(prhs[0], name, (mwSize)nameLen) != 0) {
        mxFree(name);
        mexErrMsgTxt(SV_ERR_NAME_CONVERT);
    }
    /* A zero character would end the path early and open some other file. Any
     * other character gives at least one byte, none of them zero, so a text shorter
     * than the name's characters holds one. So does a text that goes on past a zero
     * within the zero-filled block: multibyte text can be longer than the name. */
    const size_t textLen = strlen(name);
    int hasNul = textLen < nameChars;
    for (size_t k = textLen + 1; k < nameLen; k++)
        hasNul |= name[k] != 0;
    if (hasNul) {
        mxFree(name);
        mexErrMsgTxt(SV_ERR_NAME_NUL);
    }

    unsigned char *column = NULL;
    char *stream = NULL;
    size_t streamLen = 0;
    takeBuffers(prhs[1], &column, &stream, &streamLen);

    *file = fopen(name, "ab");
    if (*file == NULL) {
        const int err = errno;
        mxFree(stream);
        mxFree(column);
        mxFree(name);
        raiseErrno(err);
    }
    mxFree(name);
    /* Before any write, as setvbuf requires. Refused, the stream keeps its own
     * buffer, which works the same, only slower. */
    if (stream != NULL) {
        /* The stream copies each column's code from the column buffer into its own.
         * Some CPUs (AMD Zen 3) copy far slower when the copy lands 1 to 31 bytes
         * past its source modulo the aliasing period, and codes of whole periods
         * (bare bytes, the worst case) would land so on every column: a buffer that
         * starts at the column buffer's offset in the period keeps them in step. */
        size_t skip = 0;
        if (streamLen >= 2 * SV_ALIAS_PERIOD)
            skip = ((uintptr_t)column - (uintptr_t)stream) % SV_ALIAS_PERIOD;
        (void)setvbuf(*file, stream + skip, _IOFBF, streamLen - skip);
    }
    *data = prhs[1];
    *buffer = column;
    *streamBuffer = stream;
}

/* Takes the zero-filled column buffer of 2*M bytes and the stream's buffer, for a
 * data array that is not empty (an empty one leaves both NULL). Taken before the
 * open, because a failed allocation ends the call inside mxCalloc: taken after
 * it, the file would stay open in the host for good. M is at most SIZE_MAX / 2. */
static void takeBuffers(const mxArray *data, unsigned char **buffer, char **streamBuffer,
                        size_t *streamLen)
{
    if (mxIsEmpty(data))
        return;
    const size_t rows = mxGetM(data);
    *buffer = (unsigned char *)mxCalloc(2 * rows, 1);
    *streamLen = streamBufferSize(rows, mxGetN(data));
    *streamBuffer = (char *)mxCalloc(*streamLen, 1);
}

/* The stream buffer for an array of rows x cols bytes, neither zero. */
static size_t streamBufferSize(size_t rows, size_t cols)
{
    size_t len = SV_STREAM_BUFFER_MAX;
    if (cols <= SV_STREAM_BUFFER_MAX * SV_STREAM_BUFFER_SHARE / rows)
        len = rows * cols / SV_STREAM_BUFFER_SHARE;
    if (len < SV_STREAM_BUFFER_MIN)
        len = SV_STREAM_BUFFER_MIN;
    if (cols <= len / (2 * rows))
        len = 2 * rows * cols;
    return len;
}

/* Ends the call: closes the file, then frees the stream's buffer, which the close
 * still writes from, and the column buffer. Raises the failed write's error number
 * when a write failed (taken before the close, which may set errno to another),
 * else the close's own when the close failed: buffered bytes reach the file only
 * there, so a full disk shows at the close. */
static void endCall(FILE *file, unsigned char *buffer, char *streamBuffer, int writeFailed,
                    int writeErr)
{
    const int closed = fclose(file);
    const int closeErr = errno;
    mxFree(streamBuffer);
    mxFree(buffer);
    if (writeFailed)
        raiseErrno(writeErr);
    if (closed != 0)
        raiseErrno(closeErr);
}

/* Raises the standard library's text for `err`. An error number of 0 would read
 * "Success", which must never be what a failure says. */
static void raiseErrno(int err)
{
    mexErrMsgTxt(strerror(err != 0 ? err : EIO));
}

/*-************************************************************
 *  Column encoder
 **************************************************************/
/* Codes one column with the call's path. Runs are taken greedily from the start.
 * The worst case, every byte above 0x3F with no two neighbours equal, fills all
 * 2*rows bytes, which is why the caller's buffer never needs an overflow check. */
static inline size_t encodeColumn(enum EncoderPath path, const unsigned char *column, size_t rows,
                                  unsigned char *out)
{
#define SV_PATH_CASE(id, name, routine)                                                            \
    case SV_PATH_##id:                                                                             \
        return routine(column, rows, out);
    switch (path) {
        SV_ENCODER_PATHS(SV_PATH_CASE)
    }
#undef SV_PATH_CASE
    return encodeColumnPortable(column, rows, out);
}

/* The portable path works on 8 bytes at a time, as one 64-bit word, with the
 * byte order that the compiler names; a compiler that names none is asked by a
 * probe that it folds to a constant (MSVC, little-endian on every target). */
#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && defined(__ORDER_LITTLE_ENDIAN__)
#define SV_BIG_ENDIAN (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
#elif defined(_MSC_VER) || defined(__LITTLE_ENDIAN__)
#define SV_BIG_ENDIAN 0
#elif defined(__BIG_ENDIAN__)
#define SV_BIG_ENDIAN 1
#else
#define SV_BIG_ENDIAN bigEndianProbe()
static inline int bigEndianProbe(void)
{
    const uint32_t one = 1;
    unsigned char first;
    memcpy(&first, &one, 1);
    return first == 0;
}
#endif

#define SV_LANES ((uint64_t)0x0101010101010101u)
#define SV_TOP_BITS ((uint64_t)0x8080808080808080u)

static inline uint64_t byteSwap(uint64_t w)
{
#if defined(__GNUC__)
    return __builtin_bswap64(w);
#else
    w = (w >> 32) | (w << 32);
    w = ((w & (uint64_t)0xFFFF0000FFFF0000u) >> 16) | ((w & (uint64_t)0x0000FFFF0000FFFFu) << 16);
    return ((w & (uint64_t)0xFF00FF00FF00FF00u) >> 8) | ((w & (uint64_t)0x00FF00FF00FF00FFu) << 8);
#endif
}

/* 8 bytes as a word whose lowest byte is the first, on either byte order: the
 * arithmetic below then reads "byte j" as bits 8j to 8j + 7. */
static inline uint64_t loadLanes(const unsigned char *bytes)
{
    uint64_t w;
    memcpy(&w, bytes, 8);
    return SV_BIG_ENDIAN ? byteSwap(w) : w;
}

/* The bytes of a word, byte j at [j]. */
static inline void storeLanes(unsigned char *bytes, uint64_t w)
{
    w = SV_BIG_ENDIAN ? byteSwap(w) : w;
    memcpy(bytes, &w, 8);
}

/* The top bit of each byte of the word that is zero; the rest clear. Exact: no
 * carry crosses a byte, so a zero byte never marks its neighbour. */
static inline uint64_t zeroBytes(uint64_t w)
{
    const uint64_t low7 = ~SV_TOP_BITS;
    return ~(((w & low7) + low7) | w) & SV_TOP_BITS;
}

/* The lowest byte whose top bit is set in `marks` (only top bits set), or 8 when
 * none is. */
static inline size_t firstMarked(uint64_t marks)
{
#if defined(__GNUC__)
    /* Byte j's mark moved to bit 8j, and bit 63 for none: (8j + 1) / 8 is j and
     * (63 + 1) / 8 is 8, with no branch. */
    return ((size_t)__builtin_ctzll((marks >> 7) | ((uint64_t)1 << 63)) + 1) >> 3;
#else
    if (marks == 0)
        return 8;
    /* The lowest mark alone, as 1 in byte j, times 7 - m in each byte m, puts j
     * in the top byte. */
    const uint64_t lowest = marks & (0 - marks);
    return (size_t)(((lowest >> 7) * (uint64_t)0x0001020304050607u) >> 56);
#endif
}

/* How many bytes of `marks` (1 or 0 in each byte, some 1) come after its last 1. */
static inline size_t bytesAfterLast(uint64_t marks)
{
#if defined(__GNUC__)
    return (size_t)__builtin_clzll(marks) >> 3;
#else
    marks |= marks >> 8;
    marks |= marks >> 16;
    marks |= marks >> 32; /* 1 in every byte up to the last */
    return 8 - (size_t)((marks * SV_LANES) >> 56);
#endif
}

/* 1 in each byte of w that is above 0x3F (bit 7 or 6 set), else 0. */
static inline uint64_t highLanes(uint64_t w)
{
    return ((w | (w << 1)) & SV_TOP_BITS) >> 7;
}

/* The 4 low bytes of x, each moved to the low byte of a 16-bit quarter:
 * byte j to byte 2j. */
static inline uint64_t spreadBytes(uint64_t x)
{
    x &= 0xFFFFFFFFu;
    x = (x | (x << 16)) & (uint64_t)0x0000FFFF0000FFFFu;
    return (x | (x << 8)) & (uint64_t)0x00FF00FF00FF00FFu;
}

/* For each byte j of 8, the pair (first byte j, second byte j) stored at
 * out + byte j of `at`, in order, one 2-byte store each: no store waits on the
 * one before, and no branch depends on the bytes. */
static inline void storePairs(unsigned char *out, uint64_t at, uint64_t first, uint64_t second)
{
    const uint64_t lead = SV_BIG_ENDIAN ? second : first; /* the low byte of each pair */
    const uint64_t tail = SV_BIG_ENDIAN ? first : second;
    const uint64_t pairs[2] = {spreadBytes(lead) | spreadBytes(tail) << 8,
                               spreadBytes(lead >> 32) | spreadBytes(tail >> 32) << 8};
    for (size_t j = 0; j < 8; j++) {
        const uint16_t pair = (uint16_t)(pairs[j >> 2] >> (16 * (j & 3)));
        memcpy(out + ((at >> (8 * j)) & 0xFFu), &pair, 2);
    }
}

/* The 8 bytes of w, with `high` their highLanes, coded at out as if all were
 * lone: each byte above 0x3F after a count byte, each at its place from the
 * count of such bytes before it. A bare byte's pair holds it and a byte that
 * the next pair overwrites. Stores reach at most 16 bytes from out. */
static inline void codeLoneLanes(uint64_t w, uint64_t high, unsigned char *out)
{
    const uint64_t at = high * SV_LANES - high + (uint64_t)0x0706050403020100u;
    const uint64_t first = w ^ ((w ^ (SV_COUNT_FLAG | 1u) * SV_LANES) & (high * 0xFFu));
    storePairs(out, at, first, w);
}

/* How many code bytes 8 lone bytes take, `high` their highLanes. */
static inline size_t loneCodeLength(uint64_t high)
{
    return 8 + (size_t)((high * SV_LANES) >> 56);
}

/* The length of the run of equal bytes at `run`, of which the first `known` (2
 * or more) are known equal, with `left` bytes up to the column's end: at most
 * 63, read 8 bytes a compare while 8 are left, and never past the column. */
static inline size_t measureRun(const unsigned char *run, size_t known, size_t left)
{
    const uint64_t vv = SV_LANES * run[0];
    size_t n = known;
    /* n steps by 8 alone, so that the next load never waits on this one. */
    while (n < SV_RUN_MAX && left - n >= 8) {
        const size_t same = firstMarked(~zeroBytes(loadLanes(run + n) ^ vv) & SV_TOP_BITS);
        if (same != 8)
            return n + same < SV_RUN_MAX ? n + same : SV_RUN_MAX;
        n += 8;
    }
    while (n < SV_RUN_MAX && n < left && run[n] == run[0])
        n++;
    return n < SV_RUN_MAX ? n : SV_RUN_MAX;
}

/* Every unit that ends within the 8 bytes of w, coded at out at once, with no
 * branch per unit: the byte that ends a unit stands for it. `equal` has 1 in
 * each byte equal to the next one, `high` is their highLanes, and the first unit
 * began `carried` bytes before the word (at most 55, so that no unit passes 63).
 * Returns the bytes coded; stores reach at most 16 bytes from out.
 *
 * A unit's length is its end's distance from the latest start at or before it:
 * the starts hold 57 + j in byte j, the first unit's 57 - carried in byte 0, and
 * each is spread up through the bytes above it that start nothing. */
static inline size_t codeWordUnits(uint64_t w, uint64_t equal, uint64_t high, size_t carried,
                                   unsigned char *out)
{
    const uint64_t laneIndex = (uint64_t)0x0706050403020100u;
    const uint64_t ends = SV_LANES & ~equal;
    const uint64_t starts = (ends << 8) | 1u;
    uint64_t start = ((laneIndex + 57 * SV_LANES) & (starts * 0xFFu)) - carried;
    uint64_t none = (starts ^ SV_LANES) * 0xFFu; /* bytes that hold no start yet */
    start |= (start << 8) & none;
    none &= none << 8;
    start |= (start << 16) & none;
    none &= none << 16;
    start |= (start << 32) & none;
    const uint64_t length = laneIndex + 58 * SV_LANES - start;
    const uint64_t counted = (((length + 0x7Eu * SV_LANES) & SV_TOP_BITS) >> 7) | high;
    const uint64_t size = ends + (ends & counted);
    const uint64_t upto = size * SV_LANES;
    const uint64_t at = upto - size; /* where each byte's code starts */
    /* Each byte's code as a pair, count byte first, or the byte and one more
     * when it is bare and alone; the pairs of bytes that end nothing are
     * overwritten by those after them. */
    const uint64_t count = length | SV_COUNT_FLAG * SV_LANES;
    const uint64_t first = w ^ ((w ^ count) & (counted * 0xFFu));
    storePairs(out, at, first, w);
    return (size_t)(upto >> 56);
}

/* The plain loop, byte by byte: for the last few bytes of a column, and for
 * columns so short that the word steps cost more than they save. */
static inline size_t codeBytes(const unsigned char *column, size_t rows, unsigned char *out)
{
    size_t len = 0;
    size_t i = 0;
    while (i < rows) {
        const unsigned char v = column[i];
        size_t n = 1;
        i++;
        /* The end test comes first, so no byte past the column is ever read. */
        while (i != rows && n != SV_RUN_MAX && column[i] == v) {
            n++;
            i++;
        }
        if (n > 1 || v > SV_BARE_MAX)
            out[len++] = (unsigned char)(SV_COUNT_FLAG | n);
        out[len++] = v;
    }
    return len;
}

/* The portable path's steps: 8 bytes a step, always, so that no load waits on
 * the code of the bytes before it. Each step compares the 8 bytes from i with
 * the 8 from i + 1 and codes every unit that ends there at once (codeWordUnits); the
 * unit that goes on past them is carried, as its length so far. Steps that runs
 * of them predict take a branch of their own: 8 lone bytes (one store when all
 * are bare, two when all are counted), one unit's end alone (images), 8 bytes
 * deep in a run. A run that may pass 63 in the step is measured on from where
 * it is, and the steps go on after it. The column's last bytes, fewer than 9,
 * go byte by byte from the carried unit's start. */
static size_t codeWords(const unsigned char *column, size_t rows, unsigned char *out)
{
    size_t len = 0;
    size_t i = 0;
    size_t carried = 0; /* column[i - carried .. i) are a unit not coded yet */
    while (rows - i >= 9) {
        const uint64_t w = loadLanes(column + i);
        const uint64_t equal = zeroBytes(w ^ loadLanes(column + i + 1)) >> 7;
        const uint64_t high = highLanes(w);
        if ((equal | carried) == 0) {
            if (high == 0) {
                memcpy(out + len, column + i, 8);
            } else if (high == SV_LANES) {
                /* All above 0x3F: the pairs in two stores. */
                const uint64_t c = (SV_COUNT_FLAG | 1u) * (uint64_t)0x0001000100010001u;
                storeLanes(out + len, c | spreadBytes(w) << 8);
                storeLanes(out + len + 8, c | spreadBytes(w >> 32) << 8);
            } else {
                codeLoneLanes(w, high, out + len);
            }
            len += loneCodeLength(high);
        } else if (carried > SV_RUN_MAX - 8) {
            const size_t from = i - carried;
            const size_t n = measureRun(column + from, carried, rows - from);
            out[len] = (unsigned char)(SV_COUNT_FLAG | n);
            out[len + 1] = column[from];
            len += 2;
            i = from + n;
            carried = 0;
            continue;
        } else if (equal == SV_LANES && carried >= 8) {
            carried += 8; /* deep in a long run */
            i += 8;
            continue;
        } else if (((SV_LANES & ~equal) & ((SV_LANES & ~equal) - 1)) == 0 && equal != SV_LANES) {
            /* One unit ends here, as most often in images: it alone, plainly. */
            const size_t last = 7 - bytesAfterLast(SV_LANES & ~equal);
            const size_t n = carried + last + 1;
            const unsigned v = column[i + last];
            const size_t counted = n > 1 || v > SV_BARE_MAX;
            out[len] = (unsigned char)(SV_COUNT_FLAG | n);
            out[len + counted] = (unsigned char)v;
            len += 1 + counted;
        } else {
            len += codeWordUnits(w, equal, high, carried, out + len);
        }
        /* Some byte ends a unit, or the unit goes on through all 8. */
        carried = equal != SV_LANES ? bytesAfterLast(SV_LANES & ~equal) : carried + 8;
        i += 8;
    }
    i -= carried;
    return len + codeBytes(column + i, rows - i, out + len);
}

/* Whether the units of the column's first bytes (up to 64) are mostly 4 to 21
 * bytes long, as in images: there the byte loop's one misprediction per unit
 * costs less than the word steps' fixed work. Shorter units (noise, photos) and
 * longer runs take the word steps. */
static inline int unitsRunMidLength(const unsigned char *column, size_t rows)
{
    uint64_t ends = 0;
    for (size_t i = 0; i + 9 <= rows && i < 64; i += 8)
        ends += SV_LANES & ~(zeroBytes(loadLanes(column + i) ^ loadLanes(column + i + 1)) >> 7);
    const size_t count = (size_t)((ends * SV_LANES) >> 56);
    return count >= 3 && count <= 16;
}

/* Inline, so that the vector paths' last bytes cost no call. */
static inline size_t encodeColumnPortable(const unsigned char *column, size_t rows,
                                          unsigned char *out)
{
    if (rows < SV_PORTABLE_MIN_ROWS || unitsRunMidLength(column, rows))
        return codeBytes(column, rows, out);
    return codeWords(column, rows, out);
}

#if defined(SV_X86)
#include <emmintrin.h>

/* The first k bytes of `bytes`, all lone, two bytes stored per byte: count byte
 * and value when it is above 0x3F, else the value and one byte that the next
 * store overwrites. x86 is little-endian: the first byte is the low one. */
static inline size_t codeLoneBytesSse2(const unsigned char *bytes, unsigned k, unsigned char *out)
{
    size_t len = 0;
    for (unsigned j = 0; j < k; j++) {
        const unsigned v = bytes[j];
        const unsigned high = v > SV_BARE_MAX;
        const uint16_t pair = (uint16_t)(high ? (v << 8) | SV_COUNT_FLAG | 1 : v);
        memcpy(out + len, &pair, 2);
        len += 1 + high;
    }
    return len;
}

/* measureRun with 16 bytes a compare, for long runs. */
static inline size_t measureRunSse2(const unsigned char *run, size_t known, size_t left)
{
    const __m128i vv = _mm_set1_epi8((char)run[0]);
    size_t n = known;
    while (n < SV_RUN_MAX && left - n >= 16) {
        const __m128i y = _mm_loadu_si128((const __m128i *)(run + n));
        const unsigned differ = ~(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(y, vv)) & 0xFFFFu;
        if (differ != 0) {
            n += (size_t)__builtin_ctz(differ);
            return n < SV_RUN_MAX ? n : SV_RUN_MAX;
        }
        n += 16;
    }
    return measureRun(run, n < SV_RUN_MAX ? n : SV_RUN_MAX, left);
}

/* The sse2 path: 16 bytes against the 16 after them in one compare. A chunk with
 * no equal neighbours is 16 lone bytes, one or two stores when all are bare or
 * all counted; otherwise the lone bytes before the first equal pair and the run
 * there are coded, and the next chunk starts after the run. The last bytes,
 * fewer than 16, go through the portable path. It needs no check of the CPU on x86-64,
 * and beats the portable path on images, runs and uniform chunks, which is why
 * small arrays take it. */
static size_t encodeColumnSse2(const unsigned char *column, size_t rows, unsigned char *out)
{
    size_t len = 0;
    size_t i = 0;
    while (rows - i >= 16) {
        /* Within the column only: on arrays far larger than the caches the
         * hardware's own prefetch falls behind. */
        _mm_prefetch(
            (const char *)(column +
                           (rows - i > SV_PREFETCH_DISTANCE ? i + SV_PREFETCH_DISTANCE : rows - 1)),
            _MM_HINT_T0);
        const __m128i x = _mm_loadu_si128((const __m128i *)(column + i));
        /* Byte 16 is read only when the column has it: the column's end ends
         * any run of its last 16 bytes. */
        unsigned equal;
        if (rows - i > 16)
            equal = (unsigned)_mm_movemask_epi8(
                _mm_cmpeq_epi8(x, _mm_loadu_si128((const __m128i *)(column + i + 1))));
        else
            equal = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_srli_si128(x, 1))) & 0x7FFFu;
        const unsigned high = (unsigned)_mm_movemask_epi8(_mm_or_si128(x, _mm_add_epi8(x, x)));
        if (equal == 0) {
            if (high == 0) {
                _mm_storeu_si128((__m128i *)(out + len), x);
                len += 16;
            } else if (high == 0xFFFFu) {
                const __m128i count = _mm_set1_epi8((char)(SV_COUNT_FLAG | 1));
                _mm_storeu_si128((__m128i *)(out + len), _mm_unpacklo_epi8(count, x));
                _mm_storeu_si128((__m128i *)(out + len + 16), _mm_unpackhi_epi8(count, x));
                len += 32;
            } else {
                len += codeLoneBytesSse2(column + i, 16, out + len);
            }
            i += 16;
            continue;
        }
        const unsigned k = (unsigned)__builtin_ctz(equal);
        len += codeLoneBytesSse2(column + i, k, out + len);
        /* Equal pairs from k on, without a break: the run has one byte more, and
         * goes on past the chunk when they reach its end. */
        const unsigned pairs = (unsigned)__builtin_ctz(~(equal >> k));
        size_t n = pairs + 1;
        if (k + pairs == 16)
            n = measureRunSse2(column + i + k, n, rows - i - k);
        out[len] = (unsigned char)(SV_COUNT_FLAG | n);
        out[len + 1] = column[i + k];
        len += 2;
        i += k + n;
    }
    return len + encodeColumnPortable(column + i, rows - i, out + len);
}
#endif /* SV_X86 */

/*-************************************************************
 *  Choice of path
 **************************************************************/
#if defined(SV_X86)
#include <cpuid.h>

/* The low half of XCR0: which register state the system saves on a switch. */
static unsigned savedRegisterState(void)
{
    unsigned low, high;
    __asm__ __volatile__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    (void)high;
    return low;
}
#endif

/* The first path of the list that this CPU runs and the system supports; it runs
 * every later one too. For AVX2, the CPU has it and POPCNT, and the system saves
 * the XMM and YMM registers (XCR0 bits 1 and 2). Asked with cpuid itself, not
 * __builtin_cpu_supports, which reads a table that a constructor fills when the
 * module loads. */
static enum EncoderPath widestPath(void)
{
#if defined(SV_X86)
    unsigned a, b, c, d;
    const unsigned maxLeaf = __get_cpuid_max(0, NULL);
    if (maxLeaf < 1)
        return SV_PATH_SSE2;
    __cpuid(1, a, b, c, d);
    if ((c & bit_SSSE3) == 0)
        return SV_PATH_SSE2;
    if (maxLeaf >= 7 && (c & bit_OSXSAVE) != 0 && (c & bit_AVX) != 0 && (c & bit_POPCNT) != 0 &&
        (savedRegisterState() & 6u) == 6u) {
        __cpuid_count(7, 0, a, b, c, d);
        if ((b & bit_AVX2) != 0)
            return SV_PATH_AVX2;
    }
    return SV_PATH_SSSE3;
#else
    return SV_PATH_PORTABLE;
#endif
}

/* The one choice of path for a call on an array of rows * cols bytes, made once
 * per call and kept for no other: the forced path, or the widest path the
 * machine has, asked only for arrays of SV_ASK_CPU_MIN_BYTES or more; smaller
 * ones take the baseline, on x86 the sse2 path. */
static enum EncoderPath choosePath(size_t rows, size_t cols)
{
#if defined(SV_FORCED_PATH)
    (void)rows;
    (void)cols;
    (void)widestPath; /* asked by the suites, which hold the choice to it */
    return SV_FORCED_PATH;
#else
    const size_t bytes = cols != 0 && rows > SIZE_MAX / cols ? SIZE_MAX : rows * cols;
#if defined(SV_X86)
    return bytes < SV_ASK_CPU_MIN_BYTES ? SV_PATH_SSE2 : widestPath();
#else
    return bytes < SV_ASK_CPU_MIN_BYTES ? SV_PATH_PORTABLE : widestPath();
#endif
#endif
}

/*-************************************************************
 *  Vector paths: SSSE3 and AVX2
 **************************************************************/
/* encodeColumnSsse3 and encodeColumnAvx2 code a column as encodeColumnPortable
 * does, byte for byte. Each routine carries its target, so the rest of the module
 * is built for the baseline and the choice runs on any x86 CPU. */
#if defined(SV_X86)
#include <immintrin.h>

/* The vector paths look at 16 (avx2: 32) bytes at a time, from i with i + 16 <= rows,
 * and find in one compare which neighbours are equal. A chunk with none is 16 lone
 * bytes. Otherwise the shuffle paths code every unit that ends in the chunk and
 * carry the rest. The last bytes of a column, fewer than 16, go through the
 * portable path from the start of a unit, where that path would be too.
 *
 * Stores are 16 or 32 bytes wide and may run past the code into the buffer's free
 * part, to be overwritten later; they never pass its end. Code never outgrows twice
 * the bytes it stands for, so the code of the bytes before i ends at or before
 * out + 2i, and the stores for a chunk of w bytes end at or before out + 2(i + w),
 * which is within the 2*rows bytes when i + w <= rows. */

/* Lane j all ones when chunk byte j equals byte j + 1, j = 0..15. Byte 16 is read
 * only when the column has it; for the column's last 16 bytes, lane 15 stays
 * clear, as the end of the column ends any run. */
static inline __m128i equalNeighbours(const unsigned char *column, size_t rows, size_t i, __m128i x)
{
    if (rows - i > 16)
        return _mm_cmpeq_epi8(x, _mm_loadu_si128((const __m128i *)(column + i + 1)));
    const __m128i first15 = _mm_srli_si128(_mm_set1_epi8(-1), 1);
    return _mm_and_si128(_mm_cmpeq_epi8(x, _mm_srli_si128(x, 1)), first15);
}

/* Asks for the bytes SV_PREFETCH_DISTANCE ahead, or the column's last byte near
 * its end, so that the prefetch never reaches past the column either: on arrays
 * far larger than the caches the hardware's own prefetch falls behind. */
static inline void prefetchAhead(const unsigned char *column, size_t rows, size_t i)
{
    const size_t ahead = rows - i > SV_PREFETCH_DISTANCE ? i + SV_PREFETCH_DISTANCE : rows - 1;
    _mm_prefetch((const char *)(column + ahead), _MM_HINT_T0);
}

/* Bit j set when chunk byte j is above 0x3F and so needs a count byte even alone:
 * one of its top two bits is set, and x | x + x has that in its top bit. */
static inline unsigned highBytes(__m128i x)
{
    return (unsigned)_mm_movemask_epi8(_mm_or_si128(x, _mm_add_epi8(x, x)));
}

/* 16 lone bytes, every one bare or every one counted: one or two plain stores.
 * Returns 0 when the chunk is mixed and needs the byte-by-byte treatment. */
static inline size_t codeUniformChunk(__m128i x, unsigned high, unsigned char *out)
{
    if (high == 0) {
        _mm_storeu_si128((__m128i *)out, x);
        return 16;
    }
    if (high == 0xFFFFu) {
        const __m128i count = _mm_set1_epi8((char)(SV_COUNT_FLAG | 1));
        _mm_storeu_si128((__m128i *)out, _mm_unpacklo_epi8(count, x));
        _mm_storeu_si128((__m128i *)(out + 16), _mm_unpackhi_epi8(count, x));
        return 32;
    }
    return 0;
}

/* Codes the run that starts at column[p], of which the first `known` bytes are
 * already seen to be equal, and returns its length: at most 63, and never
 * reading past the column. */
static inline size_t runLength(const unsigned char *column, size_t rows, size_t p, size_t known)
{
    const unsigned char v = column[p];
    const __m128i vv = _mm_set1_epi8((char)v);
    size_t n = known;
    while (n < SV_RUN_MAX && rows - (p + n) >= 16) {
        const __m128i y = _mm_loadu_si128((const __m128i *)(column + p + n));
        const unsigned differ = ~(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(y, vv)) & 0xFFFFu;
        if (differ != 0) {
            n += (size_t)__builtin_ctz(differ);
            break;
        }
        n += 16;
    }
    while (n < SV_RUN_MAX && p + n < rows && column[p + n] == v)
        n++;
    return n < SV_RUN_MAX ? n : SV_RUN_MAX;
}

/* For each set of bytes above 0x3F among 8 lone bytes (bit j for byte j), the
 * shuffle that spreads them to their code, taking byte j from lane j and the count
 * byte 0xC1 from lane 8; and how many of the 8 are above 0x3F. For each set of 8
 * lanes to keep, the shuffles that pack those bytes, or those 2-byte words, to
 * the front (the set's size is `high` again). Worked out by the compiler:
 * constant data, nothing runs when the module loads. */
struct ExpandTable {
    alignas(16) unsigned char shuffle[256][16];
    unsigned char high[256];
    alignas(16) unsigned char pack[256][16];
    alignas(16) unsigned char packWords[256][16];
};

static constexpr ExpandTable makeExpandTable()
{
    ExpandTable t{};
    for (unsigned m = 0; m < 256; m++) {
        unsigned at = 0;
        for (unsigned j = 0; j < 8; j++) {
            if (m & (1u << j)) {
                t.shuffle[m][at++] = 8;
                t.high[m]++;
            }
            t.shuffle[m][at++] = (unsigned char)j;
        }
        while (at < 16)
            t.shuffle[m][at++] = 0x80; /* unused lanes: zero */
        at = 0;
        for (unsigned j = 0; j < 8; j++)
            if (m & (1u << j))
                t.pack[m][at++] = (unsigned char)j;
        while (at < 16)
            t.pack[m][at++] = 0x80;
        at = 0;
        for (unsigned j = 0; j < 8; j++)
            if (m & (1u << j)) {
                t.packWords[m][at++] = (unsigned char)(2 * j);
                t.packWords[m][at++] = (unsigned char)(2 * j + 1);
            }
        while (at < 16)
            t.packWords[m][at++] = 0x80;
    }
    return t;
}

static constexpr ExpandTable expandTable = makeExpandTable();

/* 16 lone bytes of chunk x, with `high` marking those above 0x3F: 8 at a time,
 * one shuffle and one store each. */
__attribute__((target("ssse3"))) static inline size_t
codeLoneBytesShuffled(__m128i x, unsigned high, unsigned char *out)
{
    const __m128i count = _mm_set1_epi8((char)(SV_COUNT_FLAG | 1));
    const unsigned lowHalf = high & 0xFFu, highHalf = high >> 8;
    _mm_storeu_si128((__m128i *)out,
                     _mm_shuffle_epi8(_mm_unpacklo_epi64(x, count),
                                      *(const __m128i *)expandTable.shuffle[lowHalf]));
    const size_t len = 8 + expandTable.high[lowHalf];
    _mm_storeu_si128((__m128i *)(out + len),
                     _mm_shuffle_epi8(_mm_unpackhi_epi64(x, count),
                                      *(const __m128i *)expandTable.shuffle[highHalf]));
    return len + 8 + expandTable.high[highHalf];
}

/* Keeps the bytes of `pairs` whose bits are set in `keep`, in order, at out and
 * returns how many: 8 at a time, one shuffle and one 8-byte store each. */
__attribute__((target("ssse3"))) static inline size_t packPairs(__m128i pairs, unsigned keep,
                                                                unsigned char *out)
{
    const unsigned low = keep & 0xFFu, high = keep >> 8;
    _mm_storel_epi64((__m128i *)out,
                     _mm_shuffle_epi8(pairs, *(const __m128i *)expandTable.pack[low]));
    const size_t len = expandTable.high[low];
    _mm_storel_epi64((__m128i *)(out + len),
                     _mm_shuffle_epi8(_mm_unpackhi_epi64(pairs, pairs),
                                      *(const __m128i *)expandTable.pack[high]));
    return len + expandTable.high[high];
}

/* Whether column[0..63) are all equal, given that x, the first 16, are. */
__attribute__((target("ssse3"))) static inline int fullRun(const unsigned char *column, __m128i x)
{
    const __m128i v = _mm_shuffle_epi8(x, _mm_setzero_si128());
    const __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(column + 16)), v);
    const __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(column + 32)), v);
    const __m128i c = _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(column + 47)), v);
    return _mm_movemask_epi8(_mm_and_si128(_mm_and_si128(a, b), c)) == 0xFFFF;
}

/* Every unit that ends within the chunk x at once, runs and lone bytes alike, with
 * no branch per unit. A byte that ends a unit stands for it: its count byte is
 * 0xC0 | n, n counted from the unit's start, which is the latest start at or
 * before it; the count byte is kept unless n is 1 and the byte bare. The first
 * unit began `carried` bytes before the chunk (0: at its start, at most 31). A
 * unit past the last end is left for the next chunk; *carried becomes its length
 * so far. `equal` must have some bit clear (some unit ends). Returns the bytes
 * coded.
 *
 * Starts are found as the greatest of the start lanes at or before each lane,
 * numbered from 32 so that the first unit's start can sit at 32 - carried, below
 * every other start and above the zero of lanes that start nothing. The count
 * byte is then a constant less the start: 0xC0 + 33 + lane - start. Folding the
 * carried bytes into the start, rather than adding them afterwards to the lanes
 * with no start of their own, saves instructions on the chain from one chunk to
 * the next. */
__attribute__((target("ssse3"))) static inline size_t
codeUnits(__m128i x, __m128i same, unsigned equal, unsigned *carried, unsigned char *out)
{
    const __m128i lane32 =
        _mm_setr_epi8(32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47);
    const __m128i countBase = _mm_add_epi8(lane32, _mm_set1_epi8((char)(SV_COUNT_FLAG + 1)));
    /* A unit starts at lane 0 and wherever a byte differs from the one before. */
    __m128i start = _mm_sub_epi8(_mm_andnot_si128(_mm_slli_si128(same, 1), lane32),
                                 _mm_cvtsi32_si128((int)*carried));
    start = _mm_max_epu8(start, _mm_slli_si128(start, 1));
    start = _mm_max_epu8(start, _mm_slli_si128(start, 2));
    start = _mm_max_epu8(start, _mm_slli_si128(start, 4));
    start = _mm_max_epu8(start, _mm_slli_si128(start, 8));
    const __m128i count = _mm_sub_epi8(countBase, start);
    /* n is 1 and the byte bare exactly when the count byte XOR the byte's top two
     * bits is 0xC1: a count byte has both top bits set, so either top bit of the
     * byte spoils the match. */
    const __m128i lone =
        _mm_cmpeq_epi8(_mm_xor_si128(count, _mm_and_si128(x, _mm_set1_epi8((char)SV_COUNT_FLAG))),
                       _mm_set1_epi8((char)(SV_COUNT_FLAG | 1)));
    const unsigned endBits = ~equal & 0xFFFFu;
    const unsigned lastEnd = 31u - (unsigned)__builtin_clz(endBits);
    *carried = 15 - lastEnd;
    if (((unsigned)_mm_movemask_epi8(lone) & endBits) == 0) {
        /* Every unit is a count and a value, as in images nearly always: pack the
         * 2-byte words of the lanes that end a unit, 8 lanes a shuffle. */
        const unsigned low = endBits & 0xFFu, high = endBits >> 8;
        _mm_storeu_si128((__m128i *)out,
                         _mm_shuffle_epi8(_mm_unpacklo_epi8(count, x),
                                          *(const __m128i *)expandTable.packWords[low]));
        const size_t len = 2u * expandTable.high[low];
        _mm_storeu_si128((__m128i *)(out + len),
                         _mm_shuffle_epi8(_mm_unpackhi_epi8(count, x),
                                          *(const __m128i *)expandTable.packWords[high]));
        return len + 2u * expandTable.high[high];
    }
    const __m128i ends = _mm_andnot_si128(same, _mm_set1_epi8(-1));
    const __m128i counted = _mm_andnot_si128(lone, ends);
    const unsigned keepLow =
        (unsigned)_mm_movemask_epi8(_mm_unpacklo_epi8(counted, ends)) & 0xFFFFu;
    const unsigned keepHigh =
        (unsigned)_mm_movemask_epi8(_mm_unpackhi_epi8(counted, ends)) & 0xFFFFu;
    /* The pairs past the last end are not kept. Masks, not a branch on which half
     * the last end is in: images would mispredict it every other chunk. */
    const unsigned keep =
        (((keepHigh << 16) | keepLow) << (30 - 2 * lastEnd)) >> (30 - 2 * lastEnd);
    const size_t len = packPairs(_mm_unpacklo_epi8(count, x), keep & 0xFFFFu, out);
    return len + packPairs(_mm_unpackhi_epi8(count, x), keep >> 16, out + len);
}

/* One step of the shuffle path on the 16 bytes from column[*i], *i + 16 <= rows:
 * codes what ends there at out, moves *i on and returns the bytes stored.
 *
 * The chunks go 16 bytes at a time whatever their content, so that the next load
 * never waits on this chunk's units: a run that crosses into the next chunk is
 * carried over, as the count of its bytes so far. Only a run that fills a whole
 * chunk is measured from its start on and ends the chunk where it ends. */
/* Always inlined: as a call, *i and *carried would live in memory. */
__attribute__((target("ssse3"), always_inline)) static inline size_t
shuffleStep(const unsigned char *column, size_t rows, size_t *i, unsigned *carried,
            unsigned char *out)
{
    prefetchAhead(column, rows, *i);
    const __m128i x = _mm_loadu_si128((const __m128i *)(column + *i));
    const __m128i same = equalNeighbours(column, rows, *i, x);
    const unsigned equal = (unsigned)_mm_movemask_epi8(same);
    if ((equal | *carried) == 0) {
        /* Random bytes: a chunk of lone bytes is most often followed by another.
         * Both at once, with one branch and one pass through the loop, when the
         * column has the byte after them to compare with. */
        if (rows - *i > 32) {
            const __m128i y = _mm_loadu_si128((const __m128i *)(column + *i + 16));
            const __m128i y1 = _mm_loadu_si128((const __m128i *)(column + *i + 17));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(y, y1)) == 0) {
                const unsigned hx = highBytes(x), hy = highBytes(y);
                size_t len;
                if ((hx | hy) == 0) {
                    _mm_storeu_si128((__m128i *)out, x);
                    _mm_storeu_si128((__m128i *)(out + 16), y);
                    len = 32;
                } else if ((hx & hy) == 0xFFFFu) {
                    len = codeUniformChunk(x, hx, out);
                    len += codeUniformChunk(y, hy, out + len);
                } else {
                    len = codeLoneBytesShuffled(x, hx, out);
                    len += codeLoneBytesShuffled(y, hy, out + len);
                }
                *i += 32;
                return len;
            }
        }
        const unsigned high = highBytes(x);
        size_t n = codeUniformChunk(x, high, out);
        if (n == 0)
            n = codeLoneBytesShuffled(x, high, out);
        *i += 16;
        return n;
    }
    if (equal == 0xFFFFu) {
        /* No unit ends here: the run goes on past byte i + 16, and may pass 63.
         * A run that starts here and fills 63 bytes, the whole of a long run but
         * its end, is seen with three compares and no loop. */
        const size_t from = *i - *carried;
        const size_t n = *carried == 0 && rows - *i >= SV_RUN_MAX && fullRun(column + *i, x)
                             ? SV_RUN_MAX
                             : runLength(column, rows, from, *carried + 17);
        out[0] = (unsigned char)(SV_COUNT_FLAG | n);
        out[1] = column[from];
        *i = from + n;
        *carried = 0;
        return 2;
    }
    const size_t len = codeUnits(x, same, equal, carried, out);
    *i += 16;
    return len;
}

/* The column's last bytes after the shuffle steps, from the start of the carried
 * unit. Columns of a multiple of 16 rows end with nothing left, and for rows of 16
 * the call of the plain loop on nothing would cost a noticeable part of a column. */
static inline size_t codeTail(const unsigned char *column, size_t rows, size_t i, unsigned carried,
                              unsigned char *out)
{
    if (rows - i + carried == 0)
        return 0;
    return encodeColumnPortable(column + i - carried, rows - i + carried, out);
}

__attribute__((target("ssse3"))) static size_t encodeColumnSsse3(const unsigned char *column,
                                                                 size_t rows, unsigned char *out)
{
    size_t len = 0;
    size_t i = 0;
    unsigned carried = 0; /* column[i - carried .. i) are a run that is not coded yet */
    while (rows - i >= 16)
        len += shuffleStep(column, rows, &i, &carried, out + len);
    return len + codeTail(column, rows, i, carried, out + len);
}

/* AVX2, and popcnt for the sizes of groups of code; CPUs with AVX2 have both. */
#define SV_AVX2 __attribute__((target("avx2,popcnt")))

/* The avx2 path: the shuffle steps on 32 bytes, with each 128-bit half of a
 * register doing what one register does in the 16-byte steps; what crosses the
 * halves (the neighbour of byte 15, the latest start before byte 16) is moved
 * with a lane permute. The last 16 to 31 bytes take 16-byte steps. */

/* Lane j all ones when chunk byte j equals byte j + 1, j = 0..31; for the column's
 * last 32 bytes, lane 31 stays clear. */
SV_AVX2 static inline __m256i equalNeighbours32(const unsigned char *column, size_t rows, size_t i,
                                                __m256i x)
{
    if (rows - i > 32)
        return _mm256_cmpeq_epi8(x, _mm256_loadu_si256((const __m256i *)(column + i + 1)));
    /* x moved down by one byte, a zero coming in at the top */
    const __m256i next = _mm256_alignr_epi8(_mm256_permute2x128_si256(x, x, 0x81), x, 1);
    const __m256i first31 =
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0);
    return _mm256_and_si256(_mm256_cmpeq_epi8(x, next), first31);
}

/* The bits of highBytes for 32 bytes. */
SV_AVX2 static inline unsigned highBytes32(__m256i x)
{
    return (unsigned)_mm256_movemask_epi8(_mm256_or_si256(x, _mm256_add_epi8(x, x)));
}

/* Two 16-byte table rows as one register, `low` in the low half. */
SV_AVX2 static inline __m256i tableRows(const unsigned char *low, const unsigned char *high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_load_si128((const __m128i *)low)),
                                   _mm_load_si128((const __m128i *)high), 1);
}

/* Stores the four 8-lane groups of a chunk's code one after the other at o: groups
 * 0 and 2 are the low and high halves of a, 1 and 3 those of b, and groups 1 to 3
 * start at o + at1, at2 and at3. */
SV_AVX2 static inline void storeGroups(__m256i a, __m256i b, unsigned char *o, size_t at1,
                                       size_t at2, size_t at3)
{
    _mm_storeu_si128((__m128i *)o, _mm256_castsi256_si128(a));
    _mm_storeu_si128((__m128i *)(o + at1), _mm256_castsi256_si128(b));
    _mm_storeu_si128((__m128i *)(o + at2), _mm256_extracti128_si256(a, 1));
    _mm_storeu_si128((__m128i *)(o + at3), _mm256_extracti128_si256(b, 1));
}

/* The row of a 256-row table of 16 bytes that byte g of `bits` picks. */
static inline const unsigned char *tableRow(const unsigned char (*table)[16], unsigned bits,
                                            unsigned g)
{
    return table[(bits >> (8 * g)) & 0xFFu];
}

/* The set bits of `bits` below bit 8g. */
SV_AVX2 static inline size_t bitsBelow(unsigned bits, unsigned g)
{
    return (size_t)__builtin_popcount(bits & ((1u << (8 * g)) - 1u));
}

/* 32 lone bytes of x, `high` marking those above 0x3F, coded at o; returns the
 * end of their code. */
SV_AVX2 static inline unsigned char *codeLoneBytes32(__m256i x, unsigned high, unsigned char *o)
{
    if (high == 0) {
        _mm256_storeu_si256((__m256i *)o, x);
        return o + 32;
    }
    const __m256i count = _mm256_set1_epi8((char)(SV_COUNT_FLAG | 1));
    if (high == 0xFFFFFFFFu) {
        const __m256i a = _mm256_unpacklo_epi8(count, x), b = _mm256_unpackhi_epi8(count, x);
        _mm256_storeu_si256((__m256i *)o, _mm256_permute2x128_si256(a, b, 0x20));
        _mm256_storeu_si256((__m256i *)(o + 32), _mm256_permute2x128_si256(a, b, 0x31));
        return o + 64;
    }
    const __m256i a = _mm256_shuffle_epi8(
        _mm256_unpacklo_epi64(x, count),
        tableRows(tableRow(expandTable.shuffle, high, 0), tableRow(expandTable.shuffle, high, 2)));
    const __m256i b = _mm256_shuffle_epi8(
        _mm256_unpackhi_epi64(x, count),
        tableRows(tableRow(expandTable.shuffle, high, 1), tableRow(expandTable.shuffle, high, 3)));
    storeGroups(a, b, o, 8 + bitsBelow(high, 1), 16 + bitsBelow(high, 2), 24 + bitsBelow(high, 3));
    return o + 32 + (size_t)__builtin_popcount(high);
}

/* packPairs with the counts from popcnt; returns the end of the bytes kept. */
SV_AVX2 static inline unsigned char *packPairs16(__m128i pairs, unsigned keep, unsigned char *o)
{
    _mm_storel_epi64((__m128i *)o,
                     _mm_shuffle_epi8(pairs, *(const __m128i *)expandTable.pack[keep & 0xFFu]));
    _mm_storel_epi64((__m128i *)(o + __builtin_popcount(keep & 0xFFu)),
                     _mm_shuffle_epi8(_mm_unpackhi_epi64(pairs, pairs),
                                      *(const __m128i *)expandTable.pack[keep >> 8]));
    return o + __builtin_popcount(keep);
}

/* Whether column[0..63) are all equal, given that the first 33 are. */
SV_AVX2 static inline int fullRun32(const unsigned char *column, __m256i x)
{
    const __m256i v = _mm256_broadcastb_epi8(_mm256_castsi256_si128(x));
    const __m256i rest = _mm256_loadu_si256((const __m256i *)(column + SV_RUN_MAX - 32));
    return (unsigned)_mm256_movemask_epi8(_mm256_cmpeq_epi8(rest, v)) == 0xFFFFFFFFu;
}

/* The lanes that end a unit of one bare byte: ends whose lane before is an end too,
 * or lane 0 when nothing is carried, and whose byte is not high. Worked out from
 * the masks alone, so that a branch on it never waits for the counts. */
static inline unsigned loneBareEnds(unsigned equal, unsigned carried, unsigned high)
{
    const unsigned ends = ~equal;
    return ends & ((ends << 1) | (carried == 0)) & ~high;
}

/* codeUnits on 32 bytes, coded at o; returns the end of the code. `carried` is at
 * most 31, so a unit is never longer than 63; `lone` is loneBareEnds of the chunk.
 * The next chunk's carried is __builtin_clz(~equal). */
SV_AVX2 static inline unsigned char *codeUnits32(__m256i x, __m256i same, unsigned equal,
                                                 unsigned carried, unsigned lone, unsigned char *o)
{
    const __m256i lane32 =
        _mm256_setr_epi8(32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50,
                         51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63);
    const __m256i countBase = _mm256_add_epi8(lane32, _mm256_set1_epi8((char)(SV_COUNT_FLAG + 1)));
    /* `same` moved up one lane, across the halves: lane j tells whether byte j
     * equals byte j - 1, and lane 0 says no. */
    const __m256i sameBefore =
        _mm256_alignr_epi8(same, _mm256_permute2x128_si256(same, same, 0x08), 15);
    __m256i start = _mm256_sub_epi8(_mm256_andnot_si256(sameBefore, lane32),
                                    _mm256_zextsi128_si256(_mm_cvtsi32_si128((int)carried)));
    start = _mm256_max_epu8(start, _mm256_slli_si256(start, 1));
    start = _mm256_max_epu8(start, _mm256_slli_si256(start, 2));
    start = _mm256_max_epu8(start, _mm256_slli_si256(start, 4));
    start = _mm256_max_epu8(start, _mm256_slli_si256(start, 8));
    /* The latest start of the low half, its byte 15, into every lane of the high half. */
    start =
        _mm256_max_epu8(start, _mm256_shuffle_epi8(_mm256_permute2x128_si256(start, start, 0x08),
                                                   _mm256_set1_epi8(15)));
    const __m256i count = _mm256_sub_epi8(countBase, start);
    const unsigned ends = ~equal;
    /* Pairs of count and value: lanes 0-7 and 16-23 in a, 8-15 and 24-31 in b. */
    const __m256i a = _mm256_unpacklo_epi8(count, x), b = _mm256_unpackhi_epi8(count, x);
    if (lone == 0) {
        storeGroups(_mm256_shuffle_epi8(a, tableRows(tableRow(expandTable.packWords, ends, 0),
                                                     tableRow(expandTable.packWords, ends, 2))),
                    _mm256_shuffle_epi8(b, tableRows(tableRow(expandTable.packWords, ends, 1),
                                                     tableRow(expandTable.packWords, ends, 3))),
                    o, 2 * bitsBelow(ends, 1), 2 * bitsBelow(ends, 2), 2 * bitsBelow(ends, 3));
        return o + 2 * __builtin_popcount(ends);
    }
    /* The same lanes as `lone`, as a vector: count 0xC1 and neither top bit set. */
    const __m256i loneLanes = _mm256_cmpeq_epi8(
        _mm256_xor_si256(count, _mm256_and_si256(x, _mm256_set1_epi8((char)SV_COUNT_FLAG))),
        _mm256_set1_epi8((char)(SV_COUNT_FLAG | 1)));
    const __m256i endLanes = _mm256_andnot_si256(same, _mm256_set1_epi8(-1));
    const __m256i counted = _mm256_andnot_si256(loneLanes, endLanes);
    const unsigned keepA = (unsigned)_mm256_movemask_epi8(_mm256_unpacklo_epi8(counted, endLanes));
    const unsigned keepB = (unsigned)_mm256_movemask_epi8(_mm256_unpackhi_epi8(counted, endLanes));
    o = packPairs16(_mm256_castsi256_si128(a), keepA & 0xFFFFu, o);
    o = packPairs16(_mm256_castsi256_si128(b), keepB & 0xFFFFu, o);
    o = packPairs16(_mm256_extracti128_si256(a, 1), keepA >> 16, o);
    return packPairs16(_mm256_extracti128_si256(b, 1), keepB >> 16, o);
}

/* A run that fills the chunk at i: its start is i - carried. Codes it at o and
 * returns where the column goes on. */
SV_AVX2 static inline size_t codeLongRun(const unsigned char *column, size_t rows, size_t i,
                                         unsigned carried, __m256i x, unsigned char *o)
{
    const size_t from = i - carried;
    const size_t n = carried == 0 && rows - i >= SV_RUN_MAX && fullRun32(column + i, x)
                         ? SV_RUN_MAX
                         : runLength(column, rows, from, carried + 33);
    o[0] = (unsigned char)(SV_COUNT_FLAG | n);
    o[1] = column[from];
    return from + n;
}

/* The chunks are looked at one ahead of their coding: the branches on a chunk's
 * kind then find their masks long computed, and a mispredicted one costs the
 * refill alone, not the wait for the loads and compares behind it. Measured on a
 * Zen 3 (AMD EPYC, family 25 model 1), where random, image-like and photo-like
 * columns mispredict those branches often. */
SV_AVX2 static size_t encodeColumnAvx2(const unsigned char *column, size_t rows, unsigned char *out)
{
    unsigned char *o = out;
    size_t i = 0;
    unsigned carried = 0; /* column[i - carried .. i) are a run that is not coded yet */
    /* While the next chunk, and the byte after it, are in the column. */
    while (rows - i >= 65) {
        __m256i x = _mm256_loadu_si256((const __m256i *)(column + i));
        __m256i same = _mm256_cmpeq_epi8(x, _mm256_loadu_si256((const __m256i *)(column + i + 1)));
        unsigned equal = (unsigned)_mm256_movemask_epi8(same);
        unsigned high = highBytes32(x);
        while (rows - i >= 65) {
            prefetchAhead(column, rows, i);
            const __m256i nx = _mm256_loadu_si256((const __m256i *)(column + i + 32));
            const __m256i nsame =
                _mm256_cmpeq_epi8(nx, _mm256_loadu_si256((const __m256i *)(column + i + 33)));
            const unsigned nequal = (unsigned)_mm256_movemask_epi8(nsame);
            const unsigned nhigh = highBytes32(nx);
            if ((equal | carried) == 0) {
                o = codeLoneBytes32(x, high, o); /* and nothing is carried */
            } else if (equal == 0xFFFFFFFFu) {
                /* The chunks start anew where the run ends; runs that follow it
                 * are coded here, with no look ahead, which they cannot use. */
                do {
                    prefetchAhead(column, rows, i);
                    i = codeLongRun(column, rows, i, carried, x, o);
                    o += 2;
                    carried = 0;
                    if (rows - i < 65)
                        break;
                    x = _mm256_loadu_si256((const __m256i *)(column + i));
                    same =
                        _mm256_cmpeq_epi8(x, _mm256_loadu_si256((const __m256i *)(column + i + 1)));
                    equal = (unsigned)_mm256_movemask_epi8(same);
                } while (equal == 0xFFFFFFFFu);
                high = highBytes32(x);
                continue;
            } else {
                o = codeUnits32(x, same, equal, carried, loneBareEnds(equal, carried, high), o);
                carried = (unsigned)__builtin_clz(~equal);
            }
            x = nx;
            same = nsame;
            equal = nequal;
            high = nhigh;
            i += 32;
        }
    }
    while (rows - i >= 32) {
        const __m256i x = _mm256_loadu_si256((const __m256i *)(column + i));
        const __m256i same = equalNeighbours32(column, rows, i, x);
        const unsigned equal = (unsigned)_mm256_movemask_epi8(same);
        if ((equal | carried) == 0) {
            o = codeLoneBytes32(x, highBytes32(x), o);
        } else if (equal == 0xFFFFFFFFu) {
            i = codeLongRun(column, rows, i, carried, x, o);
            o += 2;
            carried = 0;
            continue;
        } else {
            o = codeUnits32(x, same, equal, carried, loneBareEnds(equal, carried, highBytes32(x)),
                            o);
        }
        carried = (unsigned)__builtin_clz(~equal);
        i += 32;
    }
    while (rows - i >= 16)
        o += shuffleStep(column, rows, &i, &carried, o);
    return (size_t)(o - out) + codeTail(column, rows, i, carried, o);
}
#endif /* SV_X86 */
