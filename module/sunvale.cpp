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
 * BUILDING: one source file, built by the host's own command (mkoctfile --mex
 * sunvale.cpp, C++14 or later) or by this repository's CMake. A builder may set:
 *
 *   SUNVALE_ENCODER_PORTABLE, _SSE2, _SSSE3, _AVX2
 *                            force one encoder path (the vector ones with no
 *                            check of the CPU); by default x86 builds choose per call
 *   SV_PREFETCH_DISTANCE     how far ahead the encoder asks for bytes (512)
 *   SV_PREFETCH_NEXT_COLUMN  1: ask for the next column's start before coding (0)
 *   SV_ASK_CPU_MIN_BYTES     the smallest array for which the call asks the CPU
 *                            for a wider path (16384)
 *   SV_STREAM_BUFFER_MIN, _MAX, _SHARE
 *                            the stream's buffer: a SHARE-th of the array, from
 *                            MIN to MAX bytes (64 KiB, 1 MiB, 64)
 *   SV_PAGE                  the page size the stream buffer is matched to (4096)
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
/* The release, readable in the binary; the build holds it to the project's version. */
[[maybe_unused]]
#if defined(__GNUC__)
__attribute__((used))
#endif
static const char sunvaleVersion[] = "sunvale 1.0.0";

/*-************************************************************
 *  Tuning
 **************************************************************/
/* How far ahead of its reads the encoder asks for bytes, within the column, and
 * how much of the next column the call asks for before coding it. */
#ifndef SV_PREFETCH_DISTANCE
#define SV_PREFETCH_DISTANCE 512u
#endif
/* Whether the call asks for the start of the next column before coding this one.
 * It paid on a Zen 1, whose own prefetch fell behind; on a Zen 3 (AMD EPYC, family
 * 25 model 1) the hardware keeps up and the asks only slowed long runs: off. */
#ifndef SV_PREFETCH_NEXT_COLUMN
#define SV_PREFETCH_NEXT_COLUMN 0
#endif
/* Arrays of fewer bytes take the x86 baseline path without asking the CPU for a
 * wider one: under a hypervisor the question leaves the guest and costs more than
 * a wider path saves on a small array. Set, on a Zen 3 (AMD EPYC, family 25 model
 * 1) under KVM, to twice the size at which AVX2 wins the question back on images
 * and random bytes. */
#ifndef SV_ASK_CPU_MIN_BYTES
#define SV_ASK_CPU_MIN_BYTES 16384u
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
/* The page size the stream buffer's start is matched to (see checkArgsAndOpen). */
#ifndef SV_PAGE
#define SV_PAGE ((size_t)4096)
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
 *  Column encoder
 **************************************************************/
/* Four ways to code a column, all giving the same bytes:
 *
 *   portable  the plain loop below, for any CPU;
 *   sse2      16 bytes at a time: one compare finds the runs, lone bytes are
 *             stored two bytes at a time; the x86-64 baseline;
 *   ssse3     lone bytes spread to their code by one byte shuffle per 8 of
 *             them, and every unit that ends in a chunk coded at once, packed
 *             by shuffles;
 *   avx2      the ssse3 path's steps on 32 bytes at a time; taken over ssse3
 *             wherever the CPU has it, as on a Zen 3 (AMD EPYC, family 25 model
 *             1) it codes every class at least as fast. A CPU that splits 256-bit
 *             operations in two, as Zen 1 does, may gain little from it.
 *
 * The plain loop has a branch per byte that random data mispredicts; the shuffle
 * paths have none per byte or per unit.
 *
 * A build can force one path: -DSUNVALE_ENCODER_PORTABLE, _SSE2, _SSSE3 or _AVX2
 * (the last two run with no check of the CPU, for the tests). Otherwise x86
 * builds with SSE2 have all four and choose in each call (choosePath), and every
 * other build, 32-bit x86 without SSE2 among them, has the portable loop alone. */
#if defined(SUNVALE_ENCODER_PORTABLE) + defined(SUNVALE_ENCODER_SSE2) +                            \
        defined(SUNVALE_ENCODER_SSSE3) + defined(SUNVALE_ENCODER_AVX2) >                           \
    1
#error "force at most one encoder path"
#endif
#if defined(SUNVALE_ENCODER_PORTABLE) || defined(SUNVALE_ENCODER_SSE2) ||                          \
    defined(SUNVALE_ENCODER_SSSE3) || defined(SUNVALE_ENCODER_AVX2)
