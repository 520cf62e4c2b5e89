// SPDX-License-Identifier: MIT
/*
 * sunvale_rows - append the run-length code of an image's rows to a file, as sunvale
 * would code the image permuted, with no permute and no copy of the image.
 *
 * Usage, from the host:
 *
 *     sunvale_rows(FILENAME, IMAGE)
 *     sunvale_rows(FILENAME, IMAGE, "interleaved")
 *
 *   FILENAME  character array naming the output file, opened for binary appending.
 *   IMAGE     uint8 array H by W by P, P being the product of every dimension after
 *             the second (1 for a matrix).
 *
 * Planar, the default: for each row y, and within it for each page p in turn, the
 * W bytes IMAGE(y, :, p) are coded as one column; the file gets the bytes of
 * sunvale(FILENAME, permute(IMAGE, [2 3 1])).
 * Interleaved: for each row y, the W*P bytes IMAGE(y, 1, 1..P), IMAGE(y, 2, 1..P),
 * ... are one column; the file gets the bytes of
 * sunvale(FILENAME, reshape(permute(IMAGE, [3 2 1]), [], H)).
 *
 * The code of each column, and the file's handling (appending, the stream's buffer,
 * one write per column, a close on every path, every failure raised with a text),
 * are sunvale's own: this file includes sunvale.cpp for its definitions. What it
 * adds is the gather: a few rows at a time are transposed out of the image, in
 * tiles of 16 by 16 bytes, into a block small enough to stay in the cache, and
 * coded from there. The scratch memory is that block and the column buffer,
 * however many rows the image has, all of it from the host's allocator.
 *
 * BUILDING: beside sunvale.cpp, by the host's own command (mkoctfile --mex
 * sunvale_rows.cpp) or by this repository's CMake. A builder may set sunvale's
 * switches (the encoder path forced, the stream's buffer), and:
 *
 *   SUNVALE_ROWS_BLOCK_BYTES  the block's size the rows are gathered into, as a
 *                             target: 16 to 64 rows of W*P bytes (512 KiB)
 */
#define SUNVALE_DEFINITIONS_ONLY 1
#include "sunvale.cpp"

// clang-format off
SV_KEPT static const char sunvaleRowsIdent[] = "$Id$";
// clang-format on

/*-************************************************************
 *  Tuning
 **************************************************************/
/* The rows are gathered into a block of about this many bytes, which the coding of
 * its rows then reads back while it is still in the cache (half a Zen 5's L2); more
 * rows a block gather faster. */
#ifndef SUNVALE_ROWS_BLOCK_BYTES
#define SUNVALE_ROWS_BLOCK_BYTES ((size_t)512 << 10)
#endif
/* A block has at least this many rows, and at most four times as many: fewer would
 * read less than a cache line of each of the image's columns per block. */
#define SV_ROWS_BLOCK_MIN 16u
#define SV_ROWS_BLOCK_MAX 64u
/* A cache line, as the block's rows are laid out. */
#define SV_LINE ((size_t)64)

/*-************************************************************
 *  Fixed error texts (the others are sunvale's)
 **************************************************************/
#define SV_ERR_ROWS_OPTION "The only option is \"interleaved\""
#define SV_ERR_IMAGE_TOO_LARGE "Image array is too large"

/*-************************************************************
 *  Declarations
 **************************************************************/
/* The image's shape and layout, as the gather and the coding see it. */
struct RowsShape {
    size_t height;   /* H: the rows */
    size_t width;    /* W */
    size_t pages;    /* P */
    size_t rowBytes; /* W*P: one row */
    size_t stride;   /* from one of the block's rows to the next (blockStride) */
    int interleaved; /* 1: one column of W*P bytes a row; 0: P columns of W bytes */
};
static void checkRowsArgs(int nlhs, int nrhs, const mxArray *prhs[], struct RowsShape *shape);
static size_t blockStride(size_t rowBytes);
static size_t blockRows(const struct RowsShape *shape);
static int writeRows(FILE *file, enum EncoderPath path, const unsigned char *image,
                     const struct RowsShape *shape, unsigned char *column, unsigned char *block,
                     size_t rowsPerBlock);
static void gatherRows(enum EncoderPath path, const unsigned char *image,
                       const struct RowsShape *shape, size_t firstRow, size_t rows,
                       unsigned char *block);
