// SPDX-License-Identifier: MIT
/*
 * sunvale_decode - read the run-length code that sunvale writes back into a uint8 array.
 *
 * Usage, from the host:
 *
 *     DATA = sunvale_decode(CODE, M)
 *     DATA = sunvale_decode(CODE, M, N)
 *     [DATA, USED] = sunvale_decode(..., "lenient")
 *     [IMAGE, USED] = sunvale_decode(CODE, [H W P], "rows"[, "interleaved"][, "lenient"])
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
 * With "rows" (the options in any order), CODE is what sunvale_rows wrote for an
 * H by W by P image ([H W] means P = 1): for each row, P columns of W bytes, or
 * with "interleaved" one column of W*P bytes, pixel by pixel. IMAGE is that
 * uint8 image (H by W when P is 1), decoded a few rows at a time into a scratch
 * block and moved from there to its place; the errors name the row and the page.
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
 * and takes all of its memory from the host. What it shares with the encoder (the
 * code's constants, the texts, the release, the CPU's questions) it takes from
 * sunvale.cpp, which must be beside this file.
 *
 * BUILDING: beside sunvale.cpp, by the host's own command (mkoctfile --mex
 * sunvale_decode.cpp, C++14 or later) or by this repository's CMake. A builder may set:
 *
 *   SUNVALE_DECODER_PORTABLE, _SSE2, _SSSE3, _AVX512
 *                            force one decoder path (SSSE3 and AVX-512 with no
 *                            check of the CPU); by default x86 builds choose per
 *                            call
 *   SUNVALE_DECODE_ASK_MIN_BYTES
 *                            the smallest output for which the call asks the CPU
 *                            for a wider path (16384)
 */
/* The encoder's shared section alone: none of its gateway, paths or kernel. */
#define SUNVALE_SHARED_ONLY 1
#include "sunvale.cpp"
#undef SUNVALE_SHARED_ONLY

#include <limits.h>

// clang-format off
SV_KEPT static const char sunvaleDecodeIdent[] = "$Id$";
// clang-format on

/*-************************************************************
 *  Coded stream constants
 **************************************************************/
/* Beside the code's constants (sunvale.cpp): what lies between a lone byte and a
 * count is no unit's start, but the lenient reading takes 0x40..0xBF as lone bytes
 * too, never 0xC0 (a run of none). */
#define SV_LENIENT_BARE_MAX 0xBFu

/*-************************************************************
 *  Decoder paths
 **************************************************************/
/* Decoding goes unit by unit, and a unit's kind and length come from its first
 * byte: a loop that finds each unit from the one before waits on every byte it
 * reads, and on random data guesses the kind wrong half the time. So the fast
 * part finds every count unit of a 64-byte block of CODE at once, from a mask of
 * the bytes above the lone ones: in a stretch of such bytes that starts a unit,
 * the first is a count, the second its value, the third the next count, and so
 * on, and a count that ends the stretch takes the byte after it as its value.
 * The count units are then taken in turn, with the lone bytes before each copied
 * as they stand, and each run filled with wide stores of its value. Nothing in
 * that depends on a byte just stored or on the unit before but where it starts.
 *
 * Four ways to make the mask and to store, giving the same bytes:
 *
 *   words  8 bytes at a time; for a compiler that counts trailing zeros (GCC,
 *          Clang) on a little-endian CPU;
 *   sse2   16 bytes at a time; the x86-64 baseline, and on an AMD EPYC (family
 *          23 model 1) faster than the words on every class;
 *   ssse3  the sse2 steps, and a block whose every count is 0xC1 (a lone byte
 *          above 0x3F, what random and photo-like data code to most) is decoded
 *          whole: its count bytes are dropped by one byte shuffle per 8 bytes;
 *          and a block whose counts are all short (16 or less: photo-like data
 *          has a run of two or three every few units) is decoded whole too,
 *          from a prefix sum of its units' lengths (expandBlock);
 *   avx512 the ssse3 steps, but a block whose counts are all 16 or less goes
 *          whole by byte compresses instead (expandWide): each CODE byte gets
 *          four or eight output slots, as many filled as it makes bytes, and
 *          the filled ones are packed in order; such blocks are taken in a
 *          loop of their own 64 bytes apart, a count ending one taken with its
 *          value (decodeWide), so that where a block starts never waits on the
 *          one before. x86-64 compilers with VBMI2.
 *
 * Walking CODE without storing (the count of columns when N is not given) takes
 * both kinds of block whole on the x86 paths, the first on the words too; the
 * avx512 path walks blocks 64 bytes apart, each summed at once, while their runs
 * stay in the column (walkWide). A call makes one choice of path for the walk and
 * the decoding. The fast part stops where fewer than SV_BLOCK_READ bytes of CODE
 * or fewer than SV_BLOCK_ROOM of the output are left, and at any unit that may be
 * at fault; the checked loop does the rest, and names the fault. It is also the
 * whole decoder on other compilers.
 *
 * A build can force one path: -DSUNVALE_DECODER_PORTABLE, _SSE2, _SSSE3 or _AVX512
 * (the last two with no check of the CPU, for the tests). Otherwise x86 builds choose in
 * each call (chooseDecodePath), asking the CPU only for outputs of
 * SUNVALE_DECODE_ASK_MIN_BYTES or more: under a hypervisor the question costs more
 * than the shuffles save on a small array. */
#if defined(SUNVALE_DECODER_PORTABLE) + defined(SUNVALE_DECODER_SSE2) +                            \
        defined(SUNVALE_DECODER_SSSE3) + defined(SUNVALE_DECODER_AVX512) >                         \
    1
#error "force at most one decoder path"
#endif
#if (defined(SUNVALE_DECODER_SSE2) || defined(SUNVALE_DECODER_SSSE3) ||                            \
     defined(SUNVALE_DECODER_AVX512)) &&                                                           \
    !(defined(SV_X86) && defined(__SSE2__))
#error "the SSE2, SSSE3 and AVX-512 decoder paths need an x86 compiler with SSE2"
#endif
#if defined(SV_X86) && defined(__SSE2__) && !defined(SUNVALE_DECODER_PORTABLE)
#define SV_DECODE_SSE2 1
#include <emmintrin.h>
#if !defined(SUNVALE_DECODER_SSE2)
#define SV_DECODE_SSSE3 1
#include <tmmintrin.h>
#if !defined(SUNVALE_DECODER_SSSE3) && !defined(SUNVALE_DECODER_AVX512)
#define SV_DECODE_ASK 1
#endif
#endif
#elif defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define SV_DECODE_WORDS 1
#endif
#if defined(SV_DECODE_SSE2) || defined(SV_DECODE_WORDS)
#define SV_DECODE_FAST 1
#endif
/* AVX-512 with VBMI2's byte compress, on x86-64 compilers that have it (GCC 8,
 * Clang 6): chosen per call, or forced. */
#if (defined(SV_DECODE_ASK) || defined(SUNVALE_DECODER_AVX512)) && defined(__x86_64__) &&          \
    SV_VBMI2_COMPILER
#define SV_DECODE_WIDE 1
#elif defined(SUNVALE_DECODER_AVX512)
#error "the AVX-512 decoder path needs an x86-64 compiler with AVX-512 VBMI2"
#endif
#ifndef SUNVALE_DECODE_ASK_MIN_BYTES
#define SUNVALE_DECODE_ASK_MIN_BYTES 16384u
#endif

/* The decoder's paths in this build: what chooseDecodePath answers and
 * decodeColumns switches on. */
enum DecodePath {
    SV_DECODE_STORES, /* wide stores, unit by unit */
#if defined(SV_DECODE_SSSE3)
    SV_DECODE_SHUFFLE, /* and blocks of lone bytes packed by shuffles */
#endif
#if defined(SV_DECODE_ASK)
    SV_DECODE_SHUFFLE_AVX, /* the same on a CPU with AVX, leaving the upper halves clear */
#endif
#if defined(SV_DECODE_WIDE)
    SV_DECODE_EXPAND, /* and blocks of short runs expanded by AVX-512, likewise */
#endif
};

/*-************************************************************
 *  Fixed error texts
 **************************************************************/
