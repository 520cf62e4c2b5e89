// SPDX-License-Identifier: MIT
// The floor of a call, measured inside the host's own process: a plain read of
// every byte of the array, then the call's code written in 1 MiB fwrite calls to a
// stream opened as the module opens its file. The same two steps as e2e_bench's
// floor, so that both hosts are held to the machine's limit, not to the host's
// own (slower) array functions. A bench tool, built with mkoctfile --mex:
//
//     t = sunvale_floor (DATA, CODE, PATH)    % t = [scan_seconds, write_seconds]
#include "mex.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

namespace
{

double now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

const size_t kWriteBlock = size_t(1) << 20;

} // namespace

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    if (nrhs != 3 || nlhs > 1 || !mxIsUint8(prhs[0]) || !mxIsUint8(prhs[1]) || !mxIsChar(prhs[2]))
        mexErrMsgTxt("usage: t = sunvale_floor (uint8 DATA, uint8 CODE, PATH)");
    const unsigned char *data = (const unsigned char *)mxGetData(prhs[0]);
    const size_t bytes = mxGetNumberOfElements(prhs[0]);
    const unsigned char *code = (const unsigned char *)mxGetData(prhs[1]);
    const size_t codeLen = mxGetNumberOfElements(prhs[1]);
    char *path = mxArrayToString(prhs[2]);

    const double t0 = now();
    uint64_t acc[4] = {0, 0, 0, 0};
    for (size_t at = 0; at + 32 <= bytes; at += 32) {
        uint64_t w[4];
        memcpy(w, data + at, 32);
        for (int k = 0; k < 4; k++)
            acc[k] |= w[k];
    }
    volatile uint64_t sink = acc[0] | acc[1] | acc[2] | acc[3];
    (void)sink;
    const double t1 = now();

    remove(path);
    const double t2 = now();
    FILE *f = fopen(path, "ab");
    if (f == NULL)
        mexErrMsgTxt("sunvale_floor: cannot open the floor's file");
    for (size_t at = 0; at < codeLen; at += kWriteBlock) {
        const size_t len = codeLen - at < kWriteBlock ? codeLen - at : kWriteBlock;
        if (fwrite(code + at, 1, len, f) != len) {
            fclose(f);
            mexErrMsgTxt("sunvale_floor: a write failed");
        }
    }
    if (fclose(f) != 0)
        mexErrMsgTxt("sunvale_floor: the close failed");
    const double t3 = now();
    remove(path);
    mxFree(path);

    plhs[0] = mxCreateDoubleMatrix(1, 2, mxREAL);
    double *t = mxGetPr(plhs[0]);
    t[0] = t1 - t0;
    t[1] = t3 - t2;
}
