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
 * The file reads top-down: what the modules share, then the gateway (mexFunction,
 * checkArgsAndOpen and their helpers), then the encoder (encodeColumn, the portable
 * and sse2 paths, the choice of path), then the SSSE3, AVX2, AVX-512 and NEON paths.
 * sunvale_decode.cpp includes this file with SUNVALE_SHARED_ONLY defined, which
 * takes the shared section alone: the decoder's source needs this one beside it.
 * sunvale_rows.cpp includes it with SUNVALE_DEFINITIONS_ONLY defined, which takes
 * everything but sunvale's entry point and argument checks: the file handling and
 * the encoder are its too.
 *
 * BUILDING: one source file, built by the host's own command (mkoctfile --mex
 * sunvale.cpp, C++14 or later) or by this repository's CMake. A builder may set:
 *
 *   SUNVALE_ENCODER_PORTABLE, _SSE2, _SSSE3, _AVX2, _AVX512, _NEON
 *                            pin the choice of encoder path to that one (the
 *                            vector ones with no check of the CPU); every path
 *                            the compiler can build is compiled all the same
 *   SUNVALE_PREFETCH_DISTANCE
 *                            how far ahead the vector paths ask for bytes (512)
 *   SUNVALE_AHEAD_PREFETCH_MIN_WIDTH
 *                            the narrowest chunk, in bytes, whose look-ahead
 *                            loop asks for bytes ahead (32)
 *   SUNVALE_ASK_CPU_MIN_BYTES
 *                            the smallest array for which the call asks the CPU
 *                            for a wider path (16384)
 *   SUNVALE_PORTABLE_MIN_ROWS
 *                            the shortest column the portable path codes in
 *                            8-byte steps rather than byte by byte (48)
 *   SUNVALE_STREAM_BUFFER_MIN, _MAX, _SHARE
 *                            the stream's buffer: a SHARE-th of the array, from
 *                            MIN to MAX bytes (64 KiB, 1 MiB, 64)
 *   SUNVALE_ALIAS_PERIOD     the period of address aliasing that the stream
 *                            buffer's start is matched to (4096)
 */
#if !defined(SV_KERNEL_WIDTH) && !defined(SV_SHARED_PART)
#define SV_SHARED_PART 1
/*-************************************************************
 *  Shared by the modules
 **************************************************************/
#include "mex.h"

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* A string kept in the binary, used or not, so that `ident` and `strings` find
 * it: each module's ident ($Id, expanded by git's ident attribute) and the release.
 * The standard attribute comes first: clang takes no other order. */
#if defined(__GNUC__)
#define SV_KEPT [[maybe_unused]] __attribute__((used))
#else
#define SV_KEPT [[maybe_unused]]
#endif

/* The release, readable in each module's binary; the build holds it to the
 * project's version. */
SV_KEPT static const char sunvaleVersion[] = "sunvale 1.0.0";

#if defined(__GNUC__)
#define SV_INLINE __attribute__((always_inline)) static inline
#else
#define SV_INLINE static inline
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SV_X86 1
/* A target region: the instructions of the functions between its two ends, written
 * once for both compilers. */
#define SV_PRAGMA(...) _Pragma(#__VA_ARGS__)
#if defined(__clang__)
#define SV_TARGET_BEGIN(t)                                                                         \
    SV_PRAGMA(clang attribute push(__attribute__((target(t))), apply_to = function))
#define SV_TARGET_END SV_PRAGMA(clang attribute pop)
#else
#define SV_TARGET_BEGIN(t) SV_PRAGMA(GCC push_options) SV_PRAGMA(GCC target(t))
#define SV_TARGET_END SV_PRAGMA(GCC pop_options)
#endif
#endif

/* The code: bytes up to 0x3F may stand alone; anything above would look like a
 * count byte to a reader, so the encoder always gives it one, even when it occurs
 * once. A count byte is 0xC0 | n. Its low six bits hold n, so a run is 63 bytes at
 * most. */
#define SV_BARE_MAX 0x3Fu
#define SV_COUNT_FLAG 0xC0u
#define SV_RUN_MAX 63u

/* The texts of a call with the wrong number of arguments. */
#define SV_ERR_FEW_INPUTS "Too few input arguments"
#define SV_ERR_MANY_INPUTS "Too many input arguments"
#define SV_ERR_MANY_OUTPUTS "Too many output arguments"

/* Refuses a call with fewer than minInputs or more than maxInputs inputs, or more
 * than maxOutputs outputs, in that order of checks. */
static void checkArgCounts(int nlhs, int nrhs, int minInputs, int maxInputs, int maxOutputs)
{
    if (nrhs < minInputs)
        mexErrMsgTxt(SV_ERR_FEW_INPUTS);
    if (nrhs > maxInputs)
        mexErrMsgTxt(SV_ERR_MANY_INPUTS);
    if (nlhs > maxOutputs)
        mexErrMsgTxt(SV_ERR_MANY_OUTPUTS);
}

#if defined(SV_X86)
#include <cpuid.h>
#include <immintrin.h>

/* What the CPU answers, asked with cpuid itself, not __builtin_cpu_supports,
 * which reads a table that a constructor fills when the module loads. Under a
 * hypervisor each question leaves the guest and costs microseconds (3.5 on a
 * Zen 5 under KVM): a call asks once, and only what its choice needs. A build
 * that forces its path asks nothing: then these go unused. */
struct CpuAnswers {
    unsigned maxLeaf;        /* the highest leaf cpuid answers */
    unsigned leaf1c, leaf1d; /* leaf 1's ECX and EDX, the feature flags; 0 without it */
};

__attribute__((unused)) static void askCpu(struct CpuAnswers *cpu)
{
    unsigned a, b;
    cpu->maxLeaf = __get_cpuid_max(0, NULL);
    cpu->leaf1c = 0;
    cpu->leaf1d = 0;
    if (cpu->maxLeaf >= 1)
        __cpuid(1, a, b, cpu->leaf1c, cpu->leaf1d);
}

/* The low half of XCR0: which register state the system saves on a switch. Only
 * where leaf 1 has OSXSAVE: elsewhere the instruction faults. */
__attribute__((unused)) static unsigned savedRegisterState(void)
{
    unsigned low, high;
    __asm__ __volatile__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    (void)high;
    return low;
}

/* What a path asks beyond leaf 1: XCR0, then leaf 7. Each asked once, and only
 * for a path whose needs so far are met: a CPU or system without AVX is asked
 * nothing more. */
struct MoreAnswers {
    unsigned xcr0;           /* 0 without OSXSAVE, where reading it faults */
    unsigned leaf7b, leaf7c; /* leaf 7, subleaf 0: EBX and ECX; 0 without it */
    int xcr0Asked, leaf7Asked;
};

/* Whether the CPU and the system give a path its needs: the bits it needs of leaf
 * 1's ECX and EDX, leaf 7's EBX and ECX, and XCR0 (see the encoder's path list). */
__attribute__((unused)) static int meetsNeeds(const struct CpuAnswers *cpu,
                                              struct MoreAnswers *more, unsigned leaf1c,
                                              unsigned leaf1d, unsigned leaf7b, unsigned leaf7c,
                                              unsigned xcr0)
{
    if ((cpu->leaf1c & leaf1c) != leaf1c || (cpu->leaf1d & leaf1d) != leaf1d)
        return 0;
    if (xcr0 != 0 && !more->xcr0Asked) {
        more->xcr0Asked = 1;
        if ((cpu->leaf1c & bit_OSXSAVE) != 0)
            more->xcr0 = savedRegisterState();
    }
    if ((more->xcr0 & xcr0) != xcr0)
        return 0;
    if ((leaf7b | leaf7c) != 0 && !more->leaf7Asked) {
        unsigned a, d;
        more->leaf7Asked = 1;
        if (cpu->maxLeaf >= 7)
            __cpuid_count(7, 0, a, more->leaf7b, more->leaf7c, d);
    }
    return (more->leaf7b & leaf7b) == leaf7b && (more->leaf7c & leaf7c) == leaf7c;
}

/* AVX-512's byte compresses (VBMI2) came with GCC 8, Clang 6 and Apple's Clang 10;
 * the paths that use them are x86-64's, whose bit deposits and extracts take
 * 64-bit registers. */
#if defined(__apple_build_version__)
#define SV_VBMI2_COMPILER (__clang_major__ >= 10)
#elif defined(__clang__)
#define SV_VBMI2_COMPILER (__clang_major__ >= 6)
#else
#define SV_VBMI2_COMPILER (__GNUC__ >= 8)
#endif

/* The upper halves of the YMM (and ZMM) registers left in use make some cores
 * (Zen 5) run legacy SSE code several times slower, the caller's included: vector
 * code clears them as it leaves, on a CPU with AVX. */
SV_TARGET_BEGIN("avx")
__attribute__((unused)) static void clearUpperHalves(void)
{
    _mm256_zeroupper();
}
SV_TARGET_END
#endif

/*-************************************************************
 *  The tile transpose of the modules that move an image's rows
 **************************************************************/
/* A tile: 16 rows of 16 bytes. */
#define SV_TILE 16u

/* The tile's vectors: SSE2's on x86 (the callers run where SSE2 is: a vector
 * path, or a build that has it), NEON's on 64-bit ARM (little-endian, as the
 * encoder's NEON path), a loop elsewhere. */
#if defined(__GNUC__) && defined(__aarch64__) && defined(__ARM_NEON) && !defined(__ARM_BIG_ENDIAN)
#define SV_TILE_NEON 1
#include <arm_neon.h>
#endif

/* Transposes one tile: byte j of source row i, from[i][fromAt + j], goes to byte i
 * of destination row j, to[j][toAt + i]. The rows are pointers, not a stride, on
 * both sides: an interleaved image's columns, taken in the order of a row's bytes,
 * are not evenly spaced. With vectors, each of four rounds interleaves the bytes of
 * row i with those of row i + 8 into rows 2i and 2i + 1, which rotates a byte's
 * 8-bit index (row, byte) left by one bit: after four, the row's index and the
 * byte's have changed places. sunvale itself moves no rows: the function is marked
 * as one that may go unused. */
#if defined(SV_X86) || defined(SV_TILE_NEON)
#if defined(SV_X86)
SV_TARGET_BEGIN("sse2")
#define SV_TILE_VEC __m128i
#define SV_TILE_LOAD(p) _mm_loadu_si128((const __m128i *)(p))
#define SV_TILE_STORE(p, v) _mm_storeu_si128((__m128i *)(p), v)
#define SV_TILE_LOW(a, b) _mm_unpacklo_epi8(a, b)
#define SV_TILE_HIGH(a, b) _mm_unpackhi_epi8(a, b)
#else
#define SV_TILE_VEC uint8x16_t
#define SV_TILE_LOAD(p) vld1q_u8(p)
#define SV_TILE_STORE(p, v) vst1q_u8(p, v)
#define SV_TILE_LOW(a, b) vzip1q_u8(a, b)
#define SV_TILE_HIGH(a, b) vzip2q_u8(a, b)
#endif
[[maybe_unused]] SV_INLINE void transposeTile(const unsigned char *const from[SV_TILE],
                                              size_t fromAt, unsigned char *const to[SV_TILE],
                                              size_t toAt)
{
    SV_TILE_VEC a[SV_TILE], b[SV_TILE];
    for (unsigned i = 0; i < SV_TILE; i++)
        a[i] = SV_TILE_LOAD(from[i] + fromAt);
    for (unsigned round = 0; round < 2; round++) {
        for (unsigned i = 0; i < SV_TILE / 2; i++) {
            b[2 * i] = SV_TILE_LOW(a[i], a[i + SV_TILE / 2]);
            b[2 * i + 1] = SV_TILE_HIGH(a[i], a[i + SV_TILE / 2]);
        }
        for (unsigned i = 0; i < SV_TILE / 2; i++) {
            a[2 * i] = SV_TILE_LOW(b[i], b[i + SV_TILE / 2]);
            a[2 * i + 1] = SV_TILE_HIGH(b[i], b[i + SV_TILE / 2]);
        }
    }
    for (unsigned j = 0; j < SV_TILE; j++)
        SV_TILE_STORE(to[j] + toAt, a[j]);
}
#undef SV_TILE_VEC
#undef SV_TILE_LOAD
#undef SV_TILE_STORE
#undef SV_TILE_LOW
#undef SV_TILE_HIGH
#if defined(SV_X86)
SV_TARGET_END
#endif
#else
[[maybe_unused]] SV_INLINE void transposeTile(const unsigned char *const from[SV_TILE],
                                              size_t fromAt, unsigned char *const to[SV_TILE],
                                              size_t toAt)
{
    for (unsigned j = 0; j < SV_TILE; j++)
        for (unsigned i = 0; i < SV_TILE; i++)
            to[j][toAt + i] = from[i][fromAt + j];
}
#endif
#endif /* shared */

#if !defined(SUNVALE_SHARED_ONLY)
#if !defined(SV_KERNEL_WIDTH)
/* Expanded, the ident outgrows the column limit: the formatter leaves it alone,
 * so that it reads the same in every checkout. */
// clang-format off
SV_KEPT static const char sunvaleIdent[] = "$Id$";
// clang-format on

/*-************************************************************
 *  Tuning
 **************************************************************/
/* How far ahead of its reads a vector path asks for bytes, within the column. */
#ifndef SUNVALE_PREFETCH_DISTANCE
#define SUNVALE_PREFETCH_DISTANCE 512u
#endif
/* The narrowest pass whose look-ahead loop asks for bytes ahead: a 16-byte chunk
 * pays as much for the ask as a 32-byte one, and the hardware's own prefetch keeps
 * up with the 16-byte pass. */
#ifndef SUNVALE_AHEAD_PREFETCH_MIN_WIDTH
#define SUNVALE_AHEAD_PREFETCH_MIN_WIDTH 32u
#endif
/* Arrays of fewer bytes take the x86 baseline path without asking the CPU for a
 * wider one: under a hypervisor the question leaves the guest and costs more than
 * a vector path saves on a small array. Set, on a Zen 3 (AMD EPYC, family 25 model
 * 1) under KVM, to twice the size at which AVX2 wins the question back on images
 * and random bytes. */
#ifndef SUNVALE_ASK_CPU_MIN_BYTES
#define SUNVALE_ASK_CPU_MIN_BYTES 16384u
#endif
/* Columns of fewer rows take the portable path byte by byte: its word steps
 * cost more than they save there, and the vector paths end every column with
 * it, on up to 46 bytes. */
