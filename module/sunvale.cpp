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
/* How far ahead of its reads the encoder asks for bytes, within the column, and
 * how much of the next column the call asks for before coding it. Old against
 * new on arrays far larger than the caches, 512 bytes coded bare bytes, long runs
 * and the worst case 4 to 12% faster than 1 KiB, and 2 KiB ran 5 to 15% slower. */
#define SV_PREFETCH_DISTANCE 512u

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
/* Three ways to code a column, all giving the same bytes:
 *
 *   portable  the plain loop below, for any CPU;
 *   sse2      16 bytes at a time: one compare finds the runs, lone bytes are
 *             stored two bytes at a time; the x86-64 baseline;
 *   ssse3     lone bytes spread to their code by one byte shuffle per 8 of
 *             them, and every unit that ends in a chunk coded at once, packed
 *             by shuffles; chosen in the call when the CPU has it.
 *
 * Measured on 64 MiB per class in columns of 4096 rows (make bench, AMD EPYC
 * under KVM), the plain loop codes random bytes at 0.2 GB/s: a branch per byte
 * that it cannot predict. The shuffle path has no branch per byte or per unit.
 * Built for AVX, whose three-operand forms save the register copies, the SSSE3
 * path ran no faster, and that CPU splits 256-bit operations in two; so there is
 * no AVX2 path: each 8 lone bytes spread to 16, which one 128-bit shuffle covers.
 *
 * A build can force one path: -DSUNVALE_ENCODER_PORTABLE, _SSE2 or _SSSE3 (the
 * last with no check of the CPU, for the tests). Otherwise x86 builds with SSE2
 * use sse2 and ask the CPU for ssse3 once per call, and every other build,
 * 32-bit x86 without SSE2 among them, uses the portable loop. */
#if defined(SUNVALE_ENCODER_PORTABLE) + defined(SUNVALE_ENCODER_SSE2) +                            \
        defined(SUNVALE_ENCODER_SSSE3) >                                                           \
    1
#error "force at most one encoder path"
#endif
#if defined(__GNUC__) && defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define SV_X86 1
#endif
#if (defined(SUNVALE_ENCODER_SSE2) || defined(SUNVALE_ENCODER_SSSE3)) && !defined(SV_X86)
#error "the SSE2 and SSSE3 encoder paths need an x86 compiler with SSE2"
#endif
#if defined(SV_X86) && !defined(SUNVALE_ENCODER_PORTABLE) && !defined(SUNVALE_ENCODER_SSSE3)
#define SV_BUILD_SSE2 1
#endif
#if defined(SV_X86) && !defined(SUNVALE_ENCODER_PORTABLE) && !defined(SUNVALE_ENCODER_SSE2)
#define SV_BUILD_SSSE3 1
#endif
#if defined(SV_BUILD_SSE2) || defined(SV_BUILD_SSSE3)
#define SV_VECTOR 1
#endif
/* Not forced: the call asks the CPU which path to take. */
#if defined(SV_BUILD_SSE2) && defined(SV_BUILD_SSSE3)
#define SV_CHOOSE_IN_CALL 1
#endif

#if defined(SV_X86)
#include <cpuid.h>
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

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
/* The vector paths look at 16 bytes at a time, from i with i + 16 <= rows, and
 * find in one compare which neighbours are equal. A chunk with none is 16 lone
 * bytes. Otherwise the SSE2 path codes the lone bytes before the first equal pair
 * and the run there, and takes its next 16 bytes from the byte after that run;
 * the SSSE3 path codes every unit that ends in the chunk and carries the rest.
 * The last bytes of a column, fewer than 16, go through the plain loop from the
 * start of a unit, where that loop would be too.
 *
 * Stores are 16 bytes wide and may run past the code into the buffer's free part,
 * to be overwritten later; they never pass its end. Code never outgrows twice the
 * bytes it stands for, so the code of the bytes before i ends at or before
 * out + 2i, and a store of 32 bytes from there ends at or before out + 2(i + 16),
 * which is within the 2*rows bytes when i + 16 <= rows. */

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
 * its end, so that the prefetch never reaches past the column either. On arrays
 * far larger than the caches, this lifted random bytes from about 1.2 to 1.5 GB/s
 * and long runs from 3.1 to 5 GB/s: the hardware's own prefetch falls behind. */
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

#if defined(SV_BUILD_SSSE3)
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
 * unit began `carried` bytes before the chunk (0: at its start, at most 15). A
 * unit past the last end is left for the next chunk; *carried becomes its length
 * so far. `equal` must have some bit clear (some unit ends). Returns the bytes
 * coded.
 *
 * Starts are found as the greatest of the start lanes at or before each lane,
 * numbered from 32 so that the first unit's start can sit at 32 - carried, below
 * every other start and above the zero of lanes that start nothing. The count
 * byte is then a constant less the start: 0xC0 + 33 + lane - start. Folding the
 * carried bytes into the start this way, rather than adding them afterwards to
 * the lanes with no start of their own, and testing for lone bare bytes with one
 * compare, made image-like data 12 to 18% faster (old against new, one process). */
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

