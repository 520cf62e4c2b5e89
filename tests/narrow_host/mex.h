/* SPDX-License-Identifier: MIT */
/*
 * The bundled host's interface as a host whose size type is narrower than the
 * machine's sees it: mwSize a signed 16-bit integer, so that its largest size,
 * 32767, is in reach of a small CODE. The host's calls keep their own types; a
 * module's sizes reach them converted, as its casts to mwSize make them.
 */
#ifndef SUNVALE_NARROW_HOST_MEX_H
#define SUNVALE_NARROW_HOST_MEX_H

#include <stdint.h>

#define mwSize svhHostSize
#include "../../host/mex.h"
#undef mwSize
typedef int16_t mwSize;

/* The one call that takes sizes by address: the module's are converted here, as
 * the host reads its own. */
static inline mxArray *narrowCreateNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid,
                                                mxComplexity flag)
{
    svhHostSize wide[8];
    for (mwSize k = 0; k < ndim && k < 8; k++)
        wide[k] = (svhHostSize)dims[k];
    return mxCreateNumericArray((svhHostSize)(ndim < 8 ? ndim : 8), wide, classid, flag);
}
#define mxCreateNumericArray narrowCreateNumericArray

#endif