#ifndef SUNVALE_PORTABLE_MIN_ROWS
#define SUNVALE_PORTABLE_MIN_ROWS 48u
#endif

/* The stream's buffer. stdio's default, one file system block, turns each column's
 * write into a system call of its own; a large buffer costs its zeroing and first
 * touch in every call. So the call gives the stream a SHARE-th of the array, at
 * least MIN (which the C library's allocator reuses from call to call) and at most
 * MAX, and never more than the array's largest code, 2*M*N bytes. */
#ifndef SUNVALE_STREAM_BUFFER_MAX
#define SUNVALE_STREAM_BUFFER_MAX ((size_t)1 << 20)
#endif
#ifndef SUNVALE_STREAM_BUFFER_MIN
#define SUNVALE_STREAM_BUFFER_MIN ((size_t)64 << 10)
#endif
#ifndef SUNVALE_STREAM_BUFFER_SHARE
#define SUNVALE_STREAM_BUFFER_SHARE 64u
#endif
/* Two addresses this far apart look alike to some CPUs' store-to-load checks
 * (see takeBuffers). */
#ifndef SUNVALE_ALIAS_PERIOD
#define SUNVALE_ALIAS_PERIOD ((size_t)4096)
#endif

/*-************************************************************
 *  Fixed error texts
 **************************************************************/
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
 * the order the choice prefers them, each as (ID, "name", routine, needs):
 *
 *   avx512    the avx2 path's steps, its units packed by compressing bytes, on
 *             x86-64 CPUs with AVX-512 (F, BW, VL, VBMI, VBMI2) and BMI1/BMI2;
 *   avx2      32 bytes a step with byte shuffles, on x86 CPUs with AVX2;
 *   ssse3     the same steps on 16 bytes, on x86 CPUs with SSSE3;
 *   sse2      16 bytes a compare, the x86-64 baseline: small arrays and CPUs
 *             without SSSE3;
 *   neon      the ssse3 path's steps on 16 bytes, on 64-bit ARM, which always
 *             has NEON;
 *   portable  plain C++ on 64-bit words, for any CPU.
 *
 * The vector paths need GCC or Clang: on x86 for the target regions, which
 * let a 32-bit build for CPUs without SSE2 carry them too (there the small arrays
 * take the portable path, and the CPU is asked for SSE2 as well), on ARM for
 * NEON's intrinsics; every other build (MSVC's among them) has the portable path
 * alone.
 *
 * A path's needs are what the CPU and the system must give it, as the bits of
 * (leaf 1 ECX, leaf 1 EDX, leaf 7 EBX, leaf 7 ECX, XCR0): cpuid's feature flags,
 * and the register state that the system saves on a switch (XMM and YMM, XCR0
 * bits 1 and 2; for AVX-512 the mask and ZMM registers too, bits 5 to 7). Off x86
 * no path needs more than the build guarantees.
 *
 * This list makes the enum, the declarations, encodeColumn's switch and the
 * choice's question to the CPU (findWidestPath); suites and benches expand it for
 * the names. */
#if defined(SV_X86)
/* The 32-byte passes' leaf-1 needs; CPUs with AVX2 have POPCNT too. */
#define SV_AVX_LEAF1 (bit_SSSE3 | bit_OSXSAVE | bit_AVX | bit_POPCNT)
#if defined(__x86_64__) && SV_VBMI2_COMPILER
#define SV_AVX512 1
#define SV_AVX512_PATH(X)                                                                          \
    X(AVX512, "avx512", encodeColumnAvx512,                                                        \
      (SV_AVX_LEAF1, 0u,                                                                           \
       bit_AVX2 | bit_AVX512F | bit_AVX512BW | bit_AVX512VL | bit_BMI | bit_BMI2,                  \
       bit_AVX512VBMI | bit_AVX512VBMI2, 0xE6u))
#else
#define SV_AVX512_PATH(X)
#endif
#define SV_VECTOR_PATHS(X)                                                                         \
    SV_AVX512_PATH(X)                                                                              \
    X(AVX2, "avx2", encodeColumnAvx2, (SV_AVX_LEAF1, 0u, bit_AVX2, 0u, 0x06u))                     \
    X(SSSE3, "ssse3", encodeColumnSsse3, (bit_SSSE3, 0u, 0u, 0u, 0u))                              \
    X(SSE2, "sse2", encodeColumnSse2, (0u, bit_SSE2, 0u, 0u, 0u))
/* What a call takes without asking the CPU. */
#if defined(__SSE2__)
#define SV_BASELINE_PATH SV_PATH_SSE2
#else
#define SV_BASELINE_PATH SV_PATH_PORTABLE
#endif
#elif defined(__GNUC__) && defined(__aarch64__) && defined(__ARM_NEON) && !defined(__ARM_BIG_ENDIAN)
/* The kernel's lane constants are written for little-endian lanes. */
#define SV_NEON 1
#define SV_VECTOR_PATHS(X) X(NEON, "neon", encodeColumnNeon, (0u, 0u, 0u, 0u, 0u))
#define SV_BASELINE_PATH SV_PATH_PORTABLE
#else
#define SV_VECTOR_PATHS(X)
#define SV_BASELINE_PATH SV_PATH_PORTABLE
#endif
#define SV_ENCODER_PATHS(X)                                                                        \
    SV_VECTOR_PATHS(X) X(PORTABLE, "portable", encodeColumnPortable, (0u, 0u, 0u, 0u, 0u))

#define SV_PATH_ENUM(id, name, routine, needs) SV_PATH_##id,
enum EncoderPath { SV_ENCODER_PATHS(SV_PATH_ENUM) };
#undef SV_PATH_ENUM

/* A forcing macro pins the choice to its path and nothing else. */
#if defined(SUNVALE_ENCODER_PORTABLE) + defined(SUNVALE_ENCODER_SSE2) +                            \
        defined(SUNVALE_ENCODER_SSSE3) + defined(SUNVALE_ENCODER_AVX2) +                           \
        defined(SUNVALE_ENCODER_AVX512) + defined(SUNVALE_ENCODER_NEON) >                          \
    1
#error "force at most one encoder path"
#endif
#if (defined(SUNVALE_ENCODER_SSE2) || defined(SUNVALE_ENCODER_SSSE3) ||                            \
     defined(SUNVALE_ENCODER_AVX2)) &&                                                             \
    !defined(SV_X86)
#error "the SSE2, SSSE3 and AVX2 encoder paths need an x86 compiler (GCC or Clang)"
#endif
#if defined(SUNVALE_ENCODER_AVX512) && !defined(SV_AVX512)
#error "the AVX512 encoder path needs an x86-64 compiler (GCC 8 or Clang 6 and later)"
#endif
#if defined(SUNVALE_ENCODER_NEON) && !defined(SV_NEON)
#error "the NEON encoder path needs a 64-bit ARM compiler (GCC or Clang)"
#endif
#if defined(SUNVALE_ENCODER_PORTABLE)
#define SV_FORCED_PATH SV_PATH_PORTABLE
#elif defined(SUNVALE_ENCODER_SSE2)
#define SV_FORCED_PATH SV_PATH_SSE2
#elif defined(SUNVALE_ENCODER_SSSE3)
#define SV_FORCED_PATH SV_PATH_SSSE3
#elif defined(SUNVALE_ENCODER_AVX2)
#define SV_FORCED_PATH SV_PATH_AVX2
#elif defined(SUNVALE_ENCODER_AVX512)
#define SV_FORCED_PATH SV_PATH_AVX512
#elif defined(SUNVALE_ENCODER_NEON)
#define SV_FORCED_PATH SV_PATH_NEON
#endif

/*-************************************************************
 *  Declarations
 **************************************************************/
#if !defined(SUNVALE_DEFINITIONS_ONLY)
static void checkArgsAndOpen(int nlhs, int nrhs, const mxArray *prhs[], FILE **file,
                             const mxArray **data, unsigned char **buffer, char **streamBuffer);
static void checkDataRows(const mxArray *data);
static void takeBuffers(const mxArray *data, unsigned char **buffer, char **streamBuffer,
                        size_t *streamLen);
#endif
static size_t nameBufferLength(const mxArray *name);
static char *copyName(const mxArray *name, size_t nameLen);
static FILE *openAppend(char *name, unsigned char *column, char *stream, size_t streamLen);
static void raiseErrno(int err);
static size_t chooseStreamBufferSize(size_t rows, size_t cols);
static void failWrite(FILE *file, unsigned char *buffer, char *streamBuffer, int writeErr);
static void endCall(FILE *file, unsigned char *buffer, char *streamBuffer);
static enum EncoderPath choosePath(size_t rows, size_t cols);
static inline size_t encodeColumn(enum EncoderPath path, const unsigned char *column, size_t rows,
                                  unsigned char *out);
static inline int writeColumn(FILE *file, enum EncoderPath path, const unsigned char *column,
                              size_t rows, unsigned char *buffer);
/* Each path codes `rows` bytes of one column into `out`, which holds at least
 * 2*rows bytes, and returns the number of bytes stored. */
#define SV_PATH_DECLARE(id, name, routine, needs)                                                  \
    static size_t routine(const unsigned char *column, size_t rows, unsigned char *out);
SV_ENCODER_PATHS(SV_PATH_DECLARE)
#undef SV_PATH_DECLARE

/*-************************************************************
 *  Gateway
 **************************************************************/
/* A module that shares this file's code defines SUNVALE_DEFINITIONS_ONLY and
 * includes it: then the gateway's own entry point and argument checks stay out,
 * and the pieces after them (the name, the open, the close, the encoder) are its. */
#if !defined(SUNVALE_DEFINITIONS_ONLY)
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
        for (size_t c = 0; c < cols; c++, cursor += rows)
            if (!writeColumn(file, path, cursor, rows, buffer))
                failWrite(file, buffer, streamBuffer, errno);
    }
    /* An empty array writes nothing, but its close can still fail. */
    endCall(file, buffer, streamBuffer);
}

/* Checks the call, copies the file name out and opens the file for appending, with
 * the stream's buffer set. Hands back the open file, the data array and, when the
 * data is not empty, the column buffer of 2*M bytes and the stream's buffer (both
 * NULL for an empty array, which writes nothing). */
static void checkArgsAndOpen(int nlhs, int nrhs, const mxArray *prhs[], FILE **file,
                             const mxArray **data, unsigned char **buffer, char **streamBuffer)
{
    checkArgCounts(nlhs, nrhs, 2, 2, 0);
    if (!mxIsChar(prhs[0]))
        mexErrMsgTxt(SV_ERR_NAME_CLASS);
    if (!mxIsUint8(prhs[1]))
        mexErrMsgTxt(SV_ERR_DATA_CLASS);

    const size_t nameLen = nameBufferLength(prhs[0]);
    checkDataRows(prhs[1]);
    char *name = copyName(prhs[0], nameLen);

    unsigned char *column = NULL;
    char *stream = NULL;
    size_t streamLen = 0;
    takeBuffers(prhs[1], &column, &stream, &streamLen);

    *file = openAppend(name, column, stream, streamLen);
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
    *streamLen = chooseStreamBufferSize(rows, mxGetN(data));
    *streamBuffer = (char *)mxCalloc(*streamLen, 1);
}
#endif /* !SUNVALE_DEFINITIONS_ONLY */

/* The bytes the file name's copy takes: twice the characters plus one, as hosts
 * that convert to multibyte text need. Refused, not wrapped: a wrapped size would
 * copy a truncated name. */
static size_t nameBufferLength(const mxArray *name)
{
    const size_t nameCols = mxGetN(name);
    const size_t nameRows = mxGetM(name);
    if (nameRows != 0 && nameCols > (SIZE_MAX - 1) / 2 / nameRows)
        mexErrMsgTxt(SV_ERR_NAME_TOO_LONG);
    return 2 * nameCols * nameRows + 1;
}

#if !defined(SUNVALE_DEFINITIONS_ONLY)
/* Refuses a data array whose column buffer, 2*M bytes, would not fit in a size. */
static void checkDataRows(const mxArray *data)
{
    if (!mxIsEmpty(data) && mxGetM(data) > SIZE_MAX / 2)
        mexErrMsgTxt(SV_ERR_TOO_MANY_ROWS);
}
#endif

/* Copies the file name out, into a block of nameLen bytes (nameBufferLength), which
 * the caller frees; a name that does not convert or holds a zero is refused. */
static char *copyName(const mxArray *name, size_t nameLen)
{
    const size_t nameChars = (nameLen - 1) / 2;
    char *text = (char *)mxCalloc(nameLen, 1);
    if (mxGetString(name, text, (mwSize)nameLen) != 0) {
        mxFree(text);
        mexErrMsgTxt(SV_ERR_NAME_CONVERT);
    }
    /* A zero character would end the path early and open some other file. Any
     * other character gives at least one byte, none of them zero, so a text shorter
     * than the name's characters holds one. So does a text that goes on past a zero
     * within the zero-filled block: multibyte text can be longer than the name. */
    const size_t textLen = strlen(text);
    int hasNul = textLen < nameChars;
    for (size_t k = textLen + 1; k < nameLen; k++)
        hasNul |= text[k] != 0;
    if (hasNul) {
        mxFree(text);
        mexErrMsgTxt(SV_ERR_NAME_NUL);
    }
    return text;
}

/* Opens the named file for appending and frees the name. The stream gets the
 * buffer of streamLen bytes, unless it is NULL (an empty array). A failed open
 * frees the name, the stream's buffer and the column buffer, and raises. */
static FILE *openAppend(char *name, unsigned char *column, char *stream, size_t streamLen)
{
    FILE *file = fopen(name, "ab");
    if (file == NULL) {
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
        if (streamLen >= 2 * SUNVALE_ALIAS_PERIOD)
            skip = ((uintptr_t)column - (uintptr_t)stream) % SUNVALE_ALIAS_PERIOD;
        (void)setvbuf(file, stream + skip, _IOFBF, streamLen - skip);
    }
    return file;
}

/* The stream buffer for an array of rows x cols bytes, neither zero. */
static size_t chooseStreamBufferSize(size_t rows, size_t cols)
{
    size_t len = SUNVALE_STREAM_BUFFER_MAX;
    if (cols <= SUNVALE_STREAM_BUFFER_MAX * SUNVALE_STREAM_BUFFER_SHARE / rows)
        len = rows * cols / SUNVALE_STREAM_BUFFER_SHARE;
    if (len < SUNVALE_STREAM_BUFFER_MIN)
        len = SUNVALE_STREAM_BUFFER_MIN;
    if (cols <= len / (2 * rows))
        len = 2 * rows * cols;
    return len;
}