static void transposeStripPortable(const unsigned char *const from[SV_TILE], size_t first,
                                   size_t rows, unsigned char *to, size_t stride);

/*-************************************************************
 *  Gateway
 **************************************************************/
void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    (void)plhs; /* no outputs, ever: the count was checked */
    struct RowsShape shape;
    checkRowsArgs(nlhs, nrhs, prhs, &shape);
    const size_t nameLen = nameBufferLength(prhs[0]);
    const int empty = mxIsEmpty(prhs[1]);
    /* Each row is P columns of W bytes, or one of W*P. */
    const size_t colRows = shape.interleaved ? shape.rowBytes : shape.width;
    const size_t colCount = shape.interleaved ? shape.height : shape.height * shape.pages;
    size_t rowsPerBlock = 0;
    size_t scratchLen = 0;
    if (!empty) {
        if (colRows > SIZE_MAX / 2)
            mexErrMsgTxt(SV_ERR_IMAGE_TOO_LARGE);
        if (shape.rowBytes > SIZE_MAX - 2 * SV_LINE)
            mexErrMsgTxt(SV_ERR_IMAGE_TOO_LARGE);
        shape.stride = blockStride(shape.rowBytes);
        rowsPerBlock = blockRows(&shape);
        if (shape.stride > (SIZE_MAX - 2 * colRows) / rowsPerBlock)
            mexErrMsgTxt(SV_ERR_IMAGE_TOO_LARGE);
        scratchLen = 2 * colRows + rowsPerBlock * shape.stride;
    }
    char *name = copyName(prhs[0], nameLen);

    /* The column buffer of 2*L bytes and the block after it, as one, and the
     * stream's buffer, both before the open: a failed allocation ends the call
     * inside mxCalloc, and the file must not be open then. */
    unsigned char *buffer = NULL;
    char *stream = NULL;
    size_t streamLen = 0;
    if (!empty) {
        buffer = (unsigned char *)mxCalloc(scratchLen, 1);
        streamLen = chooseStreamBufferSize(colRows, colCount);
        stream = (char *)mxCalloc(streamLen, 1);
    }
    FILE *file = openAppend(name, buffer, stream, streamLen);
    if (!empty) {
        const enum EncoderPath path = choosePath(colRows, colCount);
        const int err = writeRows(file, path, (const unsigned char *)mxGetData(prhs[1]), &shape,
                                  buffer, buffer + 2 * colRows, rowsPerBlock);
        if (err >= 0)
            failWrite(file, buffer, stream, err);
    }
    /* An empty image writes nothing, but its close can still fail. */
    endCall(file, buffer, stream);
}

/* Checks the call and hands back the image's shape and the layout asked for. The
 * checks and their texts are sunvale's, and the option's after them. */
static void checkRowsArgs(int nlhs, int nrhs, const mxArray *prhs[], struct RowsShape *shape)
{
    checkArgCounts(nlhs, nrhs, 2, 3, 0);
    if (!mxIsChar(prhs[0]))
        mexErrMsgTxt(SV_ERR_NAME_CLASS);
    if (!mxIsUint8(prhs[1]))
        mexErrMsgTxt(SV_ERR_DATA_CLASS);
    shape->interleaved = 0;
    if (nrhs == 3) {
        /* Room for "interleaved" and one character more, so that a longer text
         * fails. */
        char text[13];
        if (!mxIsChar(prhs[2]) || mxGetString(prhs[2], text, (mwSize)sizeof text) != 0 ||
            strcmp(text, "interleaved") != 0)
            mexErrMsgTxt(SV_ERR_ROWS_OPTION);
        shape->interleaved = 1;
    }

    /* H, W and the product of the rest; an empty image has a zero among them,
     * and then their product means nothing. */
    const size_t dimCount = mxGetNumberOfDimensions(prhs[1]);
    const mwSize *dims = mxGetDimensions(prhs[1]);
    shape->height = dims[0];
    shape->width = dimCount > 1 ? dims[1] : 1;
    shape->pages = 1;
    shape->rowBytes = 0;
    shape->stride = 0;
    if (mxIsEmpty(prhs[1]))
        return;
    for (size_t d = 2; d < dimCount; d++) {
        if (shape->pages > SIZE_MAX / dims[d])
            mexErrMsgTxt(SV_ERR_IMAGE_TOO_LARGE);
        shape->pages *= dims[d];
    }
    if (shape->width > SIZE_MAX / shape->pages)
        mexErrMsgTxt(SV_ERR_IMAGE_TOO_LARGE);
    shape->rowBytes = shape->width * shape->pages;
}

