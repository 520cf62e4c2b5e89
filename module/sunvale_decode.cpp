// SPDX-License-Identifier: MIT
/*
 * sunvale_decode - read the run-length code that sunvale writes back into a uint8 array.
 *
 * Usage, from the host:
 *
 *     DATA = sunvale_decode(CODE, M)
 *     DATA = sunvale_decode(CODE, M, N)
 *     [DATA, USED] = sunvale_decode(..., "lenient")
 *
 *   CODE  uint8 array of any shape, read as its bytes in storage order (what
 *         fread(fid, Inf, "uint8=>uint8") gives).
 *   M     rows of each column: a real numeric scalar, a non-negative whole number.
 *   N     columns to decode. Given, exactly N columns are decoded and the bytes
 *         after them are left alone; without it, whole columns are decoded until
 *         CODE ends, and a CODE that ends inside a column is refused. M = 0 needs N.
 *   DATA  uint8 array of M rows and N columns.
 *   USED  the CODE bytes the columns took, as a double: where the caller's next
 *         record starts.
 *
 * The code, column by column, no unit crossing a column's end:
 *
 *     byte 0x00..0x3F          a lone byte of that value
 *     byte 0xC1..0xFF, then v  (byte & 0x3F) copies of v
 *
 * The encoder never starts a unit with 0x40..0xC0, and by default such a byte is
 * refused. "lenient" takes 0x40..0xBF as a lone byte of that value, as some other
 * writers produce; 0xC0 stays refused.
 *
 * Every failure is raised in the host with a text, with the byte offset in CODE
 * (from 0) and the column (from 1) where they help; nothing is returned then.
 * Without N the columns are counted in one pass over CODE first, so that DATA is
 * allocated once; CODE is never copied.
 *
 * The module exports mexFunction and nothing else, keeps no state between calls,
 * and takes all of its memory from the host.
 *
 * BUILDING: one source file, built by the host's own command (mkoctfile --mex
 * sunvale_decode.cpp, C++14 or later) or by this repository's CMake. A builder may set:
 *
 *   SUNVALE_DECODER_PORTABLE  take the word-at-a-time loop even where SSE2 is there
 */
#include "mex.h"

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* Expanded by git's ident attribute; kept in the binary so `ident` can find it. */
// clang-format off
[[maybe_unused]]
#if defined(__GNUC__)
__attribute__((used)) /* after the standard attribute: clang takes no other order */
#endif
static const char sunvaleDecodeIdent[] = "$Id$";
// clang-format on

/*-************************************************************
 *  Coded stream constants
 **************************************************************/
/* A byte up to 0x3F stands for itself. A count byte is 0xC0 | n, n from 1 to 63,
 * and the byte after it is the value. What lies between is no unit's start: the
 * lenient reading takes 0x40..0xBF as lone bytes too, never 0xC0 (a run of none). */
#define SV_BARE_MAX 0x3Fu
#define SV_LENIENT_BARE_MAX 0xBFu
#define SV_COUNT_FLAG 0xC0u
#define SV_RUN_MAX 63u

/*-************************************************************
 *  Fixed error texts
 **************************************************************/
/* %u stands for a size, %02X for a byte in two hex digits (see raiseAt). */
#define SV_ERR_FEW_INPUTS "Too few input arguments"
#define SV_ERR_MANY_INPUTS "Too many input arguments"
#define SV_ERR_MANY_OUTPUTS "Too many output arguments"
#define SV_ERR_CODE_CLASS "CODE must be a uint8 array"
#define SV_ERR_M_VALUE "M must be a non-negative whole number"
#define SV_ERR_M_LARGE "M is too large"
#define SV_ERR_N_VALUE "N must be a non-negative whole number"
#define SV_ERR_N_LARGE "N is too large"
#define SV_ERR_OPTION "The only option is \"lenient\""
#define SV_ERR_NEEDS_N "M of 0 needs N"
#define SV_ERR_DATA_LARGE "M times N is too large"
#define SV_ERR_BAD_BYTE "Byte 0x%02X at offset %u cannot start a unit (column %u)"
#define SV_ERR_NO_VALUE "Count byte at offset %u has no value after it (column %u)"
#define SV_ERR_CROSSES "Unit at offset %u crosses the end of column %u"
#define SV_ERR_ENDS_INSIDE "CODE ends inside column %u"
#define SV_ERR_TOO_SHORT "CODE is too short for N columns: it ends in column %u"

/* How a column's decoding ended. */
enum DecodeEnd {
    SV_DECODED,   /* the column's M bytes are there */
    SV_BAD_BYTE,  /* a byte that starts no unit */
    SV_NO_VALUE,  /* a count byte is CODE's last */
    SV_CROSSES,   /* a run goes past the column's end */
    SV_CODE_ENDS, /* CODE ends before the column does */
};