#define SV_FORCED 1
#endif
#if defined(__GNUC__) && defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define SV_X86 1
#endif
#if defined(SV_FORCED) && !defined(SUNVALE_ENCODER_PORTABLE) && !defined(SV_X86)
#error "the SSE2, SSSE3 and AVX2 encoder paths need an x86 compiler with SSE2"
#endif
#if defined(SV_X86) && (!defined(SV_FORCED) || defined(SUNVALE_ENCODER_SSE2))
#define SV_BUILD_SSE2 1
#endif
#if defined(SV_X86) && (!defined(SV_FORCED) || defined(SUNVALE_ENCODER_SSSE3))
#define SV_BUILD_SSSE3 1
#endif
#if defined(SV_X86) && (!defined(SV_FORCED) || defined(SUNVALE_ENCODER_AVX2))
#define SV_BUILD_AVX2 1
#endif
/* The 16-byte shuffle steps: the ssse3 path, and the avx2 path's last bytes. */
#if defined(SV_BUILD_SSSE3) || defined(SV_BUILD_AVX2)
#define SV_SHUFFLE 1
#endif
#if defined(SV_BUILD_SSE2) || defined(SV_SHUFFLE)
#define SV_VECTOR 1
#endif
/* Not forced: the call asks the CPU which path to take. */
#if defined(SV_X86) && !defined(SV_FORCED)
#define SV_CHOOSE_IN_CALL 1
#endif

#if defined(SV_VECTOR)
#include <immintrin.h>
#endif
#if defined(SV_CHOOSE_IN_CALL)
#include <cpuid.h>
#endif

/* The paths this build has: what choosePath answers and encodeColumn switches on. */
enum EncoderPath {
    SV_PATH_PORTABLE,
#if defined(SV_BUILD_SSE2)
    SV_PATH_SSE2,
#endif
#if defined(SV_BUILD_SSSE3)
    SV_PATH_SSSE3,
#endif
#if defined(SV_BUILD_AVX2)
    SV_PATH_AVX2,
#endif
};

/* Codes `rows` bytes of one column into `out`, which holds at least 2*rows bytes,
 * and returns the number of bytes stored. Runs are taken greedily from the start.
 * The worst case, every byte above 0x3F with no two neighbours equal, fills all
 * 2*rows bytes, which is why the caller's buffer never needs an overflow check.
 * The vector paths end with this loop on the last few bytes of a column. */
static size_t encodeColumnPortable(const unsigned char *column, size_t rows, unsigned char *out)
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

#if defined(SV_VECTOR)
/* The vector paths look at 16 (avx2: 32) bytes at a time, from i with i + 16 <= rows,
 * and find in one compare which neighbours are equal. A chunk with none is 16 lone
 * bytes. Otherwise the SSE2 path codes the lone bytes before the first equal pair
 * and the run there, and takes its next 16 bytes from the byte after that run;
 * the shuffle paths code every unit that ends in the chunk and carry the rest.
 * The last bytes of a column, fewer than 16, go through the plain loop from the
 * start of a unit, where that loop would be too.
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

#endif /* SV_VECTOR */

#if defined(SV_BUILD_SSE2)
/* The run of the chunk at i that begins at chunk byte k, the first equal pair:
 * stores its count and value byte at out and moves *i past it. */
static inline void codeRun(const unsigned char *column, size_t rows, size_t *i, unsigned k,
                           unsigned equal, unsigned char *out)
{
    /* Equal pairs from k on, without a break: the run has one byte more. */
    const unsigned pairs = (unsigned)__builtin_ctz(~(equal >> k));
    size_t n = pairs + 1;
    /* All pairs to the chunk's end: byte 16 belongs to the run too, and more may. */
    if (k + pairs == 16)
        n = runLength(column, rows, *i + k, n);
    out[0] = (unsigned char)(SV_COUNT_FLAG | n);
    out[1] = column[*i + k];
    *i += k + n;
}
/* The first k lone bytes at `bytes`, two bytes stored per byte: count byte and
 * value when it is above 0x3F, else the value and one byte that the next store
 * overwrites. No branch on the values, which random data would mispredict. */
static inline size_t codeLoneBytes(const unsigned char *bytes, unsigned k, unsigned char *out)
{
    size_t len = 0;
    for (unsigned j = 0; j < k; j++) {
        const unsigned v = bytes[j];
        const unsigned high = v > SV_BARE_MAX;
        const uint16_t pair = (uint16_t)(high ? (v << 8) | SV_COUNT_FLAG | 1 : v);
        memcpy(out + len, &pair, 2); /* x86 is little-endian: the first byte is the low one */
        len += 1 + high;
    }
    return len;
}

