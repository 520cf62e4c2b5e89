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

/* Expanded by git's ident attribute; kept in the binary so `ident` can find it. */
#if defined(__GNUC__)
__attribute__((used))
#endif
[[maybe_unused]] static const char sunvaleIdent[] =
    "$Id$";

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
/* Codes `rows` bytes of one column into `out`, which holds at least 2*rows bytes,
 * and returns the number of bytes stored. Runs are taken greedily from the start.
 * The worst case, every byte above 0x3F with no two neighbours equal, fills all
 * 2*rows bytes, which is why the caller's buffer never needs an overflow check. */
static size_t encodeColumn(const unsigned char *column, size_t rows, unsigned char *out)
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

/*-************************************************************
 *  Gateway
 **************************************************************/
/* Raises the standard library's text for `err`. An error number of 0 would read
 * "Success", which must never be what a failure says. */
static void raiseErrno(int err)
{
    mexErrMsgTxt(strerror(err != 0 ? err : EIO));
}

/* Checks the call, copies the file name out and opens the file for appending.
 * Hands back the open file, the data array and, when the data is not empty, the
 * zero-filled column buffer of 2*M bytes (NULL for an empty array).
 *
 * The column buffer is taken here, before the open, because a failed allocation
 * ends the call inside mxCalloc: taken after the open, it would leave the file
 * open in the host for good. Every size is checked before anything is taken. */
static void checkArgsAndOpen(int nlhs, int nrhs, const mxArray *prhs[], FILE **file,
                             const mxArray **data, unsigned char **buffer)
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
    if (!empty)
        column = (unsigned char *)mxCalloc(2 * rows, 1);

    *file = fopen(name, "ab");
    if (*file == NULL) {
        const int err = errno;
        mxFree(column);
        mxFree(name);
        raiseErrno(err);
    }
    *data = prhs[1];
    *buffer = column;
    mxFree(name);
}

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    (void)plhs; /* no outputs, ever: the count was checked */
    FILE *file = NULL;
    const mxArray *data = NULL;
    unsigned char *buffer = NULL;
    checkArgsAndOpen(nlhs, nrhs, prhs, &file, &data, &buffer);

    if (buffer == NULL) {
        /* Empty array: nothing is written, but a close can still fail. */
        if (fclose(file) != 0)
            raiseErrno(errno);
        return;
    }

    const size_t cols = mxGetN(data);
    const size_t rows = mxGetM(data);
    const unsigned char *cursor = (const unsigned char *)mxGetData(data);

    for (size_t c = 0; c < cols; c++) {
        const size_t len = encodeColumn(cursor, rows, buffer);
        cursor += rows;
        /* One write per column, straight after it is coded. The error number is
         * kept before the close, which may set errno to something else. */
        if (fwrite(buffer, 1, len, file) < len) {
            const int err = errno;
            fclose(file);
            mxFree(buffer);
            raiseErrno(err);
        }
    }

    mxFree(buffer);
    /* Buffered bytes reach the file only here: a full disk shows at the close. */
    if (fclose(file) != 0)
        raiseErrno(errno);
}