/* Closes the file, then frees the stream's buffer, which the close still writes
 * from, and the column buffer. Returns whether the close failed, with errno after
 * it in *closeErr. */
static int closeCall(FILE *file, unsigned char *buffer, char *streamBuffer, int *closeErr)
{
    const int closed = fclose(file);
    *closeErr = errno;
    mxFree(streamBuffer);
    mxFree(buffer);
    return closed != 0;
}

/* Ends a call whose write failed, as endCall does, but raises the write's error
 * number (taken before the close, which may set errno to another). Never returns. */
static void failWrite(FILE *file, unsigned char *buffer, char *streamBuffer, int writeErr)
{
    int closeErr;
    (void)closeCall(file, buffer, streamBuffer, &closeErr);
    raiseErrno(writeErr);
}

/* Ends the call: closes and frees, and raises the close's error when the close
 * failed: buffered bytes reach the file only there, so a full disk shows at the
 * close. */
static void endCall(FILE *file, unsigned char *buffer, char *streamBuffer)
{
    int closeErr;
    if (closeCall(file, buffer, streamBuffer, &closeErr))
        raiseErrno(closeErr);
}

/* Codes one column into `buffer` (2*rows bytes) and writes its code, one write per
 * column, straight after it is coded: the stream decides when its buffer goes to
 * the file. Returns 0 when the write failed, with errno set by it. */
static inline int writeColumn(FILE *file, enum EncoderPath path, const unsigned char *column,
                              size_t rows, unsigned char *buffer)
{
    const size_t len = encodeColumn(path, column, rows, buffer);
    return !(fwrite(buffer, 1, len, file) < len);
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
#define SV_PATH_CASE(id, name, routine, needs)                                                     \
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
    return ((size_t)(unsigned)__builtin_ctzll((marks >> 7) | ((uint64_t)1 << 63)) + 1) >> 3;
#else
    if (marks == 0)
        return 8;
    /* The lowest mark alone, as 1 in byte j, times 7 - m in each byte m, puts j
     * in the top byte. */
    const uint64_t lowest = marks & (0 - marks);
    return (size_t)(((lowest >> 7) * (uint64_t)0x0001020304050607u) >> 56);
#endif
}

/* The lowest byte of `marks` (1 or 0 in each byte) that holds a 1, or 7 when
 * none does. */