/* The chunks go 16 bytes at a time whatever their content, so that the next load
 * never waits on this chunk's units (that wait set the pace on images, at about
 * 1 GB/s): a run that crosses into the next chunk is carried over, as the count
 * of its bytes so far, at most 15. Only a run that fills a whole chunk is measured
 * from its start on and ends the chunk where it ends. */
__attribute__((target("ssse3"))) static size_t encodeColumnSsse3(const unsigned char *column,
                                                                 size_t rows, unsigned char *out)
{
    size_t len = 0;
    size_t i = 0;
    unsigned carried = 0; /* column[i - carried .. i) are a run that is not coded yet */
    while (rows - i >= 16) {
        prefetchAhead(column, rows, i);
        const __m128i x = _mm_loadu_si128((const __m128i *)(column + i));
        const __m128i same = equalNeighbours(column, rows, i, x);
        const unsigned equal = (unsigned)_mm_movemask_epi8(same);
        if ((equal | carried) == 0) {
            /* Random bytes: a chunk of lone bytes is most often followed by another.
             * Both at once, with one branch and one pass through the loop, when the
             * column has the byte after them to compare with. */
            if (rows - i > 32) {
                const __m128i y = _mm_loadu_si128((const __m128i *)(column + i + 16));
                const __m128i y1 = _mm_loadu_si128((const __m128i *)(column + i + 17));
                if (_mm_movemask_epi8(_mm_cmpeq_epi8(y, y1)) == 0) {
                    const unsigned hx = highBytes(x), hy = highBytes(y);
                    if ((hx | hy) == 0) {
                        _mm_storeu_si128((__m128i *)(out + len), x);
                        _mm_storeu_si128((__m128i *)(out + len + 16), y);
                        len += 32;
                    } else if ((hx & hy) == 0xFFFFu) {
                        len += codeUniformChunk(x, hx, out + len);
                        len += codeUniformChunk(y, hy, out + len);
                    } else {
                        len += codeLoneBytesShuffled(x, hx, out + len);
                        len += codeLoneBytesShuffled(y, hy, out + len);
                    }
                    i += 32;
                    continue;
                }
            }
            const unsigned high = highBytes(x);
            size_t n = codeUniformChunk(x, high, out + len);
            if (n == 0)
                n = codeLoneBytesShuffled(x, high, out + len);
            len += n;
            i += 16;
            continue;
        }
        if (equal == 0xFFFFu) {
            /* No unit ends here: the run goes on past byte i + 16, and may pass 63.
             * A run that starts here and fills 63 bytes, the whole of a long run but
             * its end, is seen with three compares and no loop. */
            const size_t from = i - carried;
            const size_t n = carried == 0 && rows - i >= SV_RUN_MAX && fullRun(column + i, x)
                                 ? SV_RUN_MAX
                                 : runLength(column, rows, from, carried + 17);
            out[len] = (unsigned char)(SV_COUNT_FLAG | n);
            out[len + 1] = column[from];
            len += 2;
            i = from + n;
            carried = 0;
            continue;
        }
        len += codeUnits(x, same, equal, &carried, out + len);
        i += 16;
    }
    /* Columns of a multiple of 16 rows end here; for rows of 16, the call of the
     * plain loop on nothing was a tenth of the time per column. */
    if (rows - i + carried == 0)
        return len;
    return len + encodeColumnPortable(column + i - carried, rows - i + carried, out + len);
}

/* cpuid, not __builtin_cpu_supports: that one reads a table filled by a
 * constructor when the module loads. One cpuid costs about 1.7 us under KVM,
 * more than coding a column of 4096 rows, so the call asks once. */
#if defined(SV_CHOOSE_IN_CALL)
static int cpuHasSsse3(void)
{
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSSE3) != 0;
}
#endif
#endif /* SV_BUILD_SSSE3 */

/* The column encoder as the build has it: the forced path, or the baseline of the
 * CPU family (sse2 on x86, else portable), which the call may widen to ssse3. */
static size_t encodeColumn(const unsigned char *column, size_t rows, unsigned char *out)
{
#if defined(SUNVALE_ENCODER_SSSE3)
    return encodeColumnSsse3(column, rows, out);
#elif defined(SV_BUILD_SSE2)
    return encodeColumnSse2(column, rows, out);
#else
    return encodeColumnPortable(column, rows, out);
#endif
}

/* Asks for the first SV_PREFETCH_DISTANCE bytes of a column before it is coded.
 * The encoder looks that far ahead within its own column and never past it, so
 * the start of the next one would come from memory on demand; asked for a column
 * early, on arrays far larger than the caches, coding ran 15 to 40% faster. */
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
    /* A zero character would end the path early and open some other file. */
    if (strlen(name) != nameChars) {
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
         * Some CPUs (AMD Zen 3) copy a tenth as fast when the copy lands 1 to 31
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

#if defined(SV_CHOOSE_IN_CALL)
    const int shuffle = cpuHasSsse3();
#endif
    for (size_t c = 0; c < cols; c++) {
        if (c + 1 < cols)
            prefetchColumn(cursor + rows, rows);
#if defined(SV_CHOOSE_IN_CALL)
        const size_t len =
            shuffle ? encodeColumnSsse3(cursor, rows, buffer) : encodeColumn(cursor, rows, buffer);
#else
        const size_t len = encodeColumn(cursor, rows, buffer);
#endif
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