static void checkArgs(int nlhs, int nrhs, const mxArray *prhs[], size_t *rows, size_t *cols,
                      int *colsGiven, int *lenient);
static size_t scanColumns(const unsigned char *code, size_t len, size_t rows, size_t cols,
                          int lenient, size_t *pos, enum DecodeEnd *end, size_t *partial);
static size_t decodeColumns(const unsigned char *code, size_t len, size_t rows, size_t cols,
                            int lenient, unsigned char *out, size_t *pos, enum DecodeEnd *end);
static void raiseAt(const char *format, size_t first, size_t second, size_t third);

/*-************************************************************
 *  Gateway
 **************************************************************/
/* Raises the text for a decoding that ended short: `pos` is where the unit at fault
 * starts (CODE's length when CODE ran out), `column` the 0-based column. */
static void raiseDecodeEnd(enum DecodeEnd end, const unsigned char *code, size_t pos, size_t column,
                           int colsGiven)
{
    switch (end) {
    case SV_BAD_BYTE:
        raiseAt(SV_ERR_BAD_BYTE, code[pos], pos, column + 1);
        break;
    case SV_NO_VALUE:
        raiseAt(SV_ERR_NO_VALUE, pos, column + 1, 0);
        break;
    case SV_CROSSES:
        raiseAt(SV_ERR_CROSSES, pos, column + 1, 0);
        break;
    case SV_CODE_ENDS:
    case SV_DECODED:
        if (!colsGiven)
            raiseAt(SV_ERR_ENDS_INSIDE, column + 1, 0, 0);
        raiseAt(SV_ERR_TOO_SHORT, column + 1, 0, 0);
        break;
    }
}

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    size_t rows = 0;
    size_t cols = 0;
    int colsGiven = 0;
    int lenient = 0;
    checkArgs(nlhs, nrhs, prhs, &rows, &cols, &colsGiven, &lenient);

    const unsigned char *code = (const unsigned char *)mxGetData(prhs[0]);
    const size_t len = mxGetNumberOfElements(prhs[0]);
    size_t pos = 0;
    enum DecodeEnd end = SV_DECODED;
    size_t done = 0;
    size_t partial = 0;

    if (!colsGiven) {
        /* Count the columns first, so that DATA is taken once at its size. A CODE
         * that runs out between columns ends the count; anything else is a fault. */
        done = scanColumns(code, len, rows, SIZE_MAX, lenient, &pos, &end, &partial);
        if (end != SV_CODE_ENDS || partial != 0)
            raiseDecodeEnd(end, code, pos, done, 0);
        cols = done;
        end = SV_DECODED;
        pos = 0;
        if (cols != 0 && rows > SIZE_MAX / cols)
            mexErrMsgTxt(SV_ERR_DATA_LARGE);
    } else {
        /* Every unit stands for 63 bytes or fewer and takes one byte at least, two
         * when it stands for more than one: a CODE that cannot hold the N columns is
         * told by a pass that finds where it ends, before DATA is taken. */
        const size_t most = len / 2 * SV_RUN_MAX + len % 2;
        const size_t want = rows * cols; /* fits: checkArgs saw to it */
        if (len <= SIZE_MAX / SV_RUN_MAX && want > most) {
            done = scanColumns(code, len, rows, cols, lenient, &pos, &end, &partial);
            raiseDecodeEnd(end, code, pos, done, 1);
        }
    }

    mxArray *data = mxCreateNumericMatrix((mwSize)rows, (mwSize)cols, mxUINT8_CLASS, mxREAL);
    unsigned char *out = (unsigned char *)mxGetData(data);
    if (rows != 0 && cols != 0)
        done = decodeColumns(code, len, rows, cols, lenient, out, &pos, &end);
    else
        done = cols;
    if (done != cols) {
        /* Nothing is returned on an error: the array goes before the text is raised. */
        mxDestroyArray(data);
        raiseDecodeEnd(end, code, pos, done, 1);
    }
    /* Both outputs are set once both exist: a failed allocation of USED ends the
     * call with no output set, and the host releases DATA. */
    mxArray *used = nlhs > 1 ? mxCreateDoubleScalar((double)pos) : NULL;
    plhs[0] = data;
    if (used != NULL)
        plhs[1] = used;
}

/* The largest size the host's size type holds, which may be signed or narrower
 * than the machine's (Octave's mwSize is its index type). */