static inline size_t firstLaneOr7(uint64_t marks)
{
#if defined(__GNUC__)
    return (size_t)(unsigned)__builtin_ctzll(marks | ((uint64_t)1 << 63)) >> 3;
#else
    const size_t j = firstMarked(marks << 7);
    return j - (j >> 3);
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

/* The low 2 bytes of `pair` at `to`, the lowest first. */
static inline void storePair(unsigned char *to, uint64_t pair)
{
    uint16_t p = (uint16_t)pair;
    p = SV_BIG_ENDIAN ? (uint16_t)(p << 8 | p >> 8) : p;
    memcpy(to, &p, 2);
}

/* For each byte j of 8, the pair (first byte j, second byte j) stored at
 * out + byte j of `at`, in order, one 2-byte store each: no store waits on the
 * one before, and no branch depends on the bytes. The places are put in the
 * buffer past the code, out + 16 to out + 24, and read back a byte a load:
 * from a register each costs a copy, a shift and a mask. Kept out of registers
 * there, where a compiler could not move them back: the pair stores may (for
 * all it knows) land on them. The pairs (of the even bytes and of the odd
 * ones, each built in a word by two masks) stay in registers and are stored
 * from their low 16 bits, a shift between: through the buffer they took a
 * store and a load each. */
static inline void storePairs(unsigned char *out, uint64_t at, uint64_t first, uint64_t second)
{
    const uint64_t even = (uint64_t)0x00FF00FF00FF00FFu;
    unsigned char *const place = out + 16;
    storeLanes(place, at);
    uint64_t e = (first & even) | (second & even) << 8;
    uint64_t d = second ^ ((second ^ first >> 8) & even); /* one mask for both */
    storePair(out + place[0], e);
    storePair(out + place[1], d);
    e >>= 16;
    d >>= 16;
    storePair(out + place[2], e);
    storePair(out + place[3], d);
    e >>= 16;
    d >>= 16;
    storePair(out + place[4], e);
    storePair(out + place[5], d);
    e >>= 16;
    d >>= 16;
    storePair(out + place[6], e);
    storePair(out + place[7], d);
}

/* The 8 bytes of w, with `high` their highLanes, coded at out as if all were
 * lone: each byte above 0x3F after a count byte. Each 4 bytes' code, at most 8
 * bytes, is built in a word: the bytes move up to their places in three steps
 * of 4, 2 and 1 bytes (a byte moves by the count of bytes up to it that are
 * above 0x3F; taken largest first, no byte lands on one that has yet to move),
 * and the count bytes are put in between. What moves, and where the counts go,
 * depends on the 4 bytes' pattern alone, so it is a table of 16 layouts. Two
 * stores, the second at the first's end; they reach at most 16 bytes from out. */
static inline void codeLoneLanes(uint64_t w, uint64_t high, unsigned char *out)
{
    /* Per pattern (bit j: byte j above 0x3F): the bytes moved by 4, by 2 and by
     * 1, the count bytes, and the code's length. */
    static const uint64_t layouts[16][5] = {
        {0x0000000000000000u, 0x0000000000000000u, 0x0000000000000000u, 0x0000000000000000u, 4},
        {0x0000000000000000u, 0x0000000000000000u, 0x00000000FFFFFFFFu, 0x00000000000000C1u, 5},
        {0x0000000000000000u, 0x0000000000000000u, 0x00000000FFFFFF00u, 0x000000000000C100u, 5},
        {0x0000000000000000u, 0x00000000FFFFFF00u, 0x00000000000000FFu, 0x0000000000C100C1u, 6},
        {0x0000000000000000u, 0x0000000000000000u, 0x00000000FFFF0000u, 0x0000000000C10000u, 5},
        {0x0000000000000000u, 0x00000000FFFF0000u, 0x000000000000FFFFu, 0x00000000C10000C1u, 6},
        {0x0000000000000000u, 0x00000000FFFF0000u, 0x000000000000FF00u, 0x00000000C100C100u, 6},
        {0x0000000000000000u, 0x00000000FFFFFF00u, 0x0000FFFF000000FFu, 0x000000C100C100C1u, 7},
        {0x0000000000000000u, 0x0000000000000000u, 0x00000000FF000000u, 0x00000000C1000000u, 5},
        {0x0000000000000000u, 0x00000000FF000000u, 0x0000000000FFFFFFu, 0x000000C1000000C1u, 6},
        {0x0000000000000000u, 0x00000000FF000000u, 0x0000000000FFFF00u, 0x000000C10000C100u, 6},
        {0x0000000000000000u, 0x00000000FFFFFF00u, 0x0000FF00000000FFu, 0x0000C10000C100C1u, 7},
        {0x0000000000000000u, 0x00000000FF000000u, 0x0000000000FF0000u, 0x000000C100C10000u, 6},
        {0x0000000000000000u, 0x00000000FFFF0000u, 0x0000FF000000FFFFu, 0x0000C100C10000C1u, 7},
        {0x0000000000000000u, 0x00000000FFFF0000u, 0x0000FF000000FF00u, 0x0000C100C100C100u, 7},
        {0x00000000FF000000u, 0x0000000000FFFF00u, 0x000000FF000000FFu, 0x00C100C100C100C1u, 8}};
    /* Byte j's mark to bit 56 + j: the terms land on distinct bits, so no carry. */
    const unsigned pattern = (unsigned)((high * (uint64_t)0x0102040810204080u) >> 56);
    const uint64_t *lo = layouts[pattern & 15u], *hi = layouts[pattern >> 4];
    uint64_t a = w & 0xFFFFFFFFu, b = w >> 32;
    /* Written out: GCC at -O2 keeps a loop here, with variable shifts. */
    a = (a & ~lo[0]) | (a & lo[0]) << 32;
    b = (b & ~hi[0]) | (b & hi[0]) << 32;
    a = (a & ~lo[1]) | (a & lo[1]) << 16;
    b = (b & ~hi[1]) | (b & hi[1]) << 16;
    a = (a & ~lo[2]) | (a & lo[2]) << 8;
    b = (b & ~hi[2]) | (b & hi[2]) << 8;
    storeLanes(out, a | lo[3]);
    storeLanes(out + lo[4], b | hi[3]);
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

/* Whether the 63 bytes at `run` are all equal, in 8 loads and one branch: where
 * runs are long, most are cut at 63. The last load overlaps the one before. */
static inline int isFullRun(const unsigned char *run)
{
    const uint64_t vv = SV_LANES * run[0];
    uint64_t differ = loadLanes(run + SV_RUN_MAX - 8) ^ vv;
    for (size_t k = 0; k < SV_RUN_MAX - 8; k += 8)
        differ |= loadLanes(run + k) ^ vv;
    return differ == 0;
}

/* For each unit carried into a word from before it and each pattern of equal
 * bytes in the word (bit j: byte j equals byte j + 1), each byte's count byte as
 * if a unit ended there, counted from the latest start, the carried bytes added
 * to the first unit's; 0 where at most two units end. After a word where three
 * or more end, 0 to 5 bytes are carried: the loop for many ends then takes its
 * counts in one load, with no multiply for the carried bytes. Worked out by the
 * compiler: constant data, nothing runs when the module loads. */
struct UnitCountTable {
    uint64_t counts[6 * 256];
};

static constexpr UnitCountTable makeUnitCountTable()
{
    UnitCountTable t{};
    for (unsigned c = 0; c < 6; c++) {
        for (unsigned m = 0; m < 256; m++) {
            const unsigned ends = ~m & 0xFFu;
            unsigned endCount = 0;
            for (unsigned j = 0; j < 8; j++)
                endCount += (ends >> j) & 1u;
            if (endCount <= 2)
                continue;
            unsigned n = c;
            for (unsigned j = 0; j < 8; j++) {
                n = j != 0 && ((ends >> (j - 1)) & 1u) != 0 ? 1 : n + 1;
                t.counts[c * 256 + m] |= (uint64_t)(SV_COUNT_FLAG | n) << (8 * j);
            }
        }
    }
    return t;
}

static constexpr UnitCountTable unitCountTable = makeUnitCountTable();

/* The count bytes of a word whose pattern `equal` has 1 in each byte equal to
 * the next one, after `carried` bytes (at most 5) of its first unit; 0 where at
 * most two units end, which the step for many units is not for (so that one test
 * tells). */
static inline uint64_t unitCounts(uint64_t equal, size_t carried)
{
    /* Byte j's mark to bit 56 + j: the terms land on distinct bits, so no carry. */
    return unitCountTable.counts[carried << 8 | (equal * (uint64_t)0x0102040810204080u) >> 56];
}

/* Every unit that ends within the 8 bytes of w, coded at out at once, with no
 * branch per unit: the byte that ends a unit stands for it. `equal` has 1 in
 * each byte equal to the next one, `high` is their highLanes, `counts` their
 * unitCounts (three ends or more), and the first unit began `carried` bytes
 * before the word (at most 55, so that no unit passes 63). The first unit's
 * bytes, those up to the first end, add what was carried to their counts (the
 * sum stays under 64, so no carry crosses a byte). `continued` is 1 when
 * `carried` is not 0, else 0: the caller knows it more cheaply. Returns the
 * bytes coded; stores reach at most 24 bytes from out. */
static inline size_t codeWordUnits(uint64_t w, uint64_t equal, uint64_t high, uint64_t counts,
                                   size_t carried, uint64_t continued, unsigned char *out)
{
    const uint64_t ends = SV_LANES & ~equal;
    const uint64_t firstUnit = (ends ^ (ends - 1)) & SV_LANES;
    const uint64_t count = counts + firstUnit * carried;
    /* A unit is longer than 1 when the byte before its end is equal to it. */
    const uint64_t counted = (equal << 8) | continued | high;
    const uint64_t size = ends + (ends & counted);
    const uint64_t upto = size * SV_LANES;
    const uint64_t at = upto - size; /* where each byte's code starts */
    /* Each byte's code as a pair, count byte first, or the byte and one more
     * when it is bare and alone; the pairs of bytes that end nothing are
     * overwritten by those after them. */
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

/* A unit of n copies of v at out, as the byte loop codes it; returns its size. */
static inline size_t putUnit(unsigned char *out, size_t n, unsigned v)
{
    const size_t counted = n > 1 || v > SV_BARE_MAX;
    out[0] = (unsigned char)(SV_COUNT_FLAG | n);
    out[counted] = (unsigned char)v;
    return 1 + counted;
}

/* The units that end in the 8 bytes at `bytes` when at most two do, as in
 * images: each unit's end found from the ends (bytes not equal to the next;
 * `equal` has 1 in each byte equal to it, `high` is their highLanes), its count
 * byte and value stored at once, and the output moved on only for the ends
 * there are, so no branch depends on how many. The first unit began `carried`
 * bytes before the word (at most 55). Stores reach at most 4 bytes from out. */
static inline size_t codeFewUnits(const unsigned char *bytes, uint64_t equal, uint64_t high,
                                  size_t carried, unsigned char *out)
{
    const uint64_t ends = SV_LANES & ~equal;
    const uint64_t rest = ends & (ends - 1); /* the second end on */
    /* 7 for none: a unit that is not there is stored and not counted. */
    const size_t first = firstLaneOr7(ends), second = firstLaneOr7(rest);
    const unsigned v1 = bytes[first], v2 = bytes[second];
    const size_t n1 = carried + first + 1, n2 = second - first;
    /* Counted: longer than 1 (the byte before the end equal to it) or above 0x3F. */
    const uint64_t counted = (equal << 8) | (uint64_t)(carried != 0) | high;
    const size_t c1 = (size_t)(counted >> (8 * first)) & 1u;
    const size_t c2 = (size_t)(counted >> (8 * second)) & 1u;
    out[0] = (unsigned char)(SV_COUNT_FLAG | n1);
    out[c1] = (unsigned char)v1;
    size_t len = (1 + c1) & (0 - (size_t)(ends != 0));
    out[len] = (unsigned char)(SV_COUNT_FLAG | n2);
    out[len + c2] = (unsigned char)v2;
    return len + ((1 + c2) & (0 - (size_t)(rest != 0)));
}

/* The portable path: 8 bytes a step, so that no load waits on the code of the
 * bytes before it. Each step compares the 8 bytes from a word's start with the
 * 8 from the next byte; the unit that goes on past them is carried, as its
 * length so far. Which step codes a word follows from what runs of words have
 * in common, so that the branch is seldom wrong: 8 lone bytes (noise; one store
 * when all are bare, two when all are counted or of both kinds), up to two
 * units' ends (images), any number of them (photographs, with a branch-free
 * step per word), and a run that is long or may pass 63, which is measured on
 * from its start with a short loop, then in whole units of 63. The
 * column's last bytes, fewer than 12, go byte by byte from the carried unit's
 * start. */
static size_t codeWords(const unsigned char *column, size_t rows, unsigned char *out)
{
    /* Pointers in place of indexes: fewer values live through the loop, so
     * that none of them waits in memory. */
    const unsigned char *at = column;
    const unsigned char *const end = column + rows;
    unsigned char *o = out;
    size_t carried = 0; /* at[-carried .. 0) are a unit not coded yet */
    /* The code so far takes at most 2 bytes a byte, so with 12 bytes left the
     * buffer has 24 past o: what the step for many units reaches. */
    while (end - at >= 12) {
        const uint64_t w = loadLanes(at);
        const uint64_t equal = zeroBytes(w ^ loadLanes(at + 1)) >> 7;
        const uint64_t high = highLanes(w);
        const uint64_t ends = SV_LANES & ~equal;
        if ((equal | carried) == 0) {
            /* Lone words come in stretches: a loop of their own, so that its
             * few values stay in registers. */
            uint64_t x = w, h = high, mixed = 0;
            for (;;) {
                /* A word all above 0x3F takes the short way only after one of
                 * a single kind; after a mixed one it is one more pattern of
                 * the table, so that in noise this branch goes the same way
                 * word after word. */
                if (h == 0) {
                    memcpy(o, at, 8);
                } else if (((h ^ SV_LANES) | mixed) == 0) {
                    /* All above 0x3F: the pairs in two stores. */
                    const uint64_t c = (SV_COUNT_FLAG | 1u) * (uint64_t)0x0001000100010001u;
                    storeLanes(o, c | spreadBytes(x) << 8);
                    storeLanes(o + 8, c | spreadBytes(x >> 32) << 8);
                } else {
                    codeLoneLanes(x, h, o);
                }
                /* Nonzero when a bare byte lies above the first counted one:
                 * most words of both kinds, in two operations and no compare. */
                mixed = (h ^ SV_LANES) & (0 - h);
                o += loneCodeLength(h);
                at += 8;
                if (end - at < 9)
                    break;
                x = loadLanes(at);
                if (zeroBytes(x ^ loadLanes(at + 1)) != 0)
                    break;
                h = highLanes(x);
            }
            continue;
        }
        /* Whether the unit passes 55 bytes, or has no end here and passes 8: one
         * compare, since a test of ends alone would be a branch that images
         * get wrong on one word in three. */
        const size_t none = (size_t)(ends == 0);
        if (carried + (SV_RUN_MAX - 15) * none > SV_RUN_MAX - 8) {
            /* A run of 17 or more, or one that may pass 63 here: measured from
             * its start, whose bytes up to the word's end are known equal. */
            const unsigned char *const from = at - carried;
            const size_t left = (size_t)(end - from);
            const size_t known = ends == 0 ? carried + 9 : carried;
            const size_t n = left >= SV_RUN_MAX && isFullRun(from)
                                 ? SV_RUN_MAX
                                 : measureRun(from, known < SV_RUN_MAX ? known : SV_RUN_MAX, left);
            o += putUnit(o, n, from[0]);
            at = from + n;
            /* A run cut at 63 most often goes on: whole units of 63 in a loop
             * of their own, one branch each. */
            while (n == SV_RUN_MAX && end - at >= (ptrdiff_t)SV_RUN_MAX && isFullRun(at)) {
                o += putUnit(o, SV_RUN_MAX, at[0]);
                at += SV_RUN_MAX;
            }
            carried = 0;
            continue;
        }
        const uint64_t rest = ends & (ends - 1);
        if ((rest & (rest - 1)) == 0) {
            o += codeFewUnits(at, equal, high, carried, o);
            /* With no end, 7 + carried + 1: no branch here either. */
            carried = bytesAfterLast(ends | none) + ((carried + 1) & (0 - none));
            at += 8;
            continue;
        }
        o += codeWordUnits(w, equal, high, unitCounts(equal, 0), carried, carried != 0, o);
        carried = bytesAfterLast(ends);
        at += 8;
        /* Words with many ends come in stretches (photographs, noise), with
         * lone words among them: a loop of their own, where lone words take
         * the same step, so that no branch asks which kind each word is. It
         * ends at a word with at most two ends (images, runs), so every unit it
         * carries has at most 5 bytes; or after two lone words whose bytes are
         * all bare or all counted, which the lone loop codes in one or two
         * stores. Two words a turn: the second tells with no state kept from
         * one turn to the next; 20 bytes left, so that 12 are after the first. */
        while (end - at >= 20) {
            const uint64_t x = loadLanes(at);
            const uint64_t eq = zeroBytes(x ^ loadLanes(at + 1)) >> 7;
            const uint64_t counts = unitCounts(eq, carried); /* carried <= 5 */
            if (counts == 0)
                break;
            const size_t len = codeWordUnits(x, eq, highLanes(x), counts, 0, (carried + 7) >> 3, o);
            /* Lone with nothing carried in, and after it the second's carried
             * shows in this word's equal bytes: one test for the turn. */
            const uint64_t joined = eq | carried;
            o += len;
            carried = bytesAfterLast(SV_LANES & ~eq);
            at += 8;
            const uint64_t x2 = loadLanes(at);
            const uint64_t eq2 = zeroBytes(x2 ^ loadLanes(at + 1)) >> 7;
            const uint64_t counts2 = unitCounts(eq2, carried);
            if (counts2 == 0)
                break;
            const size_t len2 =
                codeWordUnits(x2, eq2, highLanes(x2), counts2, 0, (carried + 7) >> 3, o);
            o += len2;
            carried = bytesAfterLast(SV_LANES & ~eq2);
            at += 8;
            /* A lone word's code is 8 bytes, or 16, when all are of one kind. */
            if ((joined | eq2 | ((len | len2) & 7u)) == 0)
                break;
        }
    }
    at -= carried;
    o += codeBytes(at, (size_t)(end - at), o);
    return (size_t)(o - out);
}

/* Inline, so that the vector paths' last bytes cost no call. */
static inline size_t encodeColumnPortable(const unsigned char *column, size_t rows,
                                          unsigned char *out)
{
    return rows < SUNVALE_PORTABLE_MIN_ROWS ? codeBytes(column, rows, out)
                                            : codeWords(column, rows, out);
}

#if defined(SV_X86)
#include <emmintrin.h>

/* In its target region, so that a 32-bit build for CPUs without SSE2 carries it;
 * its entry point realigns the stack there, which 32-bit x86 aligns to 4 bytes
 * only. */
SV_TARGET_BEGIN("sse2")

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
#if defined(__i386__)
__attribute__((force_align_arg_pointer))
#endif
static size_t
encodeColumnSse2(const unsigned char *column, size_t rows, unsigned char *out)
{
    size_t len = 0;
    size_t i = 0;
    while (rows - i >= 16) {
        /* Within the column only: on arrays far larger than the caches the
         * hardware's own prefetch falls behind. */
        _mm_prefetch((const char *)(column + (rows - i > SUNVALE_PREFETCH_DISTANCE
                                                  ? i + SUNVALE_PREFETCH_DISTANCE
                                                  : rows - 1)),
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
SV_TARGET_END
#endif /* SV_X86 */

/*-************************************************************
 *  Choice of path
 **************************************************************/

/* The first path of the list whose needs this CPU and its system meet; it runs
 * every later one too. A CPU without cpuid's leaf 1 gets the baseline. */
static enum EncoderPath findWidestPath(void)
{
#if defined(SV_X86)
    struct CpuAnswers cpu;
    struct MoreAnswers more = {0, 0, 0, 0, 0};
    askCpu(&cpu);
    if (cpu.maxLeaf < 1)
        return SV_BASELINE_PATH;
#define SV_NEEDS_MET(leaf1c, leaf1d, leaf7b, leaf7c, xcr0)                                         \
    meetsNeeds(&cpu, &more, leaf1c, leaf1d, leaf7b, leaf7c, xcr0)
#else
#define SV_NEEDS_MET(leaf1c, leaf1d, leaf7b, leaf7c, xcr0)                                         \
    ((leaf1c | leaf1d | leaf7b | leaf7c | xcr0) == 0)
#endif
#define SV_PATH_FITS(id, name, routine, needs)                                                     \
    if (SV_NEEDS_MET needs)                                                                        \
        return SV_PATH_##id;
    SV_ENCODER_PATHS(SV_PATH_FITS)
#undef SV_PATH_FITS
#undef SV_NEEDS_MET
    return SV_PATH_PORTABLE;
}

/* The one choice of path for a call on an array of rows * cols bytes, made once
 * per call and kept for no other: the forced path, or the widest path the
 * machine has, asked only for arrays of SUNVALE_ASK_CPU_MIN_BYTES or more; smaller
 * ones take the baseline: the sse2 path on x86-64, else the portable path. */
static enum EncoderPath choosePath(size_t rows, size_t cols)
{
#if defined(SV_FORCED_PATH)
    (void)rows;
    (void)cols;
    (void)findWidestPath; /* asked by the suites, which hold the choice to it */
    return SV_FORCED_PATH;
#else
    const size_t bytes = cols != 0 && rows > SIZE_MAX / cols ? SIZE_MAX : rows * cols;
    return bytes < SUNVALE_ASK_CPU_MIN_BYTES ? SV_BASELINE_PATH : findWidestPath();
#endif
}

#endif /* !SV_KERNEL_WIDTH */

/*-************************************************************
 *  Vector kernel
 **************************************************************/
/* The shuffle paths, ssse3, avx2 and neon, are one kernel written once, for a
 * chunk of W bytes. Each width supplies the few primitives the kernel is written
 * in: whole chunks (loads, compares, masks, the moves of lanes up and down, which
 * cross AVX2's 128-bit halves) and the table shuffles on 16 bytes that both x86
 * widths share; NEON supplies the 16-byte ones again, with its table lookup. The
 * file includes itself once per width, with SV_KERNEL_WIDTH set, inside the target
 * region of that width's instructions (NEON needs none: 64-bit ARM always has it);
 * such a pass reads this section alone. The rest of the module is then compiled
 * for the baseline and chooses a path per call.
 *
 * A chunk is looked at from i with i + W <= rows, and one compare finds which
 * neighbours are equal. A chunk with none is W lone bytes. A run that fills a
 * whole chunk is measured from its start and ends the chunk where it ends.
 * Otherwise every unit that ends in the chunk is coded at once and the run past
 * the last end is carried into the next chunk, as the count of its bytes so far.
 * The last bytes of a column, fewer than W, are one more chunk, the column's last
 * W bytes, with the lanes already coded left out; columns shorter than 16 go
 * through the plain loop.
 *
 * Stores are 8 to 16 bytes wide and may run past the code into the buffer's free
 * part, to be overwritten later; they never pass its end. Code never outgrows
 * twice the bytes it stands for, so the code of the bytes before i ends at or
 * before out + 2i, and the stores for a chunk of W bytes end at or before
 * out + 2(i + W), which is within the 2*rows bytes when i + W <= rows.
 *
 * The kernel's words:
 *   unit      what one code stands for: a lone byte, or a run of 1 to 63 bytes
 *   lone      a unit of one byte; bare when it is 0x3F or below (its code is
 *             itself), high when above (a count byte 0xC1, then the byte)
 *   end       the lane of a unit's last byte: its byte differs from the next
 *   equal     the mask of lanes whose byte equals the next one (no end there)
 *   carried   the bytes of a run that began before the chunk and is not coded
 *             yet, at most 31; "31 - carried", the start, is where the units
 *             step puts that run's first byte, as a lane number less 32
 *   ahead     what the look-ahead loop keeps of the next chunk besides its
 *             equal pairs (maskAhead), so that its kind is known early
 *   stretch   chunks of one kind in a row (lone chunks, chunks of units, full
 *             runs), coded in a loop of their own until the kind changes
 *   full run  a run that fills a whole chunk, or 63 bytes from its start
 *   tail      the column's last bytes, fewer than W, coded as one more chunk
 *
 * This section is in two parts: what is compiled once (the tables, the includes
 * of this file once per width), then, under SV_KERNEL_WIDTH, one pass of the
 * kernel at that width: its primitives, the steps, and encode() at the end. */
#if !defined(SV_KERNEL_WIDTH)
#if defined(SV_X86)
#include <immintrin.h>
#elif defined(SV_NEON)
#include <arm_neon.h>
#endif

#if defined(SV_X86) || defined(SV_NEON)

/* For each set of bytes above 0x3F among 8 lone bytes (bit j for byte j), the
 * shuffle that spreads them to their code, taking byte j from lane j and the count
 * byte 0xC1 from lane 8; and how many of the 8 are above 0x3F (or how many of
 * any 8 bits are set). For each set of 8 lanes that end a unit, as group g of a
 * chunk (a table a group), those lanes in order, numbered from 32 within the
 * chunk, then the last of them again (0 for none): as a shuffle the numbers pick
 * the units' values, by their low 4 bits. For each set of 8 words (count,
 * value) whose counts to drop (bit k for word k), the shuffle that packs the rest
 * of their bytes to the front. Worked out by the compiler: constant data, nothing
 * runs when the module loads. */
struct ExpandTable {
    alignas(16) unsigned char shuffle[256][16];
    unsigned char high[256];
    alignas(16) unsigned char endAt[4][256][8];
    alignas(16) unsigned char dropCounts[256][16];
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
        for (unsigned k = 0; k < 8; k++) {
            if (!(m & (1u << k)))
                t.dropCounts[m][at++] = (unsigned char)(2 * k);
            t.dropCounts[m][at++] = (unsigned char)(2 * k + 1);
        }
        while (at < 16)
            t.dropCounts[m][at++] = 0x80;
        for (unsigned g = 0; g < 4; g++) {
            unsigned last = 0;
            at = 0;
            for (unsigned j = 0; j < 8; j++)
                if (m & (1u << j))
                    t.endAt[g][m][at++] = (unsigned char)(last = 32 + 8 * g + j);
            while (at < 8)
                t.endAt[g][m][at++] = (unsigned char)last;
        }
    }
    return t;
}

static constexpr ExpandTable expandTable = makeExpandTable();

/* 32-bit x86 hands a function a stack aligned to 4 bytes only: the entry points
 * realign theirs, for what the compiler spills there. */
#if defined(__i386__)
#define SV_KERNEL_ENTRY_ATTR __attribute__((force_align_arg_pointer))
#else
#define SV_KERNEL_ENTRY_ATTR
#endif

/* The file itself: by the name it was compiled by, where that name leads here (an
 * absolute path, or one relative to this folder), else by its own name, so that a
 * copy under another name in any folder builds too. */
#if defined(__has_include)
#if __has_include(__FILE__)
#define SV_KERNEL_SELF __FILE__
#endif
#endif
#if !defined(SV_KERNEL_SELF)
#define SV_KERNEL_SELF "sunvale.cpp"
#endif

/* The 16-byte table shuffles and stores, which every pass uses, the 32-byte ones
 * on each half of their chunk; compiled once, for the narrowest target. */
#if defined(SV_X86)
SV_TARGET_BEGIN("ssse3")
namespace svGroups
{
/* The 8 bytes of x from lane 8g, lone, coded at o; `high` marks those above 0x3F.
 * Returns the end of their code. */
static inline unsigned char *expandLone(__m128i x, unsigned g, unsigned high, unsigned char *o)
{
    const __m128i count = _mm_set1_epi8((char)(SV_COUNT_FLAG | 1));
    const __m128i from = g == 0 ? _mm_unpacklo_epi64(x, count) : _mm_unpackhi_epi64(x, count);
    _mm_storeu_si128((__m128i *)o,
                     _mm_shuffle_epi8(from, *(const __m128i *)expandTable.shuffle[high]));
    return o + 8 + expandTable.high[high];
}

/* 16 lone bytes, every one above 0x3F, coded at o: 32 bytes. */
static inline void expandAllHigh(__m128i x, unsigned char *o)
{
    const __m128i count = _mm_set1_epi8((char)(SV_COUNT_FLAG | 1));
    _mm_storeu_si128((__m128i *)o, _mm_unpacklo_epi8(count, x));
    _mm_storeu_si128((__m128i *)(o + 16), _mm_unpackhi_epi8(count, x));
}
} // namespace svGroups
SV_TARGET_END
#elif defined(SV_NEON)
/* The same on NEON: vqtbl1q_u8 takes a lane of 16 or more as zero, as pshufb
 * takes one with its top bit set, so the tables serve both. */
namespace svGroups
{
/* The top bit of every lane, lane j as bit j. NEON has no movemask: each lane's
 * top bit is spread over it, weighted by its place in its 8 lanes, and three
 * pairwise adds sum the weights into two bytes. */
static inline unsigned laneBits(uint8x16_t v)
{
    const uint8x16_t weights = vreinterpretq_u8_u64(vdupq_n_u64(0x8040201008040201u));
    uint8x16_t b = vandq_u8(vcltzq_s8(vreinterpretq_s8_u8(v)), weights);
    b = vpaddq_u8(b, b);
    b = vpaddq_u8(b, b);
    b = vpaddq_u8(b, b);
    return vgetq_lane_u16(vreinterpretq_u16_u8(b), 0);
}

static inline unsigned char *expandLone(uint8x16_t x, unsigned g, unsigned high, unsigned char *o)
{
    const uint8x8_t count = vdup_n_u8(SV_COUNT_FLAG | 1);
    const uint8x16_t from = vcombine_u8(g == 0 ? vget_low_u8(x) : vget_high_u8(x), count);
    vst1q_u8(o, vqtbl1q_u8(from, vld1q_u8(expandTable.shuffle[high])));
    return o + 8 + expandTable.high[high];
}

static inline void expandAllHigh(uint8x16_t x, unsigned char *o)
{
    const uint8x16_t count = vdupq_n_u8(SV_COUNT_FLAG | 1);
    vst1q_u8(o, vzip1q_u8(count, x));
    vst1q_u8(o + 16, vzip2q_u8(count, x));
}
} // namespace svGroups
#endif
#endif /* SV_X86 || SV_NEON */

#if defined(SV_X86)

/* The 16-byte pass comes first: the 32-byte passes call its steps (svKernel16::)
 * for columns and tails shorter than 32 bytes. */
#define SV_KERNEL_WIDTH 16
#define SV_KERNEL_NS svKernel16
#define SV_KERNEL_ENTRY encodeColumnSsse3
SV_TARGET_BEGIN("ssse3")
#include SV_KERNEL_SELF
SV_TARGET_END
#undef SV_KERNEL_ENTRY
#undef SV_KERNEL_NS
#undef SV_KERNEL_WIDTH

/* CPUs with AVX2 have POPCNT too, and the chooser asks for both. */
#define SV_KERNEL_WIDTH 32
#define SV_KERNEL_NS svKernel32
#define SV_KERNEL_ENTRY encodeColumnAvx2
SV_TARGET_BEGIN("avx2,popcnt")
#include SV_KERNEL_SELF
SV_TARGET_END
#undef SV_KERNEL_ENTRY
#undef SV_KERNEL_NS
#undef SV_KERNEL_WIDTH

#if defined(SV_AVX512)
/* The avx2 pass again, with AVX-512's byte compress for its units. */
#define SV_KERNEL_WIDTH 32
#define SV_KERNEL_COMPRESS 1
#define SV_KERNEL_NS svKernel32c
#define SV_KERNEL_ENTRY encodeColumnAvx512
SV_TARGET_BEGIN("avx2,popcnt,bmi,bmi2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2")
#include SV_KERNEL_SELF
SV_TARGET_END
#undef SV_KERNEL_ENTRY
#undef SV_KERNEL_NS
#undef SV_KERNEL_COMPRESS
#undef SV_KERNEL_WIDTH
#endif /* SV_AVX512 */

#elif defined(SV_NEON)
#define SV_KERNEL_WIDTH 16
#define SV_KERNEL_NS svKernel16
#define SV_KERNEL_ENTRY encodeColumnNeon
#include SV_KERNEL_SELF
#undef SV_KERNEL_ENTRY
#undef SV_KERNEL_NS
#undef SV_KERNEL_WIDTH
#endif /* SV_NEON */

#else /* SV_KERNEL_WIDTH: one pass of the kernel, at that width */

#if SV_KERNEL_WIDTH == 32 && !defined(SV_KERNEL16_DEFINED)
#error "the 16-byte pass is included before the 32-byte passes, which call it"
#endif

namespace SV_KERNEL_NS
{
/* The primitives of this width. A lane is a byte; lane j of a chunk is byte j.
 * Those of one instruction take a line each: andNot(a, b) is b with a's bits
 * clear, topBits has bit j from the top bit of lane j, inLane0 holds v in lane 0
 * and zero elsewhere, upOne moves lane j - 1 into lane j (zero into lane 0),
 * downOne lane j + 1 into lane j (zero into the top lane), broadcast0 lane 0
 * into every lane, zipLow and zipHigh interleave the lanes of a and b, a first,
 * from the low and the high 8 lanes of each 16-byte half, shuffle(v, at) takes
 * lane at[j] of v's 16-byte half into lane j (zero for at[j] with the top bit
 * set), half(v, h) is the 16-byte half h of a chunk and storeHalf stores one,
 * addSat adds lanes unsigned, stopping at 0xFF. */
// clang-format off
#if defined(SV_NEON)
typedef uint8x16_t Vec;
typedef uint8x16_t Half;
static inline Vec load(const unsigned char *p) { return vld1q_u8(p); }
static inline void store(unsigned char *p, Vec v) { vst1q_u8(p, v); }
static inline Vec splat(unsigned v) { return vdupq_n_u8((uint8_t)v); }
static inline Vec eq(Vec a, Vec b) { return vceqq_u8(a, b); }
static inline Vec vand(Vec a, Vec b) { return vandq_u8(a, b); }
static inline Vec vor(Vec a, Vec b) { return vorrq_u8(a, b); }
static inline Vec vxor(Vec a, Vec b) { return veorq_u8(a, b); }
static inline Vec andNot(Vec a, Vec b) { return vbicq_u8(b, a); }
static inline Vec add(Vec a, Vec b) { return vaddq_u8(a, b); }
static inline Vec sub(Vec a, Vec b) { return vsubq_u8(a, b); }
static inline Vec addSat(Vec a, Vec b) { return vqaddq_u8(a, b); }
static inline unsigned topBits(Vec v) { return svGroups::laneBits(v); }
static inline Vec inLane0(unsigned v) { return vsetq_lane_u8((uint8_t)v, vdupq_n_u8(0), 0); }
static inline Vec upOne(Vec v) { return vextq_u8(vdupq_n_u8(0), v, 15); }
static inline Vec downOne(Vec v) { return vextq_u8(v, vdupq_n_u8(0), 1); }
static inline Vec broadcast0(Vec v) { return vdupq_laneq_u8(v, 0); }
static inline Vec zipLow(Vec a, Vec b) { return vzip1q_u8(a, b); }
static inline Vec zipHigh(Vec a, Vec b) { return vzip2q_u8(a, b); }
static inline Vec shuffle(Vec v, Vec at) { return vqtbl1q_u8(v, at); }
static inline Half half(Vec v, unsigned) { return v; }
static inline void storeHalf(unsigned char *p, Half v) { vst1q_u8(p, v); }
// clang-format on
static inline Vec laneIndex()
{
    return vcombine_u8(vcreate_u8(0x0706050403020100u), vcreate_u8(0x0F0E0D0C0B0A0908u));
}
/* The table lookup takes a lane of 16 or more as zero: only the low 4 bits pick. */
static inline Vec pick(Vec v, Vec at)
{
    return vqtbl1q_u8(v, vandq_u8(at, vdupq_n_u8(15)));
}
static inline Vec groupMax(Vec v)
{
    return vmaxq_u8(v, vextq_u8(vdupq_n_u8(0), v, 8));
}
static inline Vec groupSlots(const unsigned char (*table)[256][8], unsigned bits)
{
    return vcombine_u8(vld1_u8(table[0][bits & 0xFFu]), vld1_u8(table[1][(bits >> 8) & 0xFFu]));
}
static inline void leavePass() {}
#elif SV_KERNEL_WIDTH == 16
// clang-format off
typedef __m128i Vec;
typedef __m128i Half;
static inline Vec load(const unsigned char *p) { return _mm_loadu_si128((const __m128i *)p); }
static inline void store(unsigned char *p, Vec v) { _mm_storeu_si128((__m128i *)p, v); }
static inline Vec splat(unsigned v) { return _mm_set1_epi8((char)v); }
static inline Vec eq(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
static inline Vec vand(Vec a, Vec b) { return _mm_and_si128(a, b); }
static inline Vec vor(Vec a, Vec b) { return _mm_or_si128(a, b); }
static inline Vec vxor(Vec a, Vec b) { return _mm_xor_si128(a, b); }
static inline Vec andNot(Vec a, Vec b) { return _mm_andnot_si128(a, b); }
static inline Vec add(Vec a, Vec b) { return _mm_add_epi8(a, b); }
static inline Vec sub(Vec a, Vec b) { return _mm_sub_epi8(a, b); }
static inline Vec addSat(Vec a, Vec b) { return _mm_adds_epu8(a, b); }
static inline unsigned topBits(Vec v) { return (unsigned)_mm_movemask_epi8(v); }
static inline Vec inLane0(unsigned v) { return _mm_cvtsi32_si128((int)v); }
static inline Vec upOne(Vec v) { return _mm_slli_si128(v, 1); }
static inline Vec downOne(Vec v) { return _mm_srli_si128(v, 1); }
static inline Vec broadcast0(Vec v) { return _mm_shuffle_epi8(v, _mm_setzero_si128()); }
static inline Vec zipLow(Vec a, Vec b) { return _mm_unpacklo_epi8(a, b); }
static inline Vec zipHigh(Vec a, Vec b) { return _mm_unpackhi_epi8(a, b); }
static inline Vec shuffle(Vec v, Vec at) { return _mm_shuffle_epi8(v, at); }
static inline Half half(Vec v, unsigned) { return v; }
static inline void storeHalf(unsigned char *p, Half v) { _mm_storeu_si128((__m128i *)p, v); }
// clang-format on
/* Lane j holds j. */
static inline Vec laneIndex()
{
    return _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
/* Lane j of v's 16-byte half by the low 4 bits of at[j], which has its top bit
 * clear. */
static inline Vec pick(Vec v, Vec at)
{
    return _mm_shuffle_epi8(v, at);
}
/* Each lane of group g (lanes 8g to 8g + 7) takes the greatest of its lane in
 * groups 0..g, unsigned. */
static inline Vec groupMax(Vec v)
{
    return _mm_max_epu8(v, _mm_slli_si128(v, 8));
}
/* Group g's 8 bytes from table g, its row picked by bits 8g to 8g + 7 of `bits`. */
static inline Vec groupSlots(const unsigned char (*table)[256][8], unsigned bits)
{
    const __m128i low = _mm_loadl_epi64((const __m128i *)table[0][bits & 0xFFu]);
    return _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(low), (const double *)table[1][(bits >> 8) & 0xFFu]));
}
/* What a pass does on leaving: nothing at 16 bytes. */
static inline void leavePass() {}
#elif SV_KERNEL_WIDTH == 32
// clang-format off
typedef __m256i Vec;
typedef __m128i Half;
static inline Vec load(const unsigned char *p) { return _mm256_loadu_si256((const __m256i *)p); }
static inline void store(unsigned char *p, Vec v) { _mm256_storeu_si256((__m256i *)p, v); }
static inline Vec splat(unsigned v) { return _mm256_set1_epi8((char)v); }
static inline Vec eq(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
static inline Vec vand(Vec a, Vec b) { return _mm256_and_si256(a, b); }
static inline Vec vor(Vec a, Vec b) { return _mm256_or_si256(a, b); }
static inline Vec vxor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
static inline Vec andNot(Vec a, Vec b) { return _mm256_andnot_si256(a, b); }
static inline Vec add(Vec a, Vec b) { return _mm256_add_epi8(a, b); }
static inline Vec sub(Vec a, Vec b) { return _mm256_sub_epi8(a, b); }
static inline Vec addSat(Vec a, Vec b) { return _mm256_adds_epu8(a, b); }
static inline unsigned topBits(Vec v) { return (unsigned)_mm256_movemask_epi8(v); }
static inline Vec inLane0(unsigned v) { return _mm256_setr_epi32((int)v, 0, 0, 0, 0, 0, 0, 0); }
static inline Vec broadcast0(Vec v) { return _mm256_broadcastb_epi8(_mm256_castsi256_si128(v)); }
static inline Vec zipLow(Vec a, Vec b) { return _mm256_unpacklo_epi8(a, b); }
static inline Vec zipHigh(Vec a, Vec b) { return _mm256_unpackhi_epi8(a, b); }
static inline Vec shuffle(Vec v, Vec at) { return _mm256_shuffle_epi8(v, at); }
static inline void storeHalf(unsigned char *p, Half v) { _mm_storeu_si128((__m128i *)p, v); }
// clang-format on
static inline Vec laneIndex()
{
    return _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                            20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
}
/* The moves of lanes cross the 128-bit halves, which AVX2's byte shifts do not:
 * the other half is brought beside with a lane permute first. */
static inline Vec upOne(Vec v)
{
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, v, 0x08), 15);
}
static inline Vec downOne(Vec v)
{
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(v, v, 0x81), v, 1);
}
static inline Vec pick(Vec v, Vec at)
{
    return _mm256_shuffle_epi8(v, at);
}
/* Within each half, then the low half's group 1 into both groups of the high half. */
static inline Vec groupMax(Vec v)
{
    v = _mm256_max_epu8(v, _mm256_slli_si256(v, 8));
    return _mm256_max_epu8(v, _mm256_permute4x64_epi64(v, 0x54));
}
static inline Vec groupSlots(const unsigned char (*table)[256][8], unsigned bits)
{
    const unsigned m0 = bits & 0xFFu, m1 = (bits >> 8) & 0xFFu, m2 = (bits >> 16) & 0xFFu;
    const unsigned m3 = bits >> 24;
    const __m128i low = _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64((const __m128i *)table[0][m0])),
                     (const double *)table[1][m1]));
    const __m128i high = _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64((const __m128i *)table[2][m2])),
                     (const double *)table[3][m3]));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}
