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

#endif