/* The distance between the block's rows: the row's bytes rounded up to an odd
 * number of cache lines. A tile's 16 or 32 rows are stored to at once, and rows
 * a power of two of lines apart (an image 2048 pixels wide, of 3 pages, is 96
 * lines) would share a few of the cache's sets and push each other out between
 * one strip of 16 bytes and the next. rowBytes is at most SIZE_MAX - 2*SV_LINE. */
static size_t blockStride(size_t rowBytes)
{
    const size_t lines = (rowBytes + SV_LINE - 1) / SV_LINE;
    return (lines | 1) * SV_LINE;
}

/* The rows of a block: as many as fill SUNVALE_ROWS_BLOCK_BYTES, in whole tiles,
 * from SV_ROWS_BLOCK_MIN to SV_ROWS_BLOCK_MAX, and never more than the image has. */
static size_t blockRows(const struct RowsShape *shape)
{
    size_t rows = SUNVALE_ROWS_BLOCK_BYTES / shape->stride / SV_TILE * SV_TILE;
    if (rows < SV_ROWS_BLOCK_MIN)
        rows = SV_ROWS_BLOCK_MIN;
    if (rows > SV_ROWS_BLOCK_MAX)
        rows = SV_ROWS_BLOCK_MAX;
    return rows < shape->height ? rows : shape->height;
}

/*-************************************************************
 *  Rows
 **************************************************************/
/* Gathers the image's rows a block at a time and codes each of the block's rows as
 * P columns of W bytes, or as one of W*P, with the call's encoder path, one write
 * per column into `file`. `column` holds 2*L bytes, L being the column's length;
 * `block` holds rowsPerBlock rows, shape->stride bytes apart. Returns -1, or the
 * error number of a failed write. */
static int writeRows(FILE *file, enum EncoderPath path, const unsigned char *image,
                     const struct RowsShape *shape, unsigned char *column, unsigned char *block,
                     size_t rowsPerBlock)
{
    const size_t colRows = shape->interleaved ? shape->rowBytes : shape->width;
    for (size_t y = 0; y < shape->height; y += rowsPerBlock) {
        const size_t rows = shape->height - y < rowsPerBlock ? shape->height - y : rowsPerBlock;
        gatherRows(path, image, shape, y, rows, block);
        for (size_t r = 0; r < rows; r++) {
            const unsigned char *row = block + r * shape->stride;
            for (size_t at = 0; at < shape->rowBytes; at += colRows)
                if (!writeColumn(file, path, row + at, colRows, column))
                    return errno;
        }
    }
    return -1;
}

/* The vector transposes, one per kind of vector the encoder paths use: each moves a
 * strip of 16 of the block's bytes across, from 16 of the image's columns, for
 * the rows from `first` to `rows` - 1. from[i] points at the strip's first row in
 * the i-th column; row r of the strip goes to to + r*stride. */
#if defined(SV_X86) || defined(SV_NEON)
static void transposeStripTiles(const unsigned char *const from[SV_TILE], size_t first, size_t rows,
                                unsigned char *to, size_t stride);
#endif
#if defined(SV_X86)
static void transposeStripAvx2(const unsigned char *const from[SV_TILE], size_t first, size_t rows,
                               unsigned char *to, size_t stride);
#endif

/* Moves the image's rows firstRow to firstRow + rows - 1 into the block, row r at
 * block + r*stride. The block's byte k of a row comes from the image's column
 * col(k) = k / q + (W*P / q) * (k % q), q being P for interleaved rows and 1 for
 * planar ones: its pages' columns in turn, or the pages side by side. The strips
 * of 16 bytes across take a vector transpose of the kind the encoder path uses; a
 * last strip of fewer bytes is moved byte by byte. */