static inline Half half(Vec v, unsigned h)
{
    return h == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1);
}
/* GCC leaves the YMM registers' upper halves in use at the return, and some cores
 * (Zen 5) then run the caller's legacy SSE code several times slower. */
static inline void leavePass()
{
    _mm256_zeroupper();
}
#endif

/* The kernel, written once for a chunk of W bytes. */
const unsigned W = SV_KERNEL_WIDTH;
/* A bit for every lane of a chunk. */
const unsigned kAllLanes = (unsigned)(((uint64_t)1 << W) - 1);

/* The rows of a 256-row table for the groups of 8 lanes k, k + 2, ... of a chunk,
 * one a 16-byte half: the row of group g is picked by bits 8g to 8g + 7 of `bits`. */
static inline Vec groupRows(const unsigned char (*table)[16], unsigned bits, unsigned k)
{
#if SV_KERNEL_WIDTH == 32
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_load_si128((const __m128i *)table[(bits >> 8 * k) & 0xFFu])),
        _mm_load_si128((const __m128i *)table[(bits >> (8 * k + 16)) & 0xFFu]), 1);
#else
    return load(table[(bits >> 8 * k) & 0xFFu]);
#endif
}

/* Asks for the bytes SUNVALE_PREFETCH_DISTANCE ahead, or near a long column's end its
 * last byte (but in the avx512 pass), so that the prefetch does not reach past the
 * column: on arrays far larger than the caches the hardware's own prefetch falls
 * behind. */