/* Beside the argument counts' (sunvale.cpp). %u stands for a size, %02X for a byte
 * in two hex digits (see raiseAt). */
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
/* The "rows" form's: planar, a column is a row's page; interleaved, a row. */
#define SV_ERR_SIZE_VALUE "The size must be [H W] or [H W P], non-negative whole numbers"
#define SV_ERR_SIZE_LARGE "H times W times P is too large"
#define SV_ERR_ROWS_OPT "With \"rows\", the options are \"interleaved\" and \"lenient\", once each"
#define SV_ERR_PAGE_BAD_BYTE "Byte 0x%02X at offset %u cannot start a unit (row %u, page %u)"
#define SV_ERR_PAGE_NO_VALUE "Count byte at offset %u has no value after it (row %u, page %u)"
#define SV_ERR_PAGE_CROSSES "Unit at offset %u crosses the end of row %u, page %u"
#define SV_ERR_PAGE_TOO_SHORT "CODE is too short for H rows: it ends in row %u, page %u"
#define SV_ERR_ROW_BAD_BYTE "Byte 0x%02X at offset %u cannot start a unit (row %u)"
#define SV_ERR_ROW_NO_VALUE "Count byte at offset %u has no value after it (row %u)"
#define SV_ERR_ROW_CROSSES "Unit at offset %u crosses the end of row %u"
#define SV_ERR_ROW_TOO_SHORT "CODE is too short for H rows: it ends in row %u"

/* The "rows" form's scratch block: about this many bytes of whole rows, and from
 * SV_ROWS_BLOCK_MIN to SV_ROWS_BLOCK_MAX rows (fewer when the image has fewer). */
#ifndef SUNVALE_DECODE_ROWS_BLOCK_BYTES
#define SUNVALE_DECODE_ROWS_BLOCK_BYTES ((size_t)512 << 10)
#endif
#define SV_ROWS_BLOCK_MIN 16u
#define SV_ROWS_BLOCK_MAX 64u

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
                          enum DecodePath path, int lenient, size_t *pos, enum DecodeEnd *end,
                          size_t *partial);
static enum DecodePath chooseDecodePath(size_t bytes);
static size_t decodeColumns(const unsigned char *code, size_t len, size_t rows, size_t cols,
                            enum DecodePath path, int lenient, unsigned char *out, size_t *pos,
                            enum DecodeEnd *end);