static size_t encodeColumnSse2(const unsigned char *column, size_t rows, unsigned char *out)
{
    size_t len = 0;
    size_t i = 0;
    while (rows - i >= 16) {
        prefetchAhead(column, rows, i);
        const __m128i x = _mm_loadu_si128((const __m128i *)(column + i));
        const unsigned equal = (unsigned)_mm_movemask_epi8(equalNeighbours(column, rows, i, x));
        if (equal == 0) {
            size_t n = codeUniformChunk(x, highBytes(x), out + len);
            if (n == 0)
                n = codeLoneBytes(column + i, 16, out + len);
            len += n;
            i += 16;
            continue;
        }
        const unsigned k = (unsigned)__builtin_ctz(equal);
        len += codeLoneBytes(column + i, k, out + len);
        codeRun(column, rows, &i, k, equal, out + len);
        len += 2;
    }
    if (i == rows)
        return len;
    return len + encodeColumnPortable(column + i, rows - i, out + len);
}
#endif /* SV_BUILD_SSE2 */

#if defined(SV_SHUFFLE)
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
#endif /* SV_SHUFFLE */

#if defined(SV_BUILD_SSSE3)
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
#endif /* SV_BUILD_SSSE3 */

#if defined(SV_BUILD_AVX2)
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
#endif /* SV_BUILD_AVX2 */

/*-************************************************************
 *  Choice of path
 **************************************************************/
#if defined(SV_CHOOSE_IN_CALL)
/* The low half of XCR0: which register state the system saves on a switch. */
static unsigned savedRegisterState(void)
{
    unsigned low, high;
    __asm__ __volatile__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    (void)high;
    return low;
}

/* The widest path that the CPU runs and the system supports: for AVX2, the CPU
 * has it and POPCNT, and the system saves the XMM and YMM registers (XCR0 bits 1
 * and 2).
 * Asked with cpuid itself, not __builtin_cpu_supports, which reads a table that a
 * constructor fills when the module loads. */
static enum EncoderPath widestPath(void)
{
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
}
#endif

/* The one choice of path for a call on an array of rows * cols bytes, made once
 * per call: the forced path, or on x86 the widest path the machine has, asked
 * only for arrays of SV_ASK_CPU_MIN_BYTES or more and nothing kept for the next
 * call; else the portable loop. */
static enum EncoderPath choosePath(size_t rows, size_t cols)
{
#if defined(SUNVALE_ENCODER_AVX2)
    (void)rows;
    (void)cols;
    return SV_PATH_AVX2;
#elif defined(SUNVALE_ENCODER_SSSE3)
    (void)rows;
    (void)cols;
    return SV_PATH_SSSE3;
#elif defined(SUNVALE_ENCODER_SSE2)
    (void)rows;
    (void)cols;
    return SV_PATH_SSE2;
#elif defined(SV_CHOOSE_IN_CALL)
    const size_t bytes = cols != 0 && rows > SIZE_MAX / cols ? SIZE_MAX : rows * cols;
    return bytes < SV_ASK_CPU_MIN_BYTES ? SV_PATH_SSE2 : widestPath();
#else
    (void)rows;
    (void)cols;
    return SV_PATH_PORTABLE;
#endif
}

/* Codes one column with the call's path. */
static inline size_t encodeColumn(enum EncoderPath path, const unsigned char *column, size_t rows,
                                  unsigned char *out)
{
    switch (path) {
#if defined(SV_BUILD_AVX2)
    case SV_PATH_AVX2:
        return encodeColumnAvx2(column, rows, out);
#endif
#if defined(SV_BUILD_SSSE3)
    case SV_PATH_SSSE3:
        return encodeColumnSsse3(column, rows, out);
#endif
#if defined(SV_BUILD_SSE2)
    case SV_PATH_SSE2:
        return encodeColumnSse2(column, rows, out);
#endif
    case SV_PATH_PORTABLE:
        break;
    }
    return encodeColumnPortable(column, rows, out);
}

#if SV_PREFETCH_NEXT_COLUMN
/* Asks for the first SV_PREFETCH_DISTANCE bytes of a column before it is coded.
 * The encoder looks that far ahead within its own column and never past it, so
 * the start of the next one would come from memory on demand. */