static inline void prefetchAhead(const unsigned char *column, size_t rows, size_t i)
{
    /* A column no longer than that asks for the chunk in hand: asked for its last
     * byte from its first chunk on, columns of 384 and 512 rows ran far slower. */
#if defined(SV_KERNEL_COMPRESS)
    /* Unbounded, near the end into the columns after it: the bound's registers
     * are what the avx512 pass's loop over stretches of units needs. */
    __builtin_prefetch(column + i +
                       (rows > SUNVALE_PREFETCH_DISTANCE ? SUNVALE_PREFETCH_DISTANCE : 0));
#else
    const size_t at = i + (rows > SUNVALE_PREFETCH_DISTANCE ? SUNVALE_PREFETCH_DISTANCE : 0);
    __builtin_prefetch(column + (at < rows ? at : rows - 1));
#endif
}

/* Lane j all ones when chunk byte j equals byte j + 1. Byte W is read only when
 * the column has it; for the column's last W bytes the top lane stays clear, as
 * the end of the column ends any run. */
static inline Vec equalNeighbours(const unsigned char *column, size_t rows, size_t i, Vec x)
{
    if (rows - i > W)
        return eq(x, load(column + i + 1));
    return vand(eq(x, downOne(x)), downOne(splat(0xFF)));
}

/* The set bits of v, below bit 8: AVX2's pass has POPCNT (the chooser asks for
 * both); the 16-byte passes also run on CPUs without it, and count by table. */
static inline size_t countByteBits(unsigned v)
{
#if SV_KERNEL_WIDTH == 32
    return (size_t)__builtin_popcount(v);
#else
    return expandTable.high[v];
#endif
}

/* The set bits of v, below bit W. */
static inline size_t countBits(unsigned v)
{
#if SV_KERNEL_WIDTH == 32
    return (size_t)__builtin_popcount(v);
#else
    return countByteBits(v & 0xFFu) + countByteBits(v >> 8);
#endif
}

/* The set bits of v below bit 8g: where group g of a chunk's code starts, counted
 * from the masks alone, so that no group's store waits on the group before. */
static inline size_t countBitsBelow(unsigned v, unsigned g)
{
    return g == 0 ? 0 : g == 1 ? countByteBits(v & 0xFFu) : countBits(v & ((1u << 8 * g) - 1));
}

/* Bit j set when chunk byte j is above 0x3F and so needs a count byte even alone:
 * one of its top two bits is set, and x | x + x has that in its top bit. */
static inline unsigned highBytes(Vec x)
{
    return topBits(vor(x, add(x, x)));
}

/* The same, as adding 0x40 without wrapping, which sets the top bit of exactly
 * those bytes: one instruction fewer, with a constant to keep in a register. */
static inline unsigned highBytesSat(Vec x)
{
    return topBits(addSat(x, splat(0x40)));
}

/* The length of the run of equal pairs that ends the chunk, some pair unequal:
 * what the next chunk carries. */
static inline unsigned countCarried(unsigned equal)
{
    return (unsigned)__builtin_clz(~equal << (32 - W));
}

/* 31 less that length, as the units step takes it: the bit scan gives it with
 * no complement. */
static inline unsigned findStart(unsigned equal)
{
    return 31u ^ countCarried(equal);
}

/* The lanes that end a unit of one bare byte: ends whose lane before is an end too,
 * or lane 0 when nothing is carried, and whose byte is not high. Worked out from
 * the masks alone, so that a branch on it never waits for the counts. */
static inline unsigned loneBareEnds(unsigned equal, unsigned carried, unsigned high)
{
    const unsigned ends = ~equal & kAllLanes;
    return ends & ((ends << 1) | (carried == 0)) & ~high;
}

/* What the look-ahead loop keeps of the next chunk x, at `at`, besides its equal
 * neighbours `same`. At 16 lanes, the lanes that loneBareEnds leaves out, from the
 * vectors with one mask: lane j is in an equal pair (`same`, or byte j equal to
 * byte j - 1, whose lane 0 tells whether a run is carried in, as the look-ahead
 * reads chunks in turn) or high. At 32 lanes its high bytes alone: there the
 * extra compare slows the chunks of lone bytes, bare ones above all, by more than
 * it saves the units step. Either way, for a chunk with no equal pair and nothing
 * carried, its high bytes. */
static inline unsigned maskAhead(const unsigned char *column, size_t at, Vec x, Vec same)
{
#if SV_KERNEL_WIDTH == 16
    return topBits(vor(vor(same, eq(x, load(column + at - 1))), addSat(x, splat(0x40))));
#else
    (void)column;
    (void)at;
    (void)same;
    return highBytes(x);
#endif
}

/* The same for a chunk with nothing carried into it, from its masks. */
static inline unsigned maskAheadFresh(unsigned equal, unsigned high)
{
#if SV_KERNEL_WIDTH == 16
    return loneBareEnds(equal, 0, high) ^ kAllLanes;
#else
    (void)equal;
    return high;
#endif
}

/* Whether the look-ahead loop codes a chunk of units, the next chunk's equal
 * pairs `nextEqual`, in the loop over stretches of units: at 16 lanes always; in
 * the avx512 pass where the next chunk has units too (random bytes have many a
 * lone chunk of units at that width); in the avx2 pass never: image-like columns
 * ran no faster with it. */
static inline bool enterUnitStretch(unsigned nextEqual)
{
#if SV_KERNEL_WIDTH == 16
    (void)nextEqual;
    return true;
#elif defined(SV_KERNEL_COMPRESS)
    return nextEqual != 0 && nextEqual != kAllLanes;
#else
    (void)nextEqual;
    return false;
#endif
}

/* The 16-byte pass takes a run's last bytes with one compare, and a column's last
 * run as one unit from the run loop (codeRunToEnd); the 32-byte passes a byte at
 * a time, and by the chunk steps: with those steps the avx512 pass ran image-like
 * and photo-like columns slower. */
const bool kRunEndSteps = W == 16;

/* The 32-byte passes ask for the bytes twice SUNVALE_PREFETCH_DISTANCE ahead once a
 * run, in columns longer than that: without it they read long runs from memory
 * slower than the 16-byte pass does. */
const bool kRunsAskAhead = W > 16;

/* The 16-byte pass codes stretches of lone chunks in a loop of their own; the
 * 32-byte passes take two lone chunks of one kind a pass of the look-ahead loop
 * (codeLonePairAhead). */
const bool kLoneStretches = W == 16;

/* The lanes that end a unit of one bare byte, as loneBareEnds, from maskAhead. */
static inline unsigned loneFromAhead(unsigned ahead, unsigned equal, unsigned carried)
{
#if SV_KERNEL_WIDTH == 16
    (void)equal;
    (void)carried;
    return ahead ^ kAllLanes;
#else
    return loneBareEnds(equal, carried, ahead);
#endif
}

/* The steps on one 16-byte half h of a chunk are functions of their own, called
 * with a constant h: where the compiler does not unroll a loop over the halves
 * (-O2), h would stay a variable and the halves would be moved at run time. */

/* The packed words of half h's two groups, each at its place from o. */
static inline void storeWordsHalf(Vec packedLow, Vec packedHigh, unsigned ends, unsigned h,
                                  unsigned char *o)
{
    storeHalf(o + 2 * countBitsBelow(ends, 2 * h), half(packedLow, h));
    storeHalf(o + 2 * countBitsBelow(ends, 2 * h + 1), half(packedHigh, h));
}

/* The same with some count bytes dropped: `lone` marks the lanes whose unit has
 * none, one byte less for each before a group. */
static inline void storeKeptHalf(Vec packedLow, Vec packedHigh, unsigned ends, unsigned lone,
                                 unsigned h, unsigned char *o)
{
    storeHalf(o + 2 * countBitsBelow(ends, 2 * h) - countBitsBelow(lone, 2 * h),
              half(packedLow, h));
    storeHalf(o + 2 * countBitsBelow(ends, 2 * h + 1) - countBitsBelow(lone, 2 * h + 1),
              half(packedHigh, h));
}

#if defined(SV_KERNEL_COMPRESS)
/* The 32 bytes of x as 32 words, byte j in the high byte of word j and the low
 * byte from `low`'s word j (index 64 + 2j of the pair). */
static inline __m512i wordsOf(__m256i x, __m512i low)
{
    const __m512i spread = _mm512_set_epi64(
        0x1F7E1E7C1D7A1C78, 0x1B761A7419721870, 0x176E166C156A1468, 0x1366126411621060,
        0x0F5E0E5C0D5A0C58, 0x0B560A5409520850, 0x074E064C054A0448, 0x0346024401420040);
    return _mm512_permutex2var_epi8(_mm512_castsi256_si512(x), spread, low);
}

/* The bytes of `words` whose bits are set in `keep`, in order, at o; returns
 * their end. A chunk's 64 bytes are stored whole, within the buffer as its 2W; the
 * column's last chunk, whose lanes reach past the code's bound, stores the kept
 * bytes alone. */
static inline unsigned char *storeKept(__m512i words, uint64_t keep, int last, unsigned char *o)
{
    const __m512i kept = _mm512_maskz_compress_epi8(keep, words);
    const unsigned n = (unsigned)__builtin_popcountll(keep);
    if (last)
        _mm512_mask_storeu_epi8((void *)o, _bzhi_u64(~(uint64_t)0, n), kept);
    else
        _mm512_storeu_si512((void *)o, kept);
    return o + n;
}

/* Lone bytes of both kinds: every byte after a count byte 0xC1, whose bit is kept
 * for the bytes above 0x3F alone. */
static inline unsigned char *codeMixedLoneBytes(Vec x, unsigned high, unsigned char *o)
{
    const __m512i words = wordsOf(x, _mm512_set1_epi16(SV_COUNT_FLAG | 1));
    return storeKept(words, _pdep_u64(high, 0x5555555555555555u) | 0xAAAAAAAAAAAAAAAAu, 0, o);
}

/* Every unit that ends in the chunk, as codeUnits takes them, packed by compress
 * with no table and no branch on the units' kinds: the words (position, value)
 * of the ends are packed to the front, each count is its position less the one
 * before (the first unit's start lies `carried` bytes before the chunk), and the
 * count bytes of lone bare bytes are dropped in a second compress. */