static size_t hostSizeMax(void)
{
    const int isSigned = (mwSize)0 > (mwSize)-1;
    const size_t bits = sizeof(mwSize) * CHAR_BIT - (size_t)isSigned;
    return bits >= sizeof(size_t) * CHAR_BIT ? SIZE_MAX : ((size_t)1 << bits) - 1;
}

/* M or N: a real numeric scalar that is a whole number from 0 to the host's sizes. */
static size_t readSize(const mxArray *pa, const char *notWhole, const char *tooLarge)
{
    if (!mxIsNumeric(pa) || mxIsComplex(pa) || mxGetNumberOfElements(pa) != 1)
        mexErrMsgTxt(notWhole);
    const double x = mxGetScalar(pa);
    /* NaN fails the first test, an infinity the second. */
    if (!(x >= 0) || x - x != 0)
        mexErrMsgTxt(notWhole);
    /* 2^bits as a double is exact; the largest size itself may not be. */
    const double limit = ((double)(hostSizeMax() / 2 + 1)) * 2;
    if (x >= limit)
        mexErrMsgTxt(tooLarge);
    const size_t whole = (size_t)x;
    if ((double)whole != x)
        mexErrMsgTxt(notWhole);
    return whole;
}

/* Checks the call and hands back M, N (and whether it was given) and the option. */
static void checkArgs(int nlhs, int nrhs, const mxArray *prhs[], size_t *rows, size_t *cols,
                      int *colsGiven, int *lenient)
{
    if (nrhs < 2)
        mexErrMsgTxt(SV_ERR_FEW_INPUTS);
    /* A text last, after CODE and M, is the option; anything else there is N. */
    const int option = nrhs > 2 && mxIsChar(prhs[nrhs - 1]);
    const int values = nrhs - option;
    if (values > 3)
        mexErrMsgTxt(SV_ERR_MANY_INPUTS);
    if (nlhs > 2)
        mexErrMsgTxt(SV_ERR_MANY_OUTPUTS);
    if (!mxIsUint8(prhs[0]))
        mexErrMsgTxt(SV_ERR_CODE_CLASS);
    *rows = readSize(prhs[1], SV_ERR_M_VALUE, SV_ERR_M_LARGE);
    *colsGiven = values == 3;
    *cols = 0;
    if (*colsGiven)
        *cols = readSize(prhs[2], SV_ERR_N_VALUE, SV_ERR_N_LARGE);
    *lenient = 0;
    if (option) {
        /* Room for "lenient" and one character more, so that a longer text fails. */
        char text[9];
        if (mxGetString(prhs[nrhs - 1], text, (mwSize)sizeof text) != 0 ||
            strcmp(text, "lenient") != 0)
            mexErrMsgTxt(SV_ERR_OPTION);
        *lenient = 1;
    }
    if (*rows == 0 && !*colsGiven)
        mexErrMsgTxt(SV_ERR_NEEDS_N);
    if (*colsGiven && *cols != 0 && *rows > hostSizeMax() / *cols)
        mexErrMsgTxt(SV_ERR_DATA_LARGE);
}

/* Writes `value` in decimal (width 0) or in `width` hex digits at `at`; returns the
 * end. */
static char *putNumber(char *at, size_t value, unsigned width)
{
    char digits[24];
    size_t n = 0;
    const size_t base = width != 0 ? 16 : 10;
    do {
        digits[n++] = "0123456789ABCDEF"[value % base];
        value /= base;
    } while (value != 0);
    while (n < width)
        digits[n++] = '0';
    while (n != 0)
        *at++ = digits[--n];
    return at;
}

/* Raises `format` with each %u (a size) and %02X (a byte) in it replaced by the next
 * number. Formatted here, not by printf, whose size conversion not every C runtime
 * that Windows builds link has. */
static void raiseAt(const char *format, size_t first, size_t second, size_t third)
{
    const size_t values[3] = {first, second, third};
    char text[160];
    char *at = text;
    size_t next = 0;
    for (const char *f = format; *f != '\0' && at < text + sizeof text - 24; f++) {
        if (f[0] == '%' && f[1] == 'u') {
            at = putNumber(at, values[next++ % 3], 0);
            f += 1;
        } else if (f[0] == '%' && strncmp(f, "%02X", 4) == 0) {
            at = putNumber(at, values[next++ % 3], 2);
            f += 3;
        } else {
            *at++ = *f;
        }
    }
    *at = '\0';
    mexErrMsgTxt(text);
}

/*-************************************************************
 *  Decoder
 **************************************************************/