static void gatherRows(enum EncoderPath path, const unsigned char *image,
                       const struct RowsShape *shape, size_t firstRow, size_t rows,
                       unsigned char *block)
{
    const size_t h = shape->height;
    const size_t q = shape->interleaved ? shape->pages : 1;
    const size_t pageStride = h * (shape->rowBytes / q); /* from one page to the next */
    const unsigned char *first = image + firstRow;
    const size_t strips = shape->rowBytes / SV_TILE;
    /* Each column's bytes two blocks on, asked for now: the hardware follows the
     * stride from one column to the next, but not far enough ahead to keep the
     * memory busy when the image is not in the cache. */
    const int ahead = firstRow + 2 * rows < h;
    (void)ahead;
    size_t x = 0; /* col(k) = x + W*p, for the strip's k */
    size_t p = 0;
    for (size_t s = 0; s <= strips; s++) {
        const unsigned char *from[SV_TILE];
        const size_t across = s < strips ? SV_TILE : shape->rowBytes % SV_TILE;
        for (size_t i = 0; i < across; i++) {
            from[i] = first + h * x + pageStride * p;
#if defined(__GNUC__)
            if (ahead)
                __builtin_prefetch(from[i] + 2 * rows, 0, 1);
#endif
            if (++p == q) {
                p = 0;
                x++;
            }
        }
        unsigned char *to = block + s * SV_TILE;
        if (across < SV_TILE) {
            for (size_t r = 0; r < rows; r++)
                for (size_t i = 0; i < across; i++)
                    to[r * shape->stride + i] = from[i][r];
            break;
        }
        switch (path) {
#if defined(SV_X86)
#if defined(SV_AVX512)
        case SV_PATH_AVX512:
#endif
        case SV_PATH_AVX2:
            transposeStripAvx2(from, 0, rows, to, shape->stride);
            break;
        case SV_PATH_SSSE3:
        case SV_PATH_SSE2:
            transposeStripTiles(from, 0, rows, to, shape->stride);
            break;
#elif defined(SV_NEON)
        case SV_PATH_NEON:
            transposeStripTiles(from, 0, rows, to, shape->stride);
            break;
#endif
        case SV_PATH_PORTABLE:
            transposeStripPortable(from, 0, rows, to, shape->stride);
            break;
        }
    }
}

/* Row by row, 16 bytes across: for the rows a vector strip leaves over, and the
 * whole strip on the portable path, where the compiler may vectorise it. */
static void transposeStripPortable(const unsigned char *const from[SV_TILE], size_t first,
                                   size_t rows, unsigned char *to, size_t stride)
{
    for (size_t r = first; r < rows; r++)
        for (size_t i = 0; i < SV_TILE; i++)
            to[r * stride + i] = from[i][r];
}

/* The AVX2 form's transpose, two tiles a pass, kept beside the shared SSE2 tile
 * because it gathers faster: from the cache, and interleaved rows from memory.
 * 16 vectors a0..a15 (the columns) become the rows.
 * Each of four rounds interleaves vector i with vector i + 8 into 2i and 2i + 1,
 * which rotates the 8-bit index (vector, byte) left by one bit: after four the
 * vector's and the byte's index have changed places. ZIPLO and ZIPHI interleave the
 * low and the high halves of two vectors byte by byte (within each 16-byte lane,
 * on wider vectors, so one pass transposes one tile per lane). */
#define SV_TRANSPOSE_ROUND(ZIPLO, ZIPHI, a, b)                                                     \
    b##0 = ZIPLO(a##0, a##8);                                                                      \
    b##1 = ZIPHI(a##0, a##8);                                                                      \
    b##2 = ZIPLO(a##1, a##9);                                                                      \
    b##3 = ZIPHI(a##1, a##9);                                                                      \
    b##4 = ZIPLO(a##2, a##10);                                                                     \
    b##5 = ZIPHI(a##2, a##10);                                                                     \
    b##6 = ZIPLO(a##3, a##11);                                                                     \
    b##7 = ZIPHI(a##3, a##11);                                                                     \
    b##8 = ZIPLO(a##4, a##12);                                                                     \
    b##9 = ZIPHI(a##4, a##12);                                                                     \
    b##10 = ZIPLO(a##5, a##13);                                                                    \
    b##11 = ZIPHI(a##5, a##13);                                                                    \
    b##12 = ZIPLO(a##6, a##14);                                                                    \
    b##13 = ZIPHI(a##6, a##14);                                                                    \
    b##14 = ZIPLO(a##7, a##15);                                                                    \
    b##15 = ZIPHI(a##7, a##15);