static inline unsigned char *codeUnitsCompressed(Vec x, unsigned equal, unsigned carried,
                                                 unsigned lone, int last, unsigned char *o)
{
    const unsigned ends = ~equal & kAllLanes;
    /* Positions from 32, so that the first unit's start before them is at least 0. */
    const __m512i position = _mm512_set_epi64(
        0x003F003E003D003C, 0x003B003A00390038, 0x0037003600350034, 0x0033003200310030,
        0x002F002E002D002C, 0x002B002A00290028, 0x0027002600250024, 0x0023002200210020);
    const __m512i packed = _mm512_maskz_compress_epi16(ends, wordsOf(x, position));
    /* Word j - 1 of the packed words, and for word 0 the first unit's start. */
    const __m512i upOneWord = _mm512_set_epi64(
        0x001E001D001C001B, 0x001A001900180017, 0x0016001500140013, 0x001200110010000F,
        0x000E000D000C000B, 0x000A000900080007, 0x0006000500040003, 0x0002000100000020);
    const __m512i before =
        _mm512_permutex2var_epi16(packed, upOneWord, _mm512_set1_epi16((short)(31 - carried)));
    const uint64_t countBytes = 0x5555555555555555u;
    __m512i words = _mm512_mask_sub_epi8(packed, countBytes, packed, before);
    words = _mm512_or_si512(words, _mm512_set1_epi16(SV_COUNT_FLAG)); /* count bytes alone */
    /* Units packed in order; the bare lone ones, found from the masks, keep their
     * value byte alone. */
    const uint64_t bare = _pext_u32(lone, ends);
    const uint64_t keep = (_pdep_u64(~bare, countBytes) | ~countBytes) &
                          _bzhi_u64(~(uint64_t)0, 2 * (unsigned)__builtin_popcount(ends));
    return storeKept(words, keep, last, o);
}
#endif

/* W lone bytes, every one above 0x3F, coded at o: 2W bytes. The avx512 pass
 * interleaves them with their counts by one byte permute and one store, not four
 * unpacks and four stores: its loop over such chunks runs a quarter fewer
 * instructions. */
static inline void codeAllHighBytes(Vec x, unsigned char *o)
{
#if defined(SV_KERNEL_COMPRESS)
    _mm512_storeu_si512((void *)o, wordsOf(x, _mm512_set1_epi16(SV_COUNT_FLAG | 1)));
#else
    for (unsigned h = 0; h < W / 16; h++)
        svGroups::expandAllHigh(half(x, h), o + 32 * h);
#endif
}

/* W lone bytes, `high` marking those above 0x3F, coded at o; returns the end of
 * their code. */
static inline unsigned char *codeLoneBytes(Vec x, unsigned high, unsigned char *o)
{
    if (high == 0) {
        store(o, x);
        return o + W;
    }
    if (high == kAllLanes) {
        codeAllHighBytes(x, o);
        return o + 2 * W;
    }
#if defined(SV_KERNEL_COMPRESS)
    return codeMixedLoneBytes(x, high, o);
#else
    for (unsigned h = 0; h < W / 16; h++) {
        const Half xh = half(x, h);
        o = svGroups::expandLone(xh, 0, (high >> 16 * h) & 0xFFu, o);
        o = svGroups::expandLone(xh, 1, (high >> (16 * h + 8)) & 0xFFu, o);
    }
    return o;
#endif
}

/* Every unit that ends within the chunk x at once, runs and lone bytes alike, with
 * no branch per unit, coded at o; returns the end of the code. A byte that ends a
 * unit stands for it: its count byte is 0xC0 | n, n the lanes since the end
 * before it; the count byte is kept unless n is 1 and the byte bare (`lone`, from
 * loneBareEnds). The first unit began `carried` bytes before the chunk (at most
 * 31, so no unit passes 63), given here as `start`, 31 - carried mod 256 (the
 * tail's first unit may start within the chunk). `equal` must have some bit
 * clear; the unit past the last end is left for the next chunk. Inlined by force:
 * at -O2, as mkoctfile builds, the compiler would call it for every chunk. */
__attribute__((always_inline)) static inline unsigned char *
codeUnitsAfter(Vec x, unsigned equal, unsigned start, unsigned lone, unsigned char *o)
{
#if defined(SV_KERNEL_COMPRESS)
    return codeUnitsCompressed(x, equal, (31u - start) & 0xFFu, lone, 0, o);
#else
    const unsigned ends = ~equal & kAllLanes;
    /* The ends of each group of 8 lanes come from a table, in order, numbered
     * from 32, and pick the units' values; each end less the one before it is
     * its count. Only a group's first needs the lanes before the group: the last
     * end before it, the greatest of the earlier groups' last ends, or
     * 31 - carried when there is none, which sits below every end and above the
     * zero of groups that end nothing (mod 256: the tail's first unit may start
     * within the chunk). */
    const Vec at = groupSlots(expandTable.endAt, ends);
    const Vec values = pick(x, at);
    const Vec before = groupMax(vor(upOne(at), inLane0(start)));
    const Vec count = add(sub(at, before), splat(SV_COUNT_FLAG));
    /* Words (count, value) of the groups 2h and 2h + 1 of each half h, a group's
     * at once, in the order of the groups, each store's tail overwritten by the
     * next. The ends are counted before the stores: after them the compiler
     * would read the table again, unable to tell that they leave it alone. */
    const Vec wordsLow = zipLow(count, values), wordsHigh = zipHigh(count, values);
    const size_t units = countBits(ends);
    if (__builtin_expect(lone == 0, 1)) {
        /* Every unit is a count and a value, as in images nearly always: hinted,
         * as the avx2 pass runs fewer instructions on image-like data so. */
        unsigned char *const end = o + 2 * units;
        storeWordsHalf(wordsLow, wordsHigh, ends, 0, o);
        if (W > 16)
            storeWordsHalf(wordsLow, wordsHigh, ends, 1, o);
        return end;
    }
    /* The lone bare units, count 0xC1 and the value's top bits clear, lose their
     * counts: a shuffle a group, picked by those words. Past a group's last word
     * the count is 0xC0 (its end less itself), and in a group that ends nothing
     * 0xC0 less an earlier end: never 0xC1, so no word there is taken for one. */
    const unsigned loneWords =
        topBits(eq(vxor(count, vand(values, splat(SV_COUNT_FLAG))), splat(SV_COUNT_FLAG | 1)));
    const Vec keptLow = shuffle(wordsLow, groupRows(expandTable.dropCounts, loneWords, 0));
    const Vec keptHigh = shuffle(wordsHigh, groupRows(expandTable.dropCounts, loneWords, 1));
    unsigned char *const end = o + 2 * units - countBits(lone);
    storeKeptHalf(keptLow, keptHigh, ends, lone, 0, o);
    if (W > 16)
        storeKeptHalf(keptLow, keptHigh, ends, lone, 1, o);
    return end;
#endif
}

/* The same, given `carried` itself. */
__attribute__((always_inline)) static inline unsigned char *
codeUnits(Vec x, unsigned equal, unsigned carried, unsigned lone, unsigned char *o)
{
    return codeUnitsAfter(x, equal, (31u - carried) & 0xFFu, lone, o);
}

/* Whether p[0..63) are all equal, given that x, the first W, are. */
static inline int isFullRun(const unsigned char *p, Vec x)
{
    const Vec v = broadcast0(x);
    Vec all = splat(0xFF);
    for (unsigned at = W; at < SV_RUN_MAX; at += W)
        all = vand(all, eq(load(p + (at + W <= SV_RUN_MAX ? at : SV_RUN_MAX - W)), v));
    return topBits(all) == kAllLanes;
}

/* The length of the run that starts at column[p], of which the first `known`
 * bytes are already seen to be equal: at most 63, and never reading past the
 * column, which has W bytes at least. */
static inline size_t measureRunAt(const unsigned char *column, size_t rows, size_t p, size_t known)
{
    const unsigned char v = column[p];
    const Vec vv = splat(v);
    size_t n = known;
    while (n < SV_RUN_MAX && rows - (p + n) >= W) {
        const unsigned differ = ~topBits(eq(load(column + p + n), vv)) & kAllLanes;
        if (differ != 0) {
            n += (size_t)__builtin_ctz(differ);
            break;
        }
        n += W;
    }
    if (!kRunEndSteps) {
        while (n < SV_RUN_MAX && p + n < rows && column[p + n] == column[p])
            n++;
    } else if (n < SV_RUN_MAX && p + n < rows && rows - (p + n) < W) {
        /* Fewer than W bytes are left: the column's last W, whose top r lanes
         * they are, and a stop at the column's end; a byte loop here cost a
         * column of 300 rows that ends in a run a fifth of its time. (After a
         * break, byte p + n differs and adds nothing.) */
        const unsigned r = (unsigned)(rows - (p + n));
        const unsigned differ = ~topBits(eq(load(column + rows - W), vv)) & kAllLanes;
        n += (size_t)__builtin_ctz((differ >> (W - r)) | (1u << r));
    }
    return n < SV_RUN_MAX ? n : SV_RUN_MAX;
}

/* A run that fills the chunk at i, and so goes on past it: its start is
 * i - carried. Codes it at o and returns where the column goes on. A run that
 * starts here and fills 63 bytes, the whole of a long run but its end, is seen
 * with a few compares and no loop. */
static inline size_t codeLongRun(const unsigned char *column, size_t rows, size_t i,
                                 unsigned carried, Vec x, unsigned char *o)
{
    const size_t from = i - carried;
    const size_t n = carried == 0 && rows - i >= SV_RUN_MAX && isFullRun(column + i, x)
                         ? SV_RUN_MAX
                         : measureRunAt(column, rows, from, carried + W + 1);
    o[0] = (unsigned char)(SV_COUNT_FLAG | n);
    o[1] = column[from];
    return from + n;
}

/* n bytes, 1 to 32, from `from` to o, in two moves that overlap where n is not a
 * power of two, each of a size known at compile time. */