/* Two ways to decode, giving the same bytes:
 *
 *   words  8 bytes at a time: a word of lone bytes is copied at once, a run is
 *          filled with words of its value; for any CPU whose compiler counts
 *          trailing zeros (GCC, Clang) and whose words are little-endian;
 *   sse2   the same on 16 bytes at a time; the x86-64 baseline.
 *
 * Both go unit by unit with no branch on a unit's kind: a chunk of CODE is stored
 * as it is and the lone bytes at its start are kept, then the count unit after
 * them is stored as a fill of its value. Both stop where a column's last 80 bytes
 * or CODE's last 17 begin, and the checked loop below does the rest; it is also
 * the whole decoder on other compilers. A build can force the word loop with
 * -DSUNVALE_DECODER_PORTABLE. */
#if defined(__GNUC__) && defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) &&        \
    !defined(SUNVALE_DECODER_PORTABLE)
#define SV_DECODE_SSE2 1
#include <emmintrin.h>
#elif defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define SV_DECODE_WORDS 1
#endif

/* A fast step may store up to this far past the column's bytes decoded so far: a
 * chunk of 16 lone bytes, less one, then a run of 63 filled to 64. */
#define SV_FAST_ROOM 80u
/* ... and reads up to this far past the unit it starts at. */
#define SV_FAST_READ 17u

/* Decodes from code[*pos] until the column's `rows` bytes are in `out` (which has
 * room for them), checking every unit. On a fault *pos is left at the unit's start. */
static enum DecodeEnd decodeChecked(const unsigned char *code, size_t len, size_t *pos, size_t rows,
                                    size_t filled, unsigned char *out, int lenient)
{
    const unsigned bareMax = lenient ? SV_LENIENT_BARE_MAX : SV_BARE_MAX;
    size_t p = *pos;
    enum DecodeEnd end = SV_DECODED;
    while (filled < rows) {
        if (p >= len) {
            end = SV_CODE_ENDS;
            break;
        }
        const unsigned b = code[p];
        if (b <= bareMax) {
            out[filled++] = (unsigned char)b;
            p++;
            continue;
        }
        if (b <= SV_COUNT_FLAG) {
            end = SV_BAD_BYTE;
            break;
        }
        if (len - p < 2) {
            end = SV_NO_VALUE;
            break;
        }
        const size_t n = b & SV_RUN_MAX;
        if (n > rows - filled) {
            end = SV_CROSSES;
            break;
        }
        memset(out + filled, code[p + 1], n);
        filled += n;
        p += 2;
    }
    *pos = p;
    return end;
}

#if defined(SV_DECODE_SSE2)
/* Lanes of bytes that are no lone byte: above 0x3F, or with `lenient` 0xC0 and up.
 * Bits 7 and 6 of each byte, or-ed or and-ed, land on bit 7 by one shift. */
__attribute__((always_inline)) static inline unsigned notBare(__m128i x, int lenient)
{
    const __m128i up = _mm_add_epi8(x, x);
    return (unsigned)_mm_movemask_epi8(lenient ? _mm_and_si128(x, up) : _mm_or_si128(x, up));
}

__attribute__((always_inline)) static inline enum DecodeEnd
decodeColumnSse2(const unsigned char *code, size_t len, size_t *pos, size_t rows,
                 unsigned char *out, int lenient)
{
    size_t p = *pos;
    size_t filled = 0;
    while (rows - filled >= SV_FAST_ROOM && len - p >= SV_FAST_READ) {
        const __m128i x = _mm_loadu_si128((const __m128i *)(code + p));
        const unsigned k = (unsigned)__builtin_ctz(notBare(x, lenient) | 0x10000u);
        _mm_storeu_si128((__m128i *)(out + filled), x);
        filled += k;
        p += k;
        if (k == 16)
            continue;
        const unsigned b = code[p];
        if (b <= SV_COUNT_FLAG)
            break; /* the checked loop names the fault */
        const size_t n = b & SV_RUN_MAX;
        const __m128i v = _mm_set1_epi8((char)code[p + 1]);
        unsigned char *at = out + filled;
        _mm_storeu_si128((__m128i *)at, v);
        if (n > 16) {
            _mm_storeu_si128((__m128i *)(at + 16), v);
            _mm_storeu_si128((__m128i *)(at + 32), v);
            _mm_storeu_si128((__m128i *)(at + 48), v);
        }
        filled += n;
        p += 2;
    }
    *pos = p;
    return decodeChecked(code, len, pos, rows, filled, out, lenient);
}
#endif

#if defined(SV_DECODE_WORDS)
static inline uint64_t loadWord(const unsigned char *at)
{
    uint64_t w;
    memcpy(&w, at, sizeof w);
    return w;
}

static inline void storeWord(unsigned char *at, uint64_t w)
{
    memcpy(at, &w, sizeof w);
}

