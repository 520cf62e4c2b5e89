// SPDX-License-Identifier: MIT
// Test-only: a module that reports what its host says of each value it is given, so
// that the bundled host's answers can be set beside Octave's. Built against both
// hosts' mex.h. Called as host_probe(REPORT, VALUE...), it appends one line per
// VALUE to the file REPORT: the counts, the class and emptiness tests, the element
// count, the first element as a double, the bytes of a uint8 array, and what mxGetString does with
// a character array for buffer lengths around the one it needs (a buffer's bytes are shown one past
// its end, so that a write beyond the length would show).
#include "mex.h"

#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

static void reportValue(FILE *out, const mxArray *a)
{
    const size_t m = (size_t)mxGetM(a);
    const size_t n = (size_t)mxGetN(a);
    const size_t count = (size_t)mxGetNumberOfElements(a);
    fprintf(out, "M=%zu N=%zu empty=%d char=%d uint8=%d numeric=%d complex=%d numel=%zu", m, n,
            mxIsEmpty(a) ? 1 : 0, mxIsChar(a) ? 1 : 0, mxIsUint8(a) ? 1 : 0, mxIsNumeric(a) ? 1 : 0,
            mxIsComplex(a) ? 1 : 0, count);
    if (count != 0)
        fprintf(out, " scalar=%.17g", mxGetScalar(a));
    if (mxIsUint8(a) && !mxIsEmpty(a)) {
        const unsigned char *bytes = (const unsigned char *)mxGetData(a);
        fputs(" data=", out);
        for (size_t i = 0; i < m * n; i++)
            fprintf(out, "%02x", bytes[i]);
    }
    if (mxIsChar(a)) {
        const size_t chars = m * n;
        const size_t lengths[] = {2 * chars + 1, chars + 1, chars, 1, 0};
        unsigned char *buf = (unsigned char *)mxCalloc(2 * chars + 2, 1);
        for (size_t k = 0; k < sizeof lengths / sizeof lengths[0]; k++) {
            memset(buf, 0x5A, 2 * chars + 2);
            const int status = mxGetString(a, (char *)buf, (mwSize)lengths[k]);
            fprintf(out, " | len=%zu status=%d buf=", lengths[k], status);
            for (size_t i = 0; i <= lengths[k]; i++)
                fprintf(out, "%02x", buf[i]);
        }
        mxFree(buf);
    }
    fputc('\n', out);
}

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    (void)nlhs;
    (void)plhs;
    if (nrhs < 1 || !mxIsChar(prhs[0]))
        mexErrMsgTxt("usage: host_probe(REPORT, VALUE...)");
    char path[4096];
    if (mxGetString(prhs[0], path, (mwSize)sizeof path) != 0)
        mexErrMsgTxt("REPORT is too long");
    FILE *out = fopen(path, "ab");
    if (out == NULL)
        mexErrMsgTxt(strerror(errno));
    for (int k = 1; k < nrhs; k++)
        reportValue(out, prhs[k]);
    if (fclose(out) != 0)
        mexErrMsgTxt(strerror(errno));
}
