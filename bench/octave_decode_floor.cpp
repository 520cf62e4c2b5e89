// SPDX-License-Identifier: MIT
// The floor of a decoding call, inside the host's own process: an M-by-N uint8
// array created by the host and every byte of it written once, which is what any
// decoder must at least do; the decoder's time is held to this one's. A bench tool,
// built with mkoctfile --mex:
//
//     DATA = sunvale_decode_floor (M, N, V)    % M-by-N uint8, every byte V
#include "mex.h"

#include <string.h>

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    if (nrhs != 3 || nlhs > 1)
        mexErrMsgTxt("usage: DATA = sunvale_decode_floor (M, N, V)");
    const size_t rows = (size_t)mxGetScalar(prhs[0]);
    const size_t cols = (size_t)mxGetScalar(prhs[1]);
    const int value = (int)mxGetScalar(prhs[2]);
    plhs[0] = mxCreateNumericMatrix((mwSize)rows, (mwSize)cols, mxUINT8_CLASS, mxREAL);
    memset(mxGetData(plhs[0]), value, rows * cols);
}