__attribute__((always_inline)) static inline enum DecodeEnd
decodeColumnWords(const unsigned char *code, size_t len, size_t *pos, size_t rows,
                  unsigned char *out, int lenient)
{
    const uint64_t high = 0x8080808080808080ull;
    const uint64_t ones = 0x0101010101010101ull;
    size_t p = *pos;
    size_t filled = 0;
    while (rows - filled >= SV_FAST_ROOM && len - p >= SV_FAST_READ) {
        const uint64_t x = loadWord(code + p);
        /* Bit 7 of each byte: bits 7 and 6 or-ed (and-ed when lenient). */
        const uint64_t up = x << 1;
        const uint64_t mark = (lenient ? x & up : x | up) & high;
        const unsigned k = mark != 0 ? (unsigned)__builtin_ctzll(mark) / 8 : 8;
        storeWord(out + filled, x);
        filled += k;
        p += k;
        if (k == 8)
            continue;
        const unsigned b = code[p];
        if (b <= SV_COUNT_FLAG)
            break;
        const size_t n = b & SV_RUN_MAX;
        const uint64_t v = code[p + 1] * ones;
        unsigned char *at = out + filled;
        storeWord(at, v);
        storeWord(at + 8, v);
        if (n > 16)
            for (unsigned s = 16; s < 64; s += 8)
                storeWord(at + s, v);
        filled += n;
        p += 2;
    }
    *pos = p;
    return decodeChecked(code, len, pos, rows, filled, out, lenient);
}
#endif

/* Decodes one column of `rows` bytes from code[*pos] into `out`. */
__attribute__((always_inline)) static inline enum DecodeEnd
decodeColumn(const unsigned char *code, size_t len, size_t *pos, size_t rows, unsigned char *out,
             int lenient)
{
#if defined(SV_DECODE_SSE2)
    return decodeColumnSse2(code, len, pos, rows, out, lenient);
#elif defined(SV_DECODE_WORDS)
    return decodeColumnWords(code, len, pos, rows, out, lenient);
#else
    return decodeChecked(code, len, pos, rows, 0, out, lenient);
#endif
}

/* Decodes `cols` columns of `rows` bytes, neither zero, into `out`, from CODE's
 * start. Returns the columns decoded whole: `cols`, or the one at fault, with *end
 * saying why and *pos where. On success *pos is the bytes taken. The two readings
 * get a loop each, so that the option is no test inside one. */
static size_t decodeColumns(const unsigned char *code, size_t len, size_t rows, size_t cols,
                            int lenient, unsigned char *out, size_t *pos, enum DecodeEnd *end)
{
    size_t c = 0;
    *pos = 0;
    *end = SV_DECODED;
    if (lenient) {
        for (; c < cols && *end == SV_DECODED; c++, out += rows)
            *end = decodeColumn(code, len, pos, rows, out, 1);
    } else {
        for (; c < cols && *end == SV_DECODED; c++, out += rows)
            *end = decodeColumn(code, len, pos, rows, out, 0);
    }
    return *end == SV_DECODED ? c : c - 1;
}

/* Walks at most `cols` columns of `rows` bytes, not zero, from CODE's start
 * without storing them, and returns the number walked whole. *end is SV_DECODED
 * when all `cols` were; SV_CODE_ENDS when CODE ran out, *partial then telling the
 * bytes of the column it ran out in (0: it ended between columns); else the fault.
 * *pos is left at the unit at fault, or at CODE's end. */
static size_t scanColumns(const unsigned char *code, size_t len, size_t rows, size_t cols,
                          int lenient, size_t *pos, enum DecodeEnd *end, size_t *partial)
{
    const unsigned bareMax = lenient ? SV_LENIENT_BARE_MAX : SV_BARE_MAX;
    size_t p = 0;
    size_t c = 0;
    size_t filled = 0;
    *end = SV_DECODED;
    while (c < cols) {
        if (p >= len) {
            *end = SV_CODE_ENDS;
            break;
        }
        const unsigned b = code[p];
        size_t n = 1;
        if (b > bareMax) {
            if (b <= SV_COUNT_FLAG) {
                *end = SV_BAD_BYTE;
                break;
            }
            if (len - p < 2) {
                *end = SV_NO_VALUE;
                break;
            }
            n = b & SV_RUN_MAX;
            if (n > rows - filled) {
                *end = SV_CROSSES;
                break;
            }
            p++;
        }
        p++;
        filled += n;
        if (filled == rows) {
            filled = 0;
            c++;
        }
    }
    *pos = p;
    *partial = filled;
    return c;
}