static inline void copyBytes(unsigned char *o, const unsigned char *from, size_t n)
{
    if (n >= 16) {
        memcpy(o, from, 16);
        memcpy(o + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
        memcpy(o, from, 8);
        memcpy(o + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        memcpy(o, from, 4);
        memcpy(o + n - 4, from + n - 4, 4);
    } else {
        o[0] = from[0];
        o[n / 2] = from[n / 2];
        o[n - 1] = from[n - 1];
    }
}

/* The column's last rows - i bytes, 1 to W of them, with `carried` bytes before i
 * not yet coded, as one chunk: the column's last W bytes (rows >= W), from
 * t = rows - W, so that no byte past the column is read. Its first i - t lanes,
 * coded already, are made neither ends nor starts, and the carried unit's start
 * is put in lane 0 where it lies (before the chunk or within it), so that the
 * counts come out as in any chunk: no byte loop, whose branch per unit
 * mispredicts on noise. The stores for the lanes from 8g past i - t end at or
 * before out + 2(t + 8g + 8), within the buffer, as those of any chunk; those for
 * lanes before it store 16 bytes at o, which the caller sees fit. */
static inline unsigned char *codeTail(const unsigned char *column, size_t rows, size_t i,
                                      unsigned carried, unsigned char *o)
{
    const unsigned d = (unsigned)(W - (rows - i)); /* lanes before i */
    const Vec x = load(column + rows - W);
    /* Lanes below d: their index less d has the top bit set. */
    const Vec topBit = splat(0x80);
    const Vec coded = eq(vand(sub(laneIndex(), splat(d)), topBit), topBit);
    /* The column's last byte ends its unit. */
    const Vec same = vor(vand(eq(x, downOne(x)), downOne(splat(0xFF))), coded);
    const unsigned equal = topBits(same);
    const unsigned high = highBytes(x);
    /* Two kinds, with nothing carried, cost less plainly, and one branch tells
     * them from the rest: lone bare bytes, and a run that goes on from one of 63
     * (a long run's end). A tail of one unit is common in other data too, where
     * telling it apart would mispredict. */
    const unsigned bare = (((equal | high) >> d) | carried) == 0;
    const unsigned runOn =
        ((column[i - 1] ^ column[i]) | carried | ((equal >> d) ^ (kAllLanes >> d >> 1))) == 0;
    if (bare | runOn) {
        const size_t n = rows - i;
        if (runOn) /* one unit, as where a long run ends the column */
            return o + putUnit(o, n, column[rows - 1]);
        /* Lone bare bytes, as in noise below 0x40: their code is themselves. */
        copyBytes(o, column + i, n);
        return o + n;
    }
    const unsigned ends = ~equal & kAllLanes;
    const unsigned lone = ends & ((ends << 1) | ((unsigned)(carried == 0) << d)) & ~high;
#if defined(SV_KERNEL_COMPRESS)
    return codeUnitsCompressed(x, equal, (carried - d) & 0xFFu, lone, 1, o);
#else
    return codeUnits(x, equal, (carried - d) & 0xFFu, lone, o);
#endif
}

/* The chunks from *at on, with *carry bytes before it not yet coded (at most 31),
 * coded at o one at a time while a whole chunk is left; moves *at and *carry on
 * and returns the end of the code. */
static inline unsigned char *codeChunks(const unsigned char *column, size_t rows, size_t *at,
                                        unsigned *carry, unsigned char *o)
{
    size_t i = *at;
    unsigned carried = *carry;
    while (rows - i >= W) {
        prefetchAhead(column, rows, i);
        const Vec x = load(column + i);
        const Vec same = equalNeighbours(column, rows, i, x);
        const unsigned equal = topBits(same);
        if ((equal | carried) == 0) {
            o = codeLoneBytes(x, highBytes(x), o);
        } else if (equal == kAllLanes) {
            i = codeLongRun(column, rows, i, carried, x, o);
            o += 2;
            carried = 0;
            continue;
        } else {
            o = codeUnits(x, equal, carried, loneBareEnds(equal, carried, highBytes(x)), o);
        }
        carried = countCarried(equal);
        i += W;
    }
    *at = i;
    *carry = carried;
    return o;
}

/* The column's last 1 to W - 1 bytes, from i, with `carried` before i, after its
 * chunks, `end` the buffer's end; returns the end of the code. */
static inline unsigned char *codeLast(const unsigned char *column, size_t rows, size_t i,
                                      unsigned carried, unsigned char *o, const unsigned char *end)
{
    /* A code that fills its buffer nearly to here (lone bytes above 0x3F) ends
     * with a tail of under 8 bytes, which the plain loop takes. */
    if (W > 16 && rows < W) {
        /* Columns of 1 to 31 rows take the 16-byte steps, here in this target. */
        o = svKernel16::codeChunks(column, rows, &i, &carried, o);
        return rows == i ? o : svKernel16::codeLast(column, rows, i, carried, o, end);
    }
    /* A tail of up to 16 bytes as 16 lanes: half the work of 32. */
    if (W > 16 && rows - i <= 16 && end - o >= 16)
        return svKernel16::codeTail(column, rows, i, carried, o);
    if (rows >= W && end - o >= 16)
        return codeTail(column, rows, i, carried, o);
    return o + encodeColumnPortable(column + i - carried, rows - i + carried, o);
}

/* Out of line, once a column: inlined, it slowed the avx512 pass on bare bytes
 * and long runs. */
__attribute__((noinline)) static unsigned char *codeEnd(const unsigned char *column, size_t rows,
                                                        size_t i, unsigned carried,
                                                        unsigned char *o, const unsigned char *end)
{
    return codeLast(column, rows, i, carried, o, end);
}

/* The column from i on, with `carried` bytes before i not yet coded (at most 31),
 * coded at o, `end` the buffer's end; returns the end of the code. */
static inline unsigned char *codeRest(const unsigned char *column, size_t rows, size_t i,
                                      unsigned carried, unsigned char *o, const unsigned char *end)
{
    o = codeChunks(column, rows, &i, &carried, o);
    /* Columns of a multiple of W rows end with nothing left. */
    return rows == i ? o : codeEnd(column, rows, i, carried, o, end);
}

/* Asks for the bytes SUNVALE_PREFETCH_DISTANCE ahead, or near the column's end its last
 * byte; a column no longer than that asks for nothing. Cheaper than prefetchAhead,
 * for the loop over stretches of lone chunks, whose time at 16 bytes a chunk is
 * mostly such overhead. */
static inline void prefetchFar(const unsigned char *column, size_t rows, size_t i)
{
    const size_t ahead = i + SUNVALE_PREFETCH_DISTANCE;
    if (rows > SUNVALE_PREFETCH_DISTANCE)
        __builtin_prefetch(column + (ahead < rows - 1 ? ahead : rows - 1));
}

/* Two chunks of lone bytes, x then y, `high` and `yhigh` marking those above 0x3F,
 * coded at o with one branch on their kind; returns the end of their code. For
 * the 16-byte pass: a chunk a half. */
static inline unsigned char *codeLonePair(Vec x, unsigned high, Vec y, unsigned yhigh,
                                          unsigned char *o)
{
    if ((high | yhigh) == 0) {
        store(o, x);
        store(o + W, y);
        return o + 2 * W;
    }
    if ((high & yhigh) == kAllLanes) {
        svGroups::expandAllHigh(half(x, 0), o);
        svGroups::expandAllHigh(half(y, 0), o + 2 * W);
        return o + 4 * W;
    }
    o = svGroups::expandLone(half(x, 0), 0, high & 0xFFu, o);
    o = svGroups::expandLone(half(x, 0), 1, high >> 8, o);
    o = svGroups::expandLone(half(y, 0), 0, yhigh & 0xFFu, o);
    return svGroups::expandLone(half(y, 0), 1, yhigh >> 8, o);
}

/* A column of exactly 16 rows, the 16-byte pass's one chunk with nothing
 * carried, its last byte ending its unit: no loop, no prefetch and no tail, so
 * that arrays of such columns pay the chunk's own work alone. */
static inline size_t codeSixteenRows(const unsigned char *column, unsigned char *out)
{
    const Vec x = load(column);
    const unsigned equal = topBits(vand(eq(x, downOne(x)), downOne(splat(0xFF))));
    const unsigned high = highBytes(x);
    const unsigned char *const end =
        equal == 0 ? codeLoneBytes(x, high, out)
                   : codeUnits(x, equal, 0, loneBareEnds(equal, 0, high), out);
    return (size_t)(end - out);
}

/* The column's last 1 to 2W bytes, from i, with nothing carried, when they are
 * one run, as where a column of long runs ends: coded at o as one unit with two
 * compares, not by the chunk and tail steps; returns the code's size, or 0 when
 * they are not one run, or more than 63 bytes. rows >= 2W. */
static inline size_t codeRunToEnd(const unsigned char *column, size_t rows, size_t i,
                                  unsigned char *o)
{
    const unsigned r = (unsigned)(rows - i);
    const unsigned last = column[rows - 1];
    const Vec v = splat(last);
    const uint64_t differ = ~((uint64_t)topBits(eq(load(column + rows - 2 * W), v)) |
                              (uint64_t)topBits(eq(load(column + rows - W), v)) << W);
    if (2 * W > SV_RUN_MAX && r > SV_RUN_MAX)
        return 0;
    return (differ << (64 - 2 * W)) >> (64 - r) == 0 ? putUnit(o, r, last) : 0;
}

/* A chunk as the look-ahead loop holds it: its bytes, its equal pairs, and what
 * maskAhead keeps of it. */
struct Chunk {
    Vec x;
    unsigned equal;
    unsigned ahead;
};

/* The chunk at base + at, whose next byte is in the column. */
static inline Chunk lookAt(const unsigned char *base, size_t at)
{
    const Vec x = load(base + at);
    const Vec same = eq(x, load(base + at + 1));
    return Chunk{x, topBits(same), maskAhead(base, at, x, same)};
}

/* The same for a chunk with nothing carried into it. */
static inline Chunk lookAtFresh(const unsigned char *base, size_t at)
{
    const Vec x = load(base + at);
    const unsigned equal = topBits(eq(x, load(base + at + 1)));
    return Chunk{x, equal, maskAheadFresh(equal, highBytes(x))};
}

/* A stretch of lone chunks from *at, c the first and next the one after, as in
 * noise: two a pass, in a loop that keeps its state in registers. It leaves at
 * the first chunk with equal neighbours, by one branch for either chunk of the
 * pair, so that the look-ahead loop, which codes that chunk, finds its own branch
 * on the chunk's kind foretold by which one left. */
__attribute__((always_inline)) static inline void codeLoneStretch(const unsigned char *column,
                                                                  size_t rows, size_t *at, Chunk *c,
                                                                  Chunk next, unsigned char **out)
{
    size_t i = *at;
    unsigned char *o = *out;
    Vec x = c->x, y = next.x;
    unsigned xhigh = c->ahead, yequal = next.equal, yhigh = highBytesSat(next.x);
    for (;;) {
        if (yequal != 0) {
            o = codeLoneBytes(x, xhigh, o);
            i += W;
            *c = Chunk{y, yequal, maskAheadFresh(yequal, yhigh)};
            break;
        }
        prefetchFar(column, rows, i);
        o = codeLonePair(x, xhigh, y, yhigh, o);
        i += 2 * W;
        if (rows - i < 2 * W + 1)
            break;
        x = load(column + i);
        const unsigned equal = topBits(eq(x, load(column + i + 1)));
        xhigh = highBytesSat(x);
        if (equal != 0) {
            *c = Chunk{x, equal, maskAheadFresh(equal, xhigh)};
            break;
        }
        y = load(column + i + W);
        yequal = topBits(eq(y, load(column + i + W + 1)));
        yhigh = highBytesSat(y);
    }
    *at = i;
    *out = o;
}

/* Two lone chunks, c at *at and next, nothing carried into c, when both are all
 * bare or all high, as in stretches of either: coded with one branch for the two;
 * returns 0, coding nothing, when they are not. Moves *at and *c on. */
__attribute__((always_inline)) static inline int codeLonePairAhead(const unsigned char *column,
                                                                   size_t rows, size_t *at,
                                                                   Chunk *c, Chunk next,
                                                                   unsigned char **out)
{
    const unsigned high = c->ahead;
    if ((next.equal | (high ^ next.ahead)) != 0 || ((high + 1) & kAllLanes) > 1 ||
        rows - *at < 3 * W + 1)
        return 0;
    *out = codeLoneBytes(next.x, high, codeLoneBytes(c->x, high, *out));
    *at += 2 * W;
    *c = lookAt(column, *at);
    return 1;
}

/* Full runs from the chunk c at *at on, *carry bytes before it in the same run:
 * one unit at a time while the chunk is one run, with no look ahead, which runs
 * cannot use. Returns 1 when that codes the rest of the column, else leaves *at,
 * *c at the first chunk that is not one run, with nothing carried. */
__attribute__((always_inline)) static inline int codeRunStretch(const unsigned char *column,
                                                                size_t rows, size_t *at,
                                                                unsigned *carry, Chunk *c,
                                                                unsigned char **out)
{
    size_t i = *at;
    unsigned char *o = *out;
    Vec x = c->x;
    unsigned carried = *carry, equal;
    do {
        if (kRunsAskAhead && rows > 2 * SUNVALE_PREFETCH_DISTANCE)
            __builtin_prefetch(column + i + 2 * SUNVALE_PREFETCH_DISTANCE);
        i = codeLongRun(column, rows, i, carried, x, o);
        o += 2;
        carried = 0;
        if (rows - i < 2 * W + 1) {
            /* The column's end, as in a column that is one long run: its last
             * bytes, when they are one run, are one unit. */
            const size_t unit = rows == i || !kRunEndSteps ? 0 : codeRunToEnd(column, rows, i, o);
            *at = i;
            *carry = 0;
            *out = o + unit;
            return rows == i || unit != 0;
        }
        x = load(column + i);
        equal = topBits(eq(x, load(column + i + 1)));
    } while (equal == kAllLanes);
    /* A run of more than 63 goes on into this chunk's first byte, yet carries
     * nothing: it is coded already. */
    *c = Chunk{x, equal, maskAheadFresh(equal, highBytes(x))};
    *at = i;
    *carry = 0;
    *out = o;
    return 0;
}

/* A stretch of chunks of units from c at *at, *carry bytes carried in, next the
 * chunk after, as in images: two a pass, in a loop whose chunks swap roles, so
 * that no state moves from one chunk to the next. It leaves at the first chunk
 * of lone bytes or of a full run, which the look-ahead loop then looks at anew. */
__attribute__((always_inline)) static inline void codeUnitStretch(const unsigned char *column,
                                                                  size_t rows, size_t *at,
                                                                  unsigned *carry, Chunk *c,
                                                                  Chunk next, unsigned char **out)
{
    Vec x = c->x, y = next.x;
    unsigned equal = c->equal, ahead = c->ahead;
    unsigned yequal = next.equal, yahead = next.ahead;
    unsigned char *o = *out;
    const unsigned char *p = column + *at;
    const unsigned char *const stop = column + rows - (2 * W + 1);
    /* A chunk carries a run on where its last pair is equal. */
    const unsigned lastPair = 1u << (W - 1);
    unsigned start = 31u - *carry;
    for (;;) {
        /* Once a pair of chunks, one cache line, and twice as far as the look-ahead
         * loop; a short column asks for the columns after it, which come next. */
        if (W >= SUNVALE_AHEAD_PREFETCH_MIN_WIDTH)
            __builtin_prefetch(p + 2 * SUNVALE_PREFETCH_DISTANCE);
        o = codeUnitsAfter(x, equal, start, loneFromAhead(ahead, equal, 31u - start), o);
        start = findStart(equal);
        p += W;
        if (p > stop || (yequal | (equal & lastPair)) == 0 || yequal == kAllLanes) {
            x = y;
            equal = yequal;
            ahead = yahead;
            break;
        }
        const Chunk nx = lookAt(p, W);
        x = nx.x;
        equal = nx.equal;
        ahead = nx.ahead;
        o = codeUnitsAfter(y, yequal, start, loneFromAhead(yahead, yequal, 31u - start), o);
        start = findStart(yequal);
        p += W;
        if (p > stop || (equal | (yequal & lastPair)) == 0 || equal == kAllLanes)
            break;
        const Chunk ny = lookAt(p, W);
        y = ny.x;
        yequal = ny.equal;
        yahead = ny.ahead;
    }
    *c = Chunk{x, equal, ahead};
    *carry = 31u - start;
    *at = (size_t)(p - column);
    *out = o;
}

/* The column, rows >= 17, coded at out; returns the code's size. The chunks are
 * looked at one ahead of their coding: the branches on a chunk's kind then find
 * their masks long computed, and a mispredicted one costs the refill alone, not
 * the wait for the loads and compares behind it (random, image-like and
 * photo-like columns mispredict them often). */
static inline size_t encode(const unsigned char *column, size_t rows, unsigned char *out)
{
    unsigned char *o = out;
    size_t i = 0;
    unsigned carried = 0; /* column[i - carried .. i) are a run that is not coded yet */
    /* While the next chunk, and the byte after it, are in the column. */
    if (rows >= 2 * W + 1) {
        Chunk c = lookAtFresh(column, 0);
        while (rows - i >= 2 * W + 1) {
            if (W >= SUNVALE_AHEAD_PREFETCH_MIN_WIDTH)
                prefetchAhead(column, rows, i);
            const Chunk next = lookAt(column, i + W);
            if ((c.equal | carried) == 0) {
                if (kLoneStretches) {
                    codeLoneStretch(column, rows, &i, &c, next, &o);
                    continue;
                }
                if (codeLonePairAhead(column, rows, &i, &c, next, &o))
                    continue;
                o = codeLoneBytes(c.x, c.ahead, o); /* and nothing is carried */
            } else if (c.equal == kAllLanes) {
                if (codeRunStretch(column, rows, &i, &carried, &c, &o))
                    return (size_t)(o - out);
                continue;
            } else if (enterUnitStretch(next.equal)) {
                codeUnitStretch(column, rows, &i, &carried, &c, next, &o);
                continue;
            } else {
                o = codeUnits(c.x, c.equal, carried, loneFromAhead(c.ahead, c.equal, carried), o);
                carried = countCarried(c.equal);
            }
            c = next;
            i += W;
        }
    }
    return (size_t)(codeRest(column, rows, i, carried, o, out + 2 * rows) - out);
}
} // namespace SV_KERNEL_NS
#if SV_KERNEL_WIDTH == 16
#define SV_KERNEL16_DEFINED 1
#endif

#if defined(SV_KERNEL_ENTRY)
/* Codes `rows` bytes of one column into `out`, which holds 2*rows bytes, and
 * returns the number of bytes stored, as encodeColumnPortable does. */
SV_KERNEL_ENTRY_ATTR static size_t SV_KERNEL_ENTRY(const unsigned char *column, size_t rows,
                                                   unsigned char *out)
{
    /* Columns of at most one 16-byte chunk, as in arrays of short columns, go
     * straight to their step: the kernel's loops cost more than the chunk. */
    if (rows <= 16) /* no 32-byte instruction has run: nothing to clear */
        return rows == 16 ? svKernel16::codeSixteenRows(column, out)
                          : encodeColumnPortable(column, rows, out);
    const size_t len = SV_KERNEL_NS::encode(column, rows, out);
    SV_KERNEL_NS::leavePass();
    return len;
}
#endif

#endif /* SV_KERNEL_WIDTH */
#endif /* !SUNVALE_SHARED_ONLY */