#define SV_TRANSPOSE_TILE(VEC, LOAD, ZIPLO, ZIPHI, STORE, from, r)                                 \
    do {                                                                                           \
        VEC a0 = LOAD(from[0] + (r)), a1 = LOAD(from[1] + (r)), a2 = LOAD(from[2] + (r)),          \
            a3 = LOAD(from[3] + (r)), a4 = LOAD(from[4] + (r)), a5 = LOAD(from[5] + (r)),          \
            a6 = LOAD(from[6] + (r)), a7 = LOAD(from[7] + (r)), a8 = LOAD(from[8] + (r)),          \
            a9 = LOAD(from[9] + (r)), a10 = LOAD(from[10] + (r)), a11 = LOAD(from[11] + (r)),      \
            a12 = LOAD(from[12] + (r)), a13 = LOAD(from[13] + (r)), a14 = LOAD(from[14] + (r)),    \
            a15 = LOAD(from[15] + (r));                                                            \
        VEC b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15;                  \
        SV_TRANSPOSE_ROUND(ZIPLO, ZIPHI, a, b)                                                     \
        SV_TRANSPOSE_ROUND(ZIPLO, ZIPHI, b, a)                                                     \
        SV_TRANSPOSE_ROUND(ZIPLO, ZIPHI, a, b)                                                     \
        SV_TRANSPOSE_ROUND(ZIPLO, ZIPHI, b, a)                                                     \
        STORE(0, a0);                                                                              \
        STORE(1, a1);                                                                              \
        STORE(2, a2);                                                                              \
        STORE(3, a3);                                                                              \
        STORE(4, a4);                                                                              \
        STORE(5, a5);                                                                              \
        STORE(6, a6);                                                                              \
        STORE(7, a7);                                                                              \
        STORE(8, a8);                                                                              \
        STORE(9, a9);                                                                              \
        STORE(10, a10);                                                                            \
        STORE(11, a11);                                                                            \
        STORE(12, a12);                                                                            \
        STORE(13, a13);                                                                            \
        STORE(14, a14);                                                                            \
        STORE(15, a15);                                                                            \
    } while (0)

/* Tiles of 16 rows by the shared transpose, then the rows left byte by byte. On
 * x86 its vectors are SSE2's, which every vector path has. */
#if defined(SV_X86) || defined(SV_NEON)
#if defined(SV_X86)
SV_TARGET_BEGIN("sse2")
#endif
SV_KERNEL_ENTRY_ATTR static void transposeStripTiles(const unsigned char *const from[SV_TILE],
                                                     size_t first, size_t rows, unsigned char *to,
                                                     size_t stride)
{
    unsigned char *rowsTo[SV_TILE];
    for (unsigned j = 0; j < SV_TILE; j++)
        rowsTo[j] = to + j * stride;
    size_t r = first;
    for (; r + SV_TILE <= rows; r += SV_TILE)
        transposeTile(from, r, rowsTo, r * stride);
    transposeStripPortable(from, r, rows, to, stride);
}
#if defined(SV_X86)
SV_TARGET_END
#endif
#endif

#if defined(SV_X86)
SV_TARGET_BEGIN("avx2")
static inline __m256i loadAvx2(const unsigned char *p)
{
    return _mm256_loadu_si256((const __m256i *)p);
}

/* Two tiles a pass, 32 rows, one in each 16-byte lane: row j in the low lane,
 * row 16 + j in the high one. Then the sse2 strip for the rows left. */
SV_KERNEL_ENTRY_ATTR static void transposeStripAvx2(const unsigned char *const from[SV_TILE],
                                                    size_t first, size_t rows, unsigned char *to,
                                                    size_t stride)
{
    size_t r = first;
#define SV_STORE_AVX2(j, v)                                                                        \
    do {                                                                                           \
        _mm_storeu_si128((__m128i *)(to + (r + (j)) * stride), _mm256_castsi256_si128(v));         \
        _mm_storeu_si128((__m128i *)(to + (r + SV_TILE + (j)) * stride),                           \
                         _mm256_extracti128_si256(v, 1));                                          \
    } while (0)
    for (; r + 2 * SV_TILE <= rows; r += 2 * SV_TILE)
        SV_TRANSPOSE_TILE(__m256i, loadAvx2, _mm256_unpacklo_epi8, _mm256_unpackhi_epi8,
                          SV_STORE_AVX2, from, r);
#undef SV_STORE_AVX2
    transposeStripTiles(from, r, rows, to, stride);
}
SV_TARGET_END

#endif