static void raiseAt(const char *format, size_t first, size_t second, size_t third);
static void raiseAt4(const char *format, size_t first, size_t second, size_t third, size_t fourth);
static size_t hostSizeMax(void);
static size_t wholeSize(double x, const char *notWhole, const char *tooLarge);
static int isRowsCall(int nrhs, const mxArray *prhs[]);
static void decodeRowsCall(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

/*-************************************************************
 *  Gateway
 **************************************************************/
/* Raises the text for a decoding that ended short: `pos` is where the unit at fault
 * starts (CODE's length when CODE ran out); `texts` are the bad byte's, the lone
 * count's, the crossing unit's and the short CODE's, each followed by `where` and
 * `page` (numbers a text has no room for are not used). */
static void raiseEnd(enum DecodeEnd end, const unsigned char *code, size_t pos,
                     const char *const texts[4], size_t where, size_t page)
{
    switch (end) {
    case SV_BAD_BYTE:
        raiseAt4(texts[0], code[pos], pos, where, page);
        break;
    case SV_NO_VALUE:
        raiseAt(texts[1], pos, where, page);
        break;
    case SV_CROSSES:
        raiseAt(texts[2], pos, where, page);
        break;
    case SV_CODE_ENDS:
    case SV_DECODED:
        raiseAt(texts[3], where, page, 0);
        break;
    }
}

/* raiseEnd for the column form: `column` is the 0-based column. */
static void raiseDecodeEnd(enum DecodeEnd end, const unsigned char *code, size_t pos, size_t column,
                           int colsGiven)
{
    const char *const texts[4] = {SV_ERR_BAD_BYTE, SV_ERR_NO_VALUE, SV_ERR_CROSSES,
                                  colsGiven ? SV_ERR_TOO_SHORT : SV_ERR_ENDS_INSIDE};
    raiseEnd(end, code, pos, texts, column + 1, 0);
}

/* Whether `len` bytes of CODE cannot hold `want` bytes of output: every unit stands
 * for 63 bytes or fewer and takes one byte at least, two when it stands for more
 * than one. */
static int cannotHold(size_t len, size_t want)
{
    return len <= SIZE_MAX / SV_RUN_MAX && want > len / 2 * SV_RUN_MAX + len % 2;
}

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    if (isRowsCall(nrhs, prhs)) {
        decodeRowsCall(nlhs, plhs, nrhs, prhs);
        return;
    }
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
    /* One choice of path for the whole call, the walk included; without N the
     * output's size is not known yet, and CODE's length stands for it. */
    const enum DecodePath path = chooseDecodePath(colsGiven ? rows * cols : len);

    if (!colsGiven) {
        /* Count the columns first, so that DATA is taken once at its size. A CODE
         * that runs out between columns ends the count; anything else is a fault. */
        done = scanColumns(code, len, rows, SIZE_MAX, path, lenient, &pos, &end, &partial);
        if (end != SV_CODE_ENDS || partial != 0)
            raiseDecodeEnd(end, code, pos, done, 0);
        cols = done;
        end = SV_DECODED;
        pos = 0;
        if (cols != 0 && rows > hostSizeMax() / cols)
            mexErrMsgTxt(SV_ERR_DATA_LARGE);
    } else if (cannotHold(len, rows * cols)) { /* the product fits: checkArgs saw to it */
        /* A CODE that cannot hold the N columns is told by a pass that finds where
         * it ends, before DATA is taken. */
        done = scanColumns(code, len, rows, cols, path, lenient, &pos, &end, &partial);
        raiseDecodeEnd(end, code, pos, done, 1);
    }

    mxArray *data = mxCreateNumericMatrix((mwSize)rows, (mwSize)cols, mxUINT8_CLASS, mxREAL);
    unsigned char *out = (unsigned char *)mxGetData(data);
    if (rows != 0 && cols != 0)
        done = decodeColumns(code, len, rows, cols, path, lenient, out, &pos, &end);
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

/*-************************************************************
 *  The "rows" form
 **************************************************************/
/* The image's shape and how its code is laid out. */
struct RowsLayout {
    size_t height, width, pages;
    size_t colRows;    /* the bytes of each column: W, or W*P interleaved */
    size_t colsPerRow; /* P, or 1 interleaved */
    int interleaved, lenient;
};

/* Whether the call asks for the "rows" form: "rows" among the inputs after the
 * second. Without it the call is one of the other forms, checked as they are. */
static int isRowsCall(int nrhs, const mxArray *prhs[])
{
    for (int k = 2; k < nrhs; k++) {
        char text[6];
        if (mxIsChar(prhs[k]) && mxGetString(prhs[k], text, (mwSize)sizeof text) == 0 &&
            strcmp(text, "rows") == 0)
            return 1;
    }
    return 0;
}

/* Checks a "rows" call: CODE, the size, and "rows", "interleaved" and "lenient"
 * once each, in any order. */
static void checkRowsArgs(int nlhs, int nrhs, const mxArray *prhs[], struct RowsLayout *lay)
{
    checkArgCounts(nlhs, nrhs, 3, 5, 2);
    if (!mxIsUint8(prhs[0]))
        mexErrMsgTxt(SV_ERR_CODE_CLASS);
    const mxArray *size = prhs[1];
    const size_t n = mxIsDouble(size) && !mxIsComplex(size) ? mxGetNumberOfElements(size) : 0;
    if (n != 2 && n != 3)
        mexErrMsgTxt(SV_ERR_SIZE_VALUE);
    const double *dims = (const double *)mxGetData(size);
    lay->height = wholeSize(dims[0], SV_ERR_SIZE_VALUE, SV_ERR_SIZE_LARGE);
    lay->width = wholeSize(dims[1], SV_ERR_SIZE_VALUE, SV_ERR_SIZE_LARGE);
    lay->pages = n == 3 ? wholeSize(dims[2], SV_ERR_SIZE_VALUE, SV_ERR_SIZE_LARGE) : 1;
    int seen[3] = {0, 0, 0}; /* "rows", "interleaved", "lenient" */
    for (int k = 2; k < nrhs; k++) {
        /* Room for "interleaved" and one character more, so that a longer text fails. */
        char text[13];
        int which = -1;
        if (mxIsChar(prhs[k]) && mxGetString(prhs[k], text, (mwSize)sizeof text) == 0)
            which = strcmp(text, "rows") == 0          ? 0
                    : strcmp(text, "interleaved") == 0 ? 1
                    : strcmp(text, "lenient") == 0     ? 2
                                                       : -1;
        if (which < 0 || seen[which])
            mexErrMsgTxt(SV_ERR_ROWS_OPT);
        seen[which] = 1;
    }
    lay->interleaved = seen[1];
    lay->lenient = seen[2];
    /* The sizes that are not 0 must fit together too, so that no host's product of
     * the first dimensions overflows on the way to an empty image. */
    const size_t most = hostSizeMax();
    const size_t sizes[3] = {lay->height, lay->width, lay->pages};
    size_t product = 1;
    for (int k = 0; k < 3; k++) {
        if (sizes[k] != 0 && product > most / sizes[k])
            mexErrMsgTxt(SV_ERR_SIZE_LARGE);
        product *= sizes[k] != 0 ? sizes[k] : 1;
    }
    lay->colRows = lay->interleaved ? lay->width * lay->pages : lay->width;
    lay->colsPerRow = lay->interleaved ? 1 : lay->pages;
}

/* raiseEnd for the "rows" form: `column` is the 0-based column of the code. */
static void raiseRowsEnd(enum DecodeEnd end, const unsigned char *code, size_t pos, size_t column,
                         const struct RowsLayout *lay)
{
    const char *const paged[4] = {SV_ERR_PAGE_BAD_BYTE, SV_ERR_PAGE_NO_VALUE, SV_ERR_PAGE_CROSSES,
                                  SV_ERR_PAGE_TOO_SHORT};
    const char *const rowed[4] = {SV_ERR_ROW_BAD_BYTE, SV_ERR_ROW_NO_VALUE, SV_ERR_ROW_CROSSES,
                                  SV_ERR_ROW_TOO_SHORT};
    raiseEnd(end, code, pos, lay->interleaved ? rowed : paged, column / lay->colsPerRow + 1,
             column % lay->colsPerRow + 1);
}

/* The shared tile transpose, where it has vectors the decoder may use: SSE2's
 * where the decoder has them, NEON's on 64-bit ARM, and the loop on other
 * processors. A build forced to the portable decoder takes the loop alone. */
#if !defined(SUNVALE_DECODER_PORTABLE) && (defined(SV_DECODE_SSE2) || !defined(SV_X86))
#define SV_DECODE_TILES 1
#endif

/* Moves `rows` decoded rows from the block into the image, from its row `first`.
 * The block is `rows` rows of W*P bytes; its byte j of a row belongs to the
 * image's column j (planar: pages follow each other in both), or interleaved to
 * column x + W*p of pixel x = j / P, page p = j % P. So the block is transposed,
 * 16 of its columns at a time, each column's bytes stored as one run of the image
 * column it belongs to: in 16 by 16 tiles of vectors where the build has them,
 * the rows left over and other builds by a loop over the same few cache lines. */
static void scatterRows(const unsigned char *block, size_t rows, size_t first,
                        const struct RowsLayout *lay, unsigned char *image)
{
    const size_t rowBytes = lay->width * lay->pages;
    size_t x = 0, p = 0; /* the pixel and page of block column j */
    for (size_t j = 0; j < rowBytes; j += SV_TILE) {
        const size_t cols = rowBytes - j < SV_TILE ? rowBytes - j : SV_TILE;
        unsigned char *to[SV_TILE];
        for (size_t c = 0; c < cols; c++) {
            if (!lay->interleaved) {
                to[c] = image + (j + c) * lay->height + first;
                continue;
            }
            to[c] = image + (x + lay->width * p) * lay->height + first;
            if (++p == lay->pages) {
                p = 0;
                x++;
            }
        }
        const unsigned char *from = block + j;
        size_t r = 0;
#if defined(SV_DECODE_TILES)
        if (cols == SV_TILE) {
            const unsigned char *rowsFrom[SV_TILE];
            for (unsigned k = 0; k < SV_TILE; k++)
                rowsFrom[k] = from + k * rowBytes;
            for (; rows - r >= SV_TILE; r += SV_TILE)
                transposeTile(rowsFrom, r * rowBytes, to, r);
        }
#endif
        for (size_t c = 0; c < cols; c++)
            for (size_t k = r; k < rows; k++)
                to[c][k] = from[k * rowBytes + c];
    }
}

/* [IMAGE, USED] = sunvale_decode(CODE, [H W P], "rows", ...): the code's columns
 * decoded a block of rows at a time by the decoder's own paths, each block moved
 * into IMAGE before the next. */
static void decodeRowsCall(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    struct RowsLayout lay;
    checkRowsArgs(nlhs, nrhs, prhs, &lay);
    const unsigned char *code = (const unsigned char *)mxGetData(prhs[0]);
    const size_t len = mxGetNumberOfElements(prhs[0]);
    const size_t total = lay.height * lay.width * lay.pages; /* fits: checked */
    const size_t cols = lay.height * lay.colsPerRow;
    const enum DecodePath path = chooseDecodePath(total);
    size_t pos = 0;
    enum DecodeEnd end = SV_DECODED;
    size_t done = 0;
    size_t partial = 0;
    /* As with N given: a CODE that cannot hold the image is told before IMAGE is
     * taken (see mexFunction). */
    if (cannotHold(len, total)) {
        done = scanColumns(code, len, lay.colRows, cols, path, lay.lenient, &pos, &end, &partial);
        raiseRowsEnd(end, code, pos, done, &lay);
    }

    const mwSize dims[3] = {(mwSize)lay.height, (mwSize)lay.width, (mwSize)lay.pages};
    mxArray *image = mxCreateNumericArray(lay.pages == 1 ? 2 : 3, dims, mxUINT8_CLASS, mxREAL);
    if (total != 0) {
        const size_t rowBytes = lay.width * lay.pages;
        size_t perBlock = SUNVALE_DECODE_ROWS_BLOCK_BYTES / rowBytes;
        perBlock = perBlock < SV_ROWS_BLOCK_MIN   ? SV_ROWS_BLOCK_MIN
                   : perBlock > SV_ROWS_BLOCK_MAX ? SV_ROWS_BLOCK_MAX
                                                  : perBlock;
        if (perBlock > lay.height)
            perBlock = lay.height;
        /* perBlock * rowBytes <= H*W*P: it fits. */
        unsigned char *block = (unsigned char *)mxCalloc(perBlock * rowBytes, 1);
        unsigned char *out = (unsigned char *)mxGetData(image);
        for (size_t first = 0; first < lay.height; first += perBlock) {
            const size_t rows = lay.height - first < perBlock ? lay.height - first : perBlock;
            const size_t want = rows * lay.colsPerRow;
            size_t taken = 0;
            done = decodeColumns(code + pos, len - pos, lay.colRows, want, path, lay.lenient, block,
                                 &taken, &end);
            if (done != want) {
                /* Nothing is returned on an error: the block and the array go first. */
                mxFree(block);
                mxDestroyArray(image);
                raiseRowsEnd(end, code, pos + taken, first * lay.colsPerRow + done, &lay);
            }
            pos += taken;
            scatterRows(block, rows, first, &lay, out);
        }
        mxFree(block);
    }
    mxArray *used = nlhs > 1 ? mxCreateDoubleScalar((double)pos) : NULL;
    plhs[0] = image;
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
    return wholeSize(mxGetScalar(pa), notWhole, tooLarge);
}

/* `x` as a whole number from 0 to the host's sizes. */
static size_t wholeSize(double x, const char *notWhole, const char *tooLarge)
{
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
    /* A text last, after CODE and M, is the option; anything else there is N. */
    const int option = nrhs > 2 && mxIsChar(prhs[nrhs - 1]);
    const int values = nrhs - option;
    checkArgCounts(nlhs, values, 2, 3, 2);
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
    raiseAt4(format, first, second, third, 0);
}

/* raiseAt with four numbers. */
static void raiseAt4(const char *format, size_t first, size_t second, size_t third, size_t fourth)
{
    const size_t values[4] = {first, second, third, fourth};
    char text[160];
    char *at = text;
    size_t next = 0;
    for (const char *f = format; *f != '\0' && at < text + sizeof text - 24; f++) {
        if (f[0] == '%' && f[1] == 'u') {
            at = putNumber(at, values[next++ % 4], 0);
            f += 1;
        } else if (f[0] == '%' && strncmp(f, "%02X", 4) == 0) {
            at = putNumber(at, values[next++ % 4], 2);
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
/* The block the fast part masks at once, */
#define SV_BLOCK 64u
/* the CODE bytes it reads from a block's start (its own, the value of a count at
 * its end, and the last lone bytes' wide copy), */
#define SV_BLOCK_READ 80u
/* the longest run that one 16-byte store of its value fills, */
#define SV_SHORT_RUN_MAX 16u
/* and how far past the output decoded so far a unit's stores may reach (a copy
 * of up to 64 lone bytes rounded up to whole stores, or a run filled to 64). */
#define SV_BLOCK_ROOM 80u

/* The one loop that checks every unit: takes units from code[*pos] across columns
 * of `rows` bytes, the first `done` bytes of output already there, until `cols`
 * columns are whole, storing them in `out` (NULL: only walking). Returns the
 * columns whole; *end is SV_DECODED when all `cols` are, SV_CODE_ENDS when CODE
 * ran out, else the fault, with *pos left at the unit's start (at CODE's end when
 * it ran out) and *partial the bytes of the column it stopped in. */
SV_INLINE size_t checkUnits(const unsigned char *code, size_t len, size_t rows, size_t cols,
                            size_t done, int lenient, unsigned char *out, size_t *pos,
                            enum DecodeEnd *end, size_t *partial)
{
    const unsigned bareMax = lenient ? SV_LENIENT_BARE_MAX : SV_BARE_MAX;
    size_t p = *pos;
    size_t o = done; /* the output's next byte */
    size_t c = done / rows;
    size_t filled = done % rows;
    *end = SV_DECODED;
    while (c < cols) {
        if (p >= len) {
            *end = SV_CODE_ENDS;
            break;
        }
        const unsigned b = code[p];
        size_t n = 1;
        if (b <= bareMax) {
            if (out != NULL)
                out[o] = (unsigned char)b;
        } else {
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
            if (out != NULL)
                memset(out + o, code[p + 1], n);
            p++;
        }
        p++;
        o += n;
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

#if defined(SV_DECODE_SSE2)
/* Bit j set when block byte j is no lone byte: above 0x3F, or when lenient 0xC0
 * and up. Bits 7 and 6 of each byte, or-ed or and-ed, land on bit 7 by one add. */
SV_INLINE uint64_t markNonLoneBytes(const unsigned char *block, int lenient)
{
    uint64_t mask = 0;
    for (unsigned k = 0; k < SV_BLOCK; k += 16) {
        const __m128i x = _mm_loadu_si128((const __m128i *)(block + k));
        const __m128i up = _mm_add_epi8(x, x);
        const __m128i top = lenient ? _mm_and_si128(x, up) : _mm_or_si128(x, up);
        mask |= (uint64_t)(unsigned)_mm_movemask_epi8(top) << k;
    }
    return mask;
}

/* Bit j set when block byte j is 0xC1, a count of one. */
SV_INLINE uint64_t countsOfOne(const unsigned char *block)
{
    const __m128i one = _mm_set1_epi8((char)(SV_COUNT_FLAG | 1u));
    uint64_t mask = 0;
    for (unsigned k = 0; k < SV_BLOCK; k += 16) {
        const __m128i x = _mm_loadu_si128((const __m128i *)(block + k));
        mask |= (uint64_t)(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(x, one)) << k;
    }
    return mask;
}

/* Bit j set when block byte j is a count of 1 to SV_SHORT_RUN_MAX, 0xC1 and up. */
SV_INLINE uint64_t shortCounts(const unsigned char *block)
{
    const __m128i first = _mm_set1_epi8((char)(SV_COUNT_FLAG | 1u));
    const __m128i span = _mm_set1_epi8((char)(SV_SHORT_RUN_MAX - 1u));
    uint64_t mask = 0;
    for (unsigned k = 0; k < SV_BLOCK; k += 16) {
        const __m128i x = _mm_sub_epi8(_mm_loadu_si128((const __m128i *)(block + k)), first);
        const __m128i in = _mm_cmpeq_epi8(_mm_min_epu8(x, span), x);
        mask |= (uint64_t)(unsigned)_mm_movemask_epi8(in) << k;
    }
    return mask;
}

/* Byte j of the result is 0xFF when bit j of `bits` is set: its byte spread over
 * eight lanes each, then each lane's own bit asked. */
SV_INLINE __m128i spreadBits(unsigned bits)
{
    const __m128i bit = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    __m128i m = _mm_cvtsi32_si128((int)bits);
    m = _mm_unpacklo_epi8(m, m);
    m = _mm_unpacklo_epi16(m, m);
    m = _mm_unpacklo_epi32(m, m);
    return _mm_cmpeq_epi8(_mm_and_si128(m, bit), bit);
}

/* Per byte of a block of short counts (`isCount`, and `isValue` for their values):
 * its unit's length on the unit's first byte, a count's run or 1 for a lone byte,
 * and none on a count's value. */
SV_INLINE __m128i unitLengths(__m128i x, __m128i isCount, __m128i isValue)
{
    const __m128i run = _mm_and_si128(isCount, _mm_and_si128(x, _mm_set1_epi8((char)SV_RUN_MAX)));
    return _mm_or_si128(run, _mm_andnot_si128(_mm_or_si128(isCount, isValue), _mm_set1_epi8(1)));
}

/* The output of a block whose counts are all short (`counts`), its lone bytes
 * and its runs, a count ending it taken with the next block's first byte, for
 * walking CODE without storing: as expandBlock measures it, with no loop over
 * the units. */
static size_t blockLength(const unsigned char *block, uint64_t counts)
{
    __m128i before = _mm_setzero_si128();
    __m128i sums = _mm_setzero_si128();
    for (unsigned k = 0; k < SV_BLOCK; k += 16) {
        const __m128i x = _mm_loadu_si128((const __m128i *)(block + k));
        const __m128i isCount = spreadBits((unsigned)(counts >> k) & 0xFFFFu);
        const __m128i isValue =
            _mm_or_si128(_mm_slli_si128(isCount, 1), _mm_srli_si128(before, 15));
        before = isCount;
        const __m128i n = unitLengths(x, isCount, isValue);
        sums = _mm_add_epi64(sums, _mm_sad_epu8(n, _mm_setzero_si128()));
    }
    return (size_t)(unsigned)_mm_cvtsi128_si32(sums) +
           (size_t)(unsigned)_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
}

/* Copies n bytes in whole 16-byte stores: up to 16 more are read and written. The
 * first store is made whatever n is, so that short stretches of lone bytes, the
 * most of them, take no branch that could go either way. */
SV_INLINE void copyWholeStores(unsigned char *out, const unsigned char *from, size_t n)
{
    _mm_storeu_si128((__m128i *)out, _mm_loadu_si128((const __m128i *)from));
    for (size_t k = 16; k < n; k += 16)
        _mm_storeu_si128((__m128i *)(out + k), _mm_loadu_si128((const __m128i *)(from + k)));
}

/* Fills n bytes, 1 to 63, with v: 16 bytes, or 64. */
SV_INLINE void fillRun(unsigned char *out, unsigned v, size_t n)
{
    const __m128i x = _mm_set1_epi8((char)v);
    _mm_storeu_si128((__m128i *)out, x);
    if (n > 16) {
        _mm_storeu_si128((__m128i *)(out + 16), x);
        _mm_storeu_si128((__m128i *)(out + 32), x);
        _mm_storeu_si128((__m128i *)(out + 48), x);
    }
}
#elif defined(SV_DECODE_WORDS)
SV_INLINE uint64_t loadWord(const unsigned char *at)
{
    uint64_t w;
    memcpy(&w, at, sizeof w);
    return w;
}

SV_INLINE void storeWord(unsigned char *at, uint64_t w)
{
    memcpy(at, &w, sizeof w);
}

/* As the sse2 one: bit 7 of each byte brought to bit 0, then the eight gathered
 * into one byte by a multiply. */
SV_INLINE uint64_t markNonLoneBytes(const unsigned char *block, int lenient)
{
    uint64_t mask = 0;
    for (unsigned k = 0; k < SV_BLOCK; k += 8) {
        const uint64_t x = loadWord(block + k);
        const uint64_t up = x << 1;
        const uint64_t top = ((lenient ? x & up : x | up) >> 7) & 0x0101010101010101ull;
        mask |= (top * 0x0102040810204080ull) >> 56 << k;
    }
    return mask;
}

/* Bit j set when block byte j is 0xC1, a count of one. */
SV_INLINE uint64_t countsOfOne(const unsigned char *block)
{
    uint64_t mask = 0;
    for (unsigned k = 0; k < SV_BLOCK; k++)
        mask |= (uint64_t)(block[k] == (SV_COUNT_FLAG | 1u)) << k;
    return mask;
}

/* Copies n bytes in whole 8-byte stores, two at least, as the sse2 one does. */
SV_INLINE void copyWholeStores(unsigned char *out, const unsigned char *from, size_t n)
{
    storeWord(out, loadWord(from));
    storeWord(out + 8, loadWord(from + 8));
    for (size_t k = 16; k < n; k += 8)
        storeWord(out + k, loadWord(from + k));
}

/* Fills n bytes, 1 to 63, with v: 16 bytes, or 64. */
SV_INLINE void fillRun(unsigned char *out, unsigned v, size_t n)
{
    const uint64_t x = v * 0x0101010101010101ull;
    storeWord(out, x);
    storeWord(out + 8, x);
    if (n > 16)
        for (unsigned k = 16; k < 64; k += 8)
            storeWord(out + k, x);
}
#endif

#if defined(SV_DECODE_SSSE3)
/* For each set of 8 lanes to keep (bit j for lane j), the shuffle that packs those
 * bytes to the front, and how many there are. Worked out by the compiler:
 * constant data, nothing runs when the module loads. */
struct PackTable {
    alignas(16) unsigned char pack[256][16];
    unsigned char kept[256];
};

static constexpr PackTable makePackTable()
{
    PackTable t{};
    for (unsigned m = 0; m < 256; m++) {
        unsigned at = 0;
        for (unsigned j = 0; j < 8; j++)
            if (m & (1u << j))
                t.pack[m][at++] = (unsigned char)j;
        t.kept[m] = (unsigned char)at;
        while (at < 16)
            t.pack[m][at++] = 0x80; /* unused lanes: zero */
    }
    return t;
}

static constexpr PackTable packTable = makePackTable();

/* The shuffles, in a target region of SSSE3's: the decoder around them runs on
 * CPUs without it too, so they are not inlined into it. */
SV_TARGET_BEGIN("ssse3")

/* A block whose every count is 0xC1 decodes to its bytes without the counts
 * (`counts`): 8 bytes at a time, packed by one shuffle and stored whole, so up to
 * 8 bytes past the output are written. Returns the bytes stored. */
static size_t compactBlock(const unsigned char *block, uint64_t counts, unsigned char *out)
{
    size_t o = 0;
    for (unsigned k = 0; k < SV_BLOCK; k += 8) {
        const unsigned keep = (unsigned)(~counts >> k) & 0xFFu;
        const __m128i x = _mm_loadl_epi64((const __m128i *)(block + k));
        const __m128i order = _mm_load_si128((const __m128i *)packTable.pack[keep]);
        _mm_storel_epi64((__m128i *)(out + o), _mm_shuffle_epi8(x, order));
        o += packTable.kept[keep];
    }
    return o;
}

/* Byte j of the result is 0xFF when bit j of `bits` is set. */
static inline __m128i byteMask(unsigned bits)
{
    const __m128i spread = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    const __m128i bit = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i m = _mm_shuffle_epi8(_mm_cvtsi32_si128((int)bits), spread);
    return _mm_cmpeq_epi8(_mm_and_si128(m, bit), bit);
}

/* A block whose counts are all short (`counts`, each of SV_SHORT_RUN_MAX or less),
 * decoded with no loop over its units: every byte gets the value it would store
 * (a count its value's) and the output offset of its unit, from a prefix sum of
 * the units' lengths; then each byte stores 16 copies of its value there, in
 * order, so that each unit's bytes past its length are overwritten by the units
 * after it. A value byte stores its count's again. Writes up to 16 bytes past the
 * output; a count ending the block takes the next block's first byte. Returns
 * the output's length, or, storing nothing, SIZE_MAX when it is more than
 * `avail`. */
static size_t expandBlock(const unsigned char *block, uint64_t counts, size_t avail,
                          unsigned char *out)
{
    __m128i value[SV_BLOCK / 16], at[SV_BLOCK / 16];
    size_t base[SV_BLOCK / 16 + 1];
    base[0] = 0;
    __m128i before = _mm_setzero_si128(); /* the count mask of the 16 bytes before */
    for (unsigned c = 0; c < SV_BLOCK / 16; c++) {
        const __m128i x = _mm_loadu_si128((const __m128i *)(block + 16 * c));
        const __m128i next = _mm_loadu_si128((const __m128i *)(block + 16 * c + 1));
        const __m128i isCount = byteMask((unsigned)(counts >> 16 * c) & 0xFFFFu);
        const __m128i isValue = _mm_alignr_epi8(isCount, before, 15);
        before = isCount;
        const __m128i n = unitLengths(x, isCount, isValue);
        /* Eight counts of 16 at most: the sums fit in a byte. */
        __m128i sum = _mm_add_epi8(n, _mm_slli_si128(n, 1));
        sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 2));
        sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 4));
        sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 8));
        at[c] = _mm_sub_epi8(sum, n);
        value[c] = _mm_or_si128(_mm_and_si128(isCount, next), _mm_andnot_si128(isCount, x));
        base[c + 1] = base[c] + ((unsigned)_mm_extract_epi16(sum, 7) >> 8);
    }
    const size_t total = base[SV_BLOCK / 16];
    if (total > avail)
        return SIZE_MAX;
    for (unsigned c = 0; c < SV_BLOCK / 16; c++) {
        /* The offsets in registers, not through memory: a compiler that cannot
         * tell the output from a local array stores the array again before each
         * of its loads. */
        uint64_t offsets[2];
#if defined(__x86_64__)
        offsets[0] = (uint64_t)_mm_cvtsi128_si64(at[c]);
        offsets[1] = (uint64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(at[c], at[c]));
#else
        const __m128i halves[2] = {at[c], _mm_unpackhi_epi64(at[c], at[c])};
        for (unsigned h = 0; h < 2; h++)
            offsets[h] = (uint32_t)_mm_cvtsi128_si32(halves[h]) |
                         (uint64_t)(uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(halves[h], 4)) << 32;
#endif
        unsigned char *to = out + base[c];
        const __m128i v = value[c];
#define SV_STORE_LANE(j)                                                                           \
    _mm_storeu_si128((__m128i *)(to + ((offsets[(j) / 8] >> (j) % 8 * 8) & 0xFFu)),                \
                     _mm_shuffle_epi8(v, _mm_set1_epi8(j)))
        SV_STORE_LANE(0);
        SV_STORE_LANE(1);
        SV_STORE_LANE(2);
        SV_STORE_LANE(3);
        SV_STORE_LANE(4);
        SV_STORE_LANE(5);
        SV_STORE_LANE(6);
        SV_STORE_LANE(7);
        SV_STORE_LANE(8);
        SV_STORE_LANE(9);
        SV_STORE_LANE(10);
        SV_STORE_LANE(11);
        SV_STORE_LANE(12);
        SV_STORE_LANE(13);
        SV_STORE_LANE(14);
        SV_STORE_LANE(15);
#undef SV_STORE_LANE
    }
    return total;
}
SV_TARGET_END