static void prefetchColumn(const unsigned char *column, size_t rows)
{
#if defined(__GNUC__)
    const size_t span = rows < SV_PREFETCH_DISTANCE ? rows : SV_PREFETCH_DISTANCE;
    for (size_t k = 0; k < span; k += 64)
        __builtin_prefetch(column + k);
#else
    (void)column;
    (void)rows;
#endif
}
#endif

/*-************************************************************
 *  Gateway
 **************************************************************/
/* Raises the standard library's text for `err`. An error number of 0 would read
 * "Success", which must never be what a failure says. */
static void raiseErrno(int err)
{
    mexErrMsgTxt(strerror(err != 0 ? err : EIO));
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

/* Checks the call, copies the file name out and opens the file for appending.
 * Hands back the open file, the data array and, when the data is not empty, the
 * zero-filled column buffer of 2*M bytes and the stream's buffer, which the stream
 * uses until it is closed (both NULL for an empty array, which writes nothing).
 *
 * Both buffers are taken here, before the open, because a failed allocation ends
 * the call inside mxCalloc: taken after the open, it would leave the file open in
 * the host for good. Every size is checked before anything is taken. */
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

    const int empty = mxIsEmpty(prhs[1]);
    size_t rows = 0;
    if (!empty) {
        rows = mxGetM(prhs[1]);
        if (rows > SIZE_MAX / 2)
            mexErrMsgTxt(SV_ERR_TOO_MANY_ROWS);
    }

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
    if (!empty) {
        column = (unsigned char *)mxCalloc(2 * rows, 1);
        streamLen = streamBufferSize(rows, mxGetN(prhs[1]));
        stream = (char *)mxCalloc(streamLen, 1);
    }

    *file = fopen(name, "ab");
    if (*file == NULL) {
        const int err = errno;
        mxFree(stream);
        mxFree(column);
        mxFree(name);
        raiseErrno(err);
    }
    /* Before any write, as setvbuf requires. Refused, the stream keeps its own
     * buffer, which works the same, only slower. */
    if (stream != NULL) {
        /* The stream copies each column's code from the column buffer into its own.
         * Some CPUs (AMD Zen 3) copy far slower when the copy lands 1 to 31
         * bytes past its source modulo 4 KiB, and codes of whole 4 KiB (bare bytes,
         * the worst case) would land so on every column: a buffer that starts at the
         * column buffer's offset in its page keeps them in step. */
        size_t skip = 0;
        if (streamLen >= 2 * SV_PAGE)
            skip = ((uintptr_t)column - (uintptr_t)stream) % SV_PAGE;
        (void)setvbuf(*file, stream + skip, _IOFBF, streamLen - skip);
    }
    *data = prhs[1];
    *buffer = column;
    *streamBuffer = stream;
    mxFree(name);
}

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    (void)plhs; /* no outputs, ever: the count was checked */
    FILE *file = NULL;
    const mxArray *data = NULL;
    unsigned char *buffer = NULL;
    char *streamBuffer = NULL;
    checkArgsAndOpen(nlhs, nrhs, prhs, &file, &data, &buffer, &streamBuffer);

    if (buffer == NULL) {
        /* Empty array: nothing is written, but a close can still fail. */
        if (fclose(file) != 0)
            raiseErrno(errno);
        return;
    }

    const size_t cols = mxGetN(data);
    const size_t rows = mxGetM(data);
    const unsigned char *cursor = (const unsigned char *)mxGetData(data);

    const enum EncoderPath path = choosePath(rows, cols);
    for (size_t c = 0; c < cols; c++) {
#if SV_PREFETCH_NEXT_COLUMN
        if (c + 1 < cols)
            prefetchColumn(cursor + rows, rows);
#endif
        const size_t len = encodeColumn(path, cursor, rows, buffer);
        cursor += rows;
        /* One write per column, straight after it is coded; the stream decides when
         * its buffer goes to the file. The error number is kept before the close,
         * which may set errno to something else. The stream's buffer is released
         * only once the stream is closed: the close still writes from it. */
        if (fwrite(buffer, 1, len, file) < len) {
            const int err = errno;
            fclose(file);
            mxFree(streamBuffer);
            mxFree(buffer);
            raiseErrno(err);
        }
    }

    mxFree(buffer);
    /* Buffered bytes reach the file only here: a full disk shows at the close. */
    const int closed = fclose(file);
    const int err = errno;
    mxFree(streamBuffer);
    if (closed != 0)
        raiseErrno(err);
}