#if defined(SV_DECODE_WIDE)
SV_TARGET_BEGIN("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt")
/* A block's units as expandWide has them, `slots` (1, 2, 4 or 8) output slots to
 * each CODE byte: slot k of vector q stands for byte 64 / slots * q + k / slots,
 * and is filled with its value when that byte makes more than k % slots bytes.
 * The filled slots of each vector are packed by one byte compress and stored in
 * turn. Returns the output's length, storing nothing when it is more than
 * `avail` (SIZE_MAX then). */
SV_INLINE size_t packSlots(__m512i made, __m512i value, unsigned slots, size_t avail,
                           unsigned char *out)
{
    const __m512i iota = _mm512_set_epi8(
        63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41,
        40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18,
        17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const unsigned shift = slots == 4 ? 2 : 3;
    const __m512i sub = _mm512_and_si512(iota, _mm512_set1_epi8((char)(slots - 1)));
    const __m512i byte = _mm512_and_si512(_mm512_srli_epi16(iota, shift),
                                          _mm512_set1_epi8((char)(SV_BLOCK / slots - 1)));
    __mmask64 fill[8];
    __m512i packed[8];
    size_t total = 0;
    for (unsigned q = 0; q < slots; q++) {
        const __m512i at = _mm512_add_epi8(byte, _mm512_set1_epi8((char)(SV_BLOCK / slots * q)));
        const __mmask64 all = ~(__mmask64)0;
        fill[q] = _mm512_cmpgt_epu8_mask(_mm512_maskz_permutexvar_epi8(all, at, made), sub);
        packed[q] =
            _mm512_maskz_compress_epi8(fill[q], _mm512_maskz_permutexvar_epi8(all, at, value));
        total += (size_t)__builtin_popcountll(fill[q]);
    }
    if (total > avail)
        return SIZE_MAX;
    size_t o = 0;
    for (unsigned q = 0; q < slots; q++) {
        _mm512_storeu_si512((void *)(out + o), packed[q]);
        o += (size_t)__builtin_popcountll(fill[q]);
    }
    return total;
}

/* The output of a block's units (`isCount`, `isValue`, `isLone`; `value` each
 * byte's unit's value), their counts all 16 or less, packed by packSlots: a lone
 * byte makes one byte, a count as many of its run as its slots hold and its value
 * byte the rest; the fewest slots that hold the block's longest run are taken, and
 * a count ending the block must make all its bytes in its own. Returns SIZE_MAX,
 * storing nothing, when a count does not fit so or the output is more than
 * `avail`. */
SV_INLINE size_t expandUnits(__m512i x, __m512i value, __mmask64 isCount, __mmask64 isValue,
                             __mmask64 isLone, size_t avail, unsigned char *out)
{
    const __m512i back = _mm512_set_epi8(
        62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 40,
        39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17,
        16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0);
    /* The run less one, on each count. */
    const __m512i less =
        _mm512_maskz_sub_epi8(isCount, x, _mm512_set1_epi8((char)(SV_COUNT_FLAG | 1u)));
    /* Four slots or eight: a choice between more would be guessed wrong on
     * photo-like code, whose blocks' longest runs are 2 to 4 or so. */
    const __mmask64 longer = isCount & ~_mm512_cmple_epu8_mask(less, _mm512_set1_epi8(3));
    const unsigned slots = longer == 0 ? 4 : 8;
    if (longer != 0 && (longer & ~_mm512_cmple_epu8_mask(less, _mm512_set1_epi8(15))) != 0)
        return SIZE_MAX;
    if ((longer & ~_mm512_cmple_epu8_mask(less, _mm512_set1_epi8(7))) >> (SV_BLOCK - 1))
        return SIZE_MAX;
    const __m512i n = _mm512_add_epi8(less, _mm512_maskz_set1_epi8(isCount, 1));
    const __m512i head = _mm512_min_epu8(n, _mm512_set1_epi8((char)slots));
    /* The rest of each run, moved onto its value byte. */
    const __m512i rest = _mm512_maskz_permutexvar_epi8(isValue, back, _mm512_sub_epi8(n, head));
    const __m512i made =
        _mm512_mask_mov_epi8(_mm512_or_si512(head, rest), isLone, _mm512_set1_epi8(1));
    return slots == 4 ? packSlots(made, value, 4, avail, out)
                      : packSlots(made, value, 8, avail, out);
}

/* A block whose counts are all 16 or less (`counts`), decoded with no loop over
 * its units by expandUnits. A count ending the block is left for the next one.
 * Writes up to 64 bytes past the output. Returns the output's length and sets
 * *taken to the CODE bytes used; or, storing nothing, SIZE_MAX when a count is
 * longer or the output is more than `avail`. */
static size_t expandWide(const unsigned char *block, uint64_t counts, size_t avail,
                         unsigned char *out, size_t *taken)
{
    const uint64_t last = counts >> (SV_BLOCK - 1);
    const __mmask64 isCount = counts & ~(last << (SV_BLOCK - 1));
    const __mmask64 isValue = isCount << 1;
    const __mmask64 isLone = ~(isCount | isValue) & ~(last << (SV_BLOCK - 1));
    const __m512i x = _mm512_loadu_si512((const void *)block);
    const __m512i value =
        _mm512_mask_mov_epi8(x, isCount, _mm512_loadu_si512((const void *)(block + 1)));
    *taken = SV_BLOCK - (size_t)last;
    return expandUnits(x, value, isCount, isValue, isLone, avail, out);
}

/* The count units of a block's 64 bytes `x` whose first byte is a count's value
 * when `carried`: worked out both ways, with that byte a unit's start and
 * without, so that only the choice between them waits on the block before. */
SV_INLINE uint64_t findCounts(__m512i x, __m512i lowHigh, uint64_t carried)
{
    const uint64_t odd = 0xAAAAAAAAAAAAAAAAull;
    const uint64_t high = _mm512_cmpge_epu8_mask(x, lowHigh);
    const uint64_t rest = high & ~(uint64_t)1;
    const uint64_t startsHere = ((((high << 1) | odd) - high) ^ odd) & high;
    const uint64_t startsNext = ((((rest << 1) | odd) - rest) ^ odd) & rest;
    return carried ? startsNext : startsHere;
}

/* The output of a block's lone bytes and runs, a count ending it taken whole:
 * the runs, 63 at most each, folded twice into 16 bytes of 252 at most (the
 * halves swapped and added, then the quarters), then summed. */
SV_INLINE size_t sumBlock(__m512i x, uint64_t counts, uint64_t carried)
{
    const __m512i run =
        _mm512_and_si512(_mm512_maskz_mov_epi8(counts, x), _mm512_set1_epi8((char)SV_RUN_MAX));
    const __m512i half = _mm512_add_epi8(run, _mm512_maskz_shuffle_i64x2(0xFF, run, run, 0x4E));
    const __m512i quarter =
        _mm512_add_epi8(half, _mm512_maskz_shuffle_i64x2(0xFF, half, half, 0xB1));
    const unsigned pair = (unsigned)_mm_cvtsi128_si32(
        _mm512_maskz_cvtepi64_epi16(0x03, _mm512_sad_epu8(quarter, _mm512_setzero_si512())));
    const size_t runs = (size_t)(pair & 0xFFFFu) + (size_t)(pair >> 16);
    return SV_BLOCK - (size_t)carried - 2 * (size_t)__builtin_popcountll(counts) +
           (size_t)(counts >> (SV_BLOCK - 1)) + runs;
}

/* A block whose counts are all 16 or less decoded by byte compresses, as
 * expandWide has it (by one, when they are all counts of one), but a count ending the block taken
 * with its value, the next block's first byte, and the block's first byte skipped when `carried`.
 * Writes up to 64 bytes past the output. Returns the output's length, or, storing nothing, SIZE_MAX
 * when a count is longer, a count ending the block is longer than its slots, or the output is more
 * than `avail`. */
SV_INLINE size_t expandCarried(const unsigned char *block, __m512i x, uint64_t counts,
                               uint64_t carried, size_t avail, unsigned char *out)
{
    const __m512i firstCount = _mm512_set1_epi8((char)(SV_COUNT_FLAG | 1u));
    if ((counts | carried) == 0) {
        if (avail < SV_BLOCK)
            return SIZE_MAX;
        _mm512_storeu_si512((void *)out, x);
        return SV_BLOCK;
    }
    const __mmask64 isValue = counts << 1 | carried;
    const __m512i value =
        _mm512_mask_mov_epi8(x, counts, _mm512_loadu_si512((const void *)(block + 1)));
    if ((counts & ~_mm512_cmpeq_epi8_mask(x, firstCount)) == 0) {
        /* Lone bytes and counts of one, one byte each: each count's value in its
         * place, the value bytes dropped by one compress. */
        const __mmask64 keep = ~isValue;
        const size_t total = (size_t)__builtin_popcountll(keep);
        if (total > avail)
            return SIZE_MAX;
        _mm512_storeu_si512((void *)out, _mm512_maskz_compress_epi8(keep, value));
        return total;
    }
    return expandUnits(x, value, counts, isValue, ~(counts | isValue), avail, out);
}

/* From code[*at], block after block 64 bytes apart, decodes into `out` (or, NULL,
 * only walks) while every count of a block is well formed and no run of two or
 * more crosses the end of the column it starts in: decoding, while every block goes whole by
 * expandCarried; walking, with each block summed at once (sumBlock). The blocks' places do not wait
 * on their contents, so the loads run ahead of the work. Stops at the first block it cannot take
 * so, or where fewer than SV_BLOCK_READ bytes are left or the output would pass `room`; moves *at
 * on to a unit's start and *made, *colEnd with the output. */
SV_INLINE void takeBlocks(const unsigned char *code, size_t len, size_t *at, size_t *made,
                          size_t *colEnd, size_t rows, size_t room, int lenient, unsigned char *out)
{
    const __m512i lowHigh = _mm512_set1_epi8((char)(lenient ? SV_COUNT_FLAG : SV_BARE_MAX + 1u));
    const __m512i firstCount = _mm512_set1_epi8((char)(SV_COUNT_FLAG | 1u));
    size_t p = *at;
    size_t o = *made;
    size_t end = *colEnd;
    uint64_t carried = 0; /* 1: the block's first byte is the value of a count before it */
    while (len - p >= SV_BLOCK_READ) {
        const __m512i x = _mm512_loadu_si512((const void *)(code + p));
        const uint64_t counts = findCounts(x, lowHigh, carried);
        if ((counts & ~_mm512_cmpge_epu8_mask(x, firstCount)) != 0)
            break;
        size_t total = 0;
        if (out == NULL) {
            total = sumBlock(x, counts, carried);
            if (o + total > room)
                break;
        } else {
            total = expandCarried(code + p, x, counts, carried, room - o, out + o);
            if (total == SIZE_MAX)
                break;
        }
        if (o + total >= end) {
            /* The block reaches the column's end: past it, taken when its units
             * are all of one byte, which end on a column's end or before it. */
            if (o + total > end && (counts & ~_mm512_cmpeq_epi8_mask(x, firstCount)) != 0)
                break;
            while (end <= o + total)
                end += rows;
        }
        o += total;
        p += SV_BLOCK;
        carried = counts >> (SV_BLOCK - 1);
    }
    *at = p + (size_t)carried;
    *made = o;
    *colEnd = end;
}

/* takeBlocks, decoding. */
static void decodeWide(const unsigned char *code, size_t len, size_t *at, size_t *made,
                       size_t *colEnd, size_t rows, size_t room, int lenient, unsigned char *out)
{
    takeBlocks(code, len, at, made, colEnd, rows, room, lenient, out);
}

/* takeBlocks, walking. */
static void walkWide(const unsigned char *code, size_t len, size_t *at, size_t *made,
                     size_t *colEnd, size_t rows, size_t room, int lenient)
{
    takeBlocks(code, len, at, made, colEnd, rows, room, lenient, NULL);
}
SV_TARGET_END
#endif
#endif

#if defined(SV_DECODE_FAST)
/* Where the fast part stands: the output decoded, the end of the column that
 * output is in, and the bound that a unit ending at or before it keeps (its
 * column's end, or the output's room). */
struct FastState {
    size_t o, colEnd, limit;
};

/* Takes the count units `counts` of a block in turn, with the lone bytes before
 * each (none when not `gaps`: then there are none), from the block's byte *cur,
 * which it moves on. Returns 0 at a unit that may be at fault, or where the
 * output's room ends: the checked loop takes over there. */
SV_INLINE int takeUnits(const unsigned char *block, uint64_t counts, size_t *cur,
                        struct FastState *st, size_t rows, size_t room, unsigned char *out,
                        int gaps)
{
    while (counts != 0) {
        const size_t at = (size_t)__builtin_ctzll(counts);
        counts &= counts - 1;
        const size_t gap = gaps ? at - *cur : 0;
        const unsigned b = block[at];
        const size_t n = b & SV_RUN_MAX;
        if (st->o + gap + n > st->limit || b <= SV_COUNT_FLAG) {
            /* Past the column's end, the room, or a byte that may be at fault:
             * the column moves on, or the checked loop takes over. */
            while (st->colEnd <= st->o + gap)
                st->colEnd += rows;
            st->limit = st->colEnd < room ? st->colEnd : room;
            if (st->o + gap + n > st->limit || b <= SV_COUNT_FLAG) {
                *cur = at - gap;
                return 0;
            }
        }
        if (out != NULL) {
            if (gaps)
                copyWholeStores(out + st->o, block + *cur, gap);
            fillRun(out + st->o + gap, block[at + 1], n);
        }
        st->o += gap + n;
        *cur = at + 2;
    }
    return 1;
}

/* The fast part, from CODE's start: decodes into `out` (or, NULL, only walks) the
 * units that it can, across columns of `rows` bytes, never past `total` bytes of
 * output. With `compact` (on a CPU with SSSE3), or when only walking, a block whose
 * every count is 0xC1 goes whole. Returns the bytes of output they stand for; *pos
 * is where it stopped, at a unit's start. */
SV_INLINE size_t decodeFast(const unsigned char *code, size_t len, size_t rows, size_t total,
                            unsigned char *out, int lenient, int compact, size_t *pos)
{
    const uint64_t odd = 0xAAAAAAAAAAAAAAAAull;
    size_t p = 0;
    const size_t room = total - SV_BLOCK_ROOM; /* total >= SV_BLOCK_ROOM: see the caller */
    struct FastState st = {0, rows, rows < room ? rows : room};
    while (len - p >= SV_BLOCK_READ) {
#if defined(SV_DECODE_WIDE)
        /* Long runs come in stretches: at a long count, the blocks go unit by
         * unit. */
        if (compact > 1 && (out == NULL || code[p] <= SV_COUNT_FLAG + SV_SHORT_RUN_MAX)) {
            /* From here, whole blocks at once, until one is not so. */
            const size_t from = p;
            if (out == NULL)
                walkWide(code, len, &p, &st.o, &st.colEnd, rows, room, lenient);
            else
                decodeWide(code, len, &p, &st.o, &st.colEnd, rows, room, lenient, out);
            st.limit = st.colEnd < room ? st.colEnd : room;
            if (p != from)
                continue;
        }
#endif
        const unsigned char *block = code + p;
        const uint64_t high = markNonLoneBytes(block, lenient);
        /* In each stretch of high bytes, the ones an even distance from its start
         * are counts: one subtraction carries every stretch's start through it. */
        const uint64_t counts = ((((high << 1) | odd) - high) ^ odd) & high;
        if (counts == 0 || ((compact || out == NULL) && (counts & ~countsOfOne(block)) == 0)) {
            /* Lone bytes, and counts of one: the block goes whole, but for a count
             * ending it, which is the next block's first. Lone bytes cross columns
             * freely: only the room is asked. */
            const size_t kept = SV_BLOCK - (size_t)__builtin_popcountll(counts);
            if (st.o + kept <= room) {
                if (out != NULL && counts == 0)
                    copyWholeStores(out + st.o, block, SV_BLOCK);
#if defined(SV_DECODE_SSSE3)
                else if (out != NULL)
                    compactBlock(block, counts, out + st.o);
#endif
                st.o += kept;
                p += SV_BLOCK - (size_t)(counts >> (SV_BLOCK - 1));
                continue;
            }
        }
#if defined(SV_DECODE_WIDE)
        if (compact > 1 && out != NULL && counts != 0 &&
            block[__builtin_ctzll(counts)] <= SV_COUNT_FLAG + SV_SHORT_RUN_MAX) {
            const size_t avail = st.limit > st.o ? st.limit - st.o : 0;
            size_t taken = 0;
            const size_t made = expandWide(block, counts, avail, out + st.o, &taken);
            if (made != SIZE_MAX) {
                st.o += made;
                p += taken;
                continue;
            }
        }
#endif
#if defined(SV_DECODE_SSE2)
        /* Long runs come in stretches: a block whose first count is long is not
         * asked about the others. */
        const int mayBeShort = block[__builtin_ctzll(counts | 1ull << (SV_BLOCK - 1))] <=
                               SV_COUNT_FLAG + SV_SHORT_RUN_MAX;
        if (out == NULL && mayBeShort && (counts & ~shortCounts(block)) == 0) {
            /* Walking: the length of such a block whole, under the same bound. */
            const size_t made = blockLength(block, counts);
            if (st.o + made <= st.limit) {
                st.o += made;
                p += SV_BLOCK + (size_t)(counts >> (SV_BLOCK - 1));
                continue;
            }
        }
#endif
#if defined(SV_DECODE_SSSE3)
        if (compact && out != NULL && mayBeShort && (counts & ~shortCounts(block)) == 0) {
            /* Short runs among lone bytes, as noisy data codes to. Whole blocks of
             * lone bytes may have taken the output past the column's end that
             * the bound was made for: then there is no room, and takeUnits moves
             * the column on. */
            const size_t avail = st.limit > st.o ? st.limit - st.o : 0;
            const size_t made = expandBlock(block, counts, avail, out + st.o);
            if (made != SIZE_MAX) {
                st.o += made;
                p += SV_BLOCK + (size_t)(counts >> (SV_BLOCK - 1));
                continue;
            }
        }
#endif
        /* A block of counts and their values alone, as runs of two and more code
         * to, has no lone bytes to copy between them. */
        const uint64_t lone = ~(high | counts << 1);
        size_t cur = 0; /* the block's next byte not decoded, a unit's start */
        int going = lone == 0 ? takeUnits(block, counts, &cur, &st, rows, room, out, 0)
                              : takeUnits(block, counts, &cur, &st, rows, room, out, 1);
        if (going && cur < SV_BLOCK) {
            /* Lone bytes to the block's end. */
            const size_t tail = SV_BLOCK - cur;
            if (st.o + tail > room) {
                going = 0;
            } else {
                if (out != NULL)
                    copyWholeStores(out + st.o, block + cur, tail);
                st.o += tail;
                cur = SV_BLOCK;
            }
        }
        p += cur;
        if (!going)
            break;
    }
    *pos = p;
    return st.o;
}
#endif

/* Decodes `cols` columns of `rows` bytes, neither zero, into `out`, from CODE's
 * start. Returns the columns decoded whole: `cols`, or the one at fault, with *end
 * saying why and *pos where. On success *pos is the bytes taken. */
SV_INLINE size_t decodeWith(const unsigned char *code, size_t len, size_t rows, size_t cols,
                            int lenient, int compact, unsigned char *out, size_t *pos,
                            enum DecodeEnd *end)
{
    size_t done = 0;
    *pos = 0;
#if defined(SV_DECODE_FAST)
    if (rows * cols >= SV_BLOCK_ROOM)
        done = decodeFast(code, len, rows, rows * cols, out, lenient, compact, pos);
#else
    (void)compact;
#endif
    size_t partial = 0;
    return checkUnits(code, len, rows, cols, done, lenient, out, pos, end, &partial);
}

#if defined(SV_DECODE_ASK)
/* The widest path the CPU runs: the shuffles where it has SSSE3; where it has AVX
 * too, with the YMM registers saved by the system (XCR0 bits 1 and 2), the variant
 * that clears the upper halves as it leaves (the decoder's own code is legacy SSE,
 * which leaves them as it finds them, and code that ran before the call may have
 * left them in use), or the expansion, which clears them likewise. */
static enum DecodePath askWidestPath(void)
{
    const unsigned avx = bit_SSSE3 | bit_OSXSAVE | bit_AVX;
    struct CpuAnswers cpu;
    struct MoreAnswers more = {0, 0, 0, 0, 0};
    askCpu(&cpu);
    if (!meetsNeeds(&cpu, &more, bit_SSSE3, 0u, 0u, 0u, 0u))
        return SV_DECODE_STORES;
    if (!meetsNeeds(&cpu, &more, avx, 0u, 0u, 0u, 0x06u))
        return SV_DECODE_SHUFFLE;
#if defined(SV_DECODE_WIDE)
    /* The expansion needs AVX-512 F, BW, VBMI and VBMI2, and the mask and ZMM
     * registers saved too (XCR0 bits 5 to 7). */
    if (meetsNeeds(&cpu, &more, avx, 0u, bit_AVX512F | bit_AVX512BW,
                   bit_AVX512VBMI | bit_AVX512VBMI2, 0xE6u))
        return SV_DECODE_EXPAND;
#endif
    return SV_DECODE_SHUFFLE_AVX;
}
#endif

/* The one choice of path for a call decoding `bytes` of output, made once per
 * call: the forced path, or on x86 the shuffles where the CPU has them, asked only
 * for SUNVALE_DECODE_ASK_MIN_BYTES or more and nothing kept for the next call. */
static enum DecodePath chooseDecodePath(size_t bytes)
{
#if defined(SUNVALE_DECODER_AVX512)
    (void)bytes;
    return SV_DECODE_EXPAND;
#elif defined(SUNVALE_DECODER_SSSE3)
    (void)bytes;
    return SV_DECODE_SHUFFLE;
#elif defined(SV_DECODE_ASK)
    return bytes >= SUNVALE_DECODE_ASK_MIN_BYTES ? askWidestPath() : SV_DECODE_STORES;
#else
    (void)bytes;
    return SV_DECODE_STORES;
#endif
}

/* Each path and each reading gets a copy of the loops, so that neither is a test
 * inside them. */
static size_t decodeColumns(const unsigned char *code, size_t len, size_t rows, size_t cols,
                            enum DecodePath path, int lenient, unsigned char *out, size_t *pos,
                            enum DecodeEnd *end)
{
    size_t done = 0;
    switch (path) {
#if defined(SV_DECODE_WIDE)
    case SV_DECODE_EXPAND:
        done = lenient ? decodeWith(code, len, rows, cols, 1, 2, out, pos, end)
                       : decodeWith(code, len, rows, cols, 0, 2, out, pos, end);
        break;
#endif
#if defined(SV_DECODE_SSSE3)
#if defined(SV_DECODE_ASK)
    case SV_DECODE_SHUFFLE_AVX:
#endif
    case SV_DECODE_SHUFFLE:
        done = lenient ? decodeWith(code, len, rows, cols, 1, 1, out, pos, end)
                       : decodeWith(code, len, rows, cols, 0, 1, out, pos, end);
        break;
#endif
    case SV_DECODE_STORES:
        done = lenient ? decodeWith(code, len, rows, cols, 1, 0, out, pos, end)
                       : decodeWith(code, len, rows, cols, 0, 0, out, pos, end);
        break;
    }
#if defined(SV_DECODE_ASK) || defined(SV_DECODE_WIDE)
    /* The vector code clears the upper halves as it leaves. */
    if (path != SV_DECODE_STORES && path != SV_DECODE_SHUFFLE)
        clearUpperHalves();
#endif
    return done;
}

/* Walks at most `cols` columns of `rows` bytes, not zero, from CODE's start
 * without storing them, and returns the number walked whole. *end is SV_DECODED
 * when all `cols` were; SV_CODE_ENDS when CODE ran out, *partial then telling the
 * bytes of the column it ran out in (0: it ended between columns); else the fault.
 * *pos is left at the unit at fault, or at CODE's end. */
SV_INLINE size_t scanWith(const unsigned char *code, size_t len, size_t rows, size_t cols,
                          int lenient, int compact, size_t *pos, enum DecodeEnd *end,
                          size_t *partial)
{
    size_t done = 0;
    *pos = 0;
#if defined(SV_DECODE_FAST)
    const size_t total = cols > SIZE_MAX / rows ? SIZE_MAX : rows * cols;
    if (total >= SV_BLOCK_ROOM)
        done = decodeFast(code, len, rows, total, NULL, lenient, compact, pos);
#else
    (void)compact;
#endif
    return checkUnits(code, len, rows, cols, done, lenient, NULL, pos, end, partial);
}

/* The walk on `path`: the expansion's walks blocks of any runs at once; the
 * others walk alike. */
static size_t scanColumns(const unsigned char *code, size_t len, size_t rows, size_t cols,
                          enum DecodePath path, int lenient, size_t *pos, enum DecodeEnd *end,
                          size_t *partial)
{
#if defined(SV_DECODE_WIDE)
    if (path == SV_DECODE_EXPAND)
        return lenient ? scanWith(code, len, rows, cols, 1, 2, pos, end, partial)
                       : scanWith(code, len, rows, cols, 0, 2, pos, end, partial);
#else
    (void)path;
#endif
    if (lenient)
        return scanWith(code, len, rows, cols, 1, 0, pos, end, partial);
    return scanWith(code, len, rows, cols, 0, 0, pos, end, partial);
}
