// SPDX-License-Identifier: MIT
/*
 * mex.h - the extension interface of the bundled host.
 *
 * Declares just what a module such as sunvale calls, with the signatures that
 * real hosts use, so that a module source builds unchanged against this header
 * and against a real host's. Arrays are opaque: a module learns about them only
 * through these calls.
 */
#ifndef SUNVALE_HOST_MEX_H
#define SUNVALE_HOST_MEX_H

#include <stddef.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

/* Libraries of the host export their calls; a module exports only its entry point.
 * On Windows each library exports its own calls and imports the other's (libmex
 * raises through libmx), so each has a macro of its own. */
#if defined(_WIN32)
#if defined(SVH_BUILDING_MX)
#define SVH_HOST_API __declspec(dllexport)
#else
#define SVH_HOST_API __declspec(dllimport)
#endif
#if defined(SVH_BUILDING_MEX)
#define SVH_MEX_API __declspec(dllexport)
#else
#define SVH_MEX_API __declspec(dllimport)
#endif
#define SVH_MODULE_ENTRY __declspec(dllexport)
#else
#define SVH_HOST_API __attribute__((visibility("default")))
#define SVH_MEX_API __attribute__((visibility("default")))
#define SVH_MODULE_ENTRY __attribute__((visibility("default")))
#endif

#if defined(__cplusplus)
#define SVH_NORETURN [[noreturn]]
#elif defined(__GNUC__)
#define SVH_NORETURN __attribute__((noreturn))
#else
#define SVH_NORETURN
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mxArray_tag mxArray;
typedef size_t mwSize;

/* The classes and the complexity flag of the array-creating calls, named and
 * numbered as real hosts do. The bundled host creates uint8 and double arrays. */
typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS,
    mxSTRUCT_CLASS,
    mxLOGICAL_CLASS,
    mxCHAR_CLASS,
    mxVOID_CLASS,
    mxDOUBLE_CLASS,
    mxSINGLE_CLASS,
    mxINT8_CLASS,
    mxUINT8_CLASS,
    mxINT16_CLASS,
    mxUINT16_CLASS,
    mxINT32_CLASS,
    mxUINT32_CLASS,
    mxINT64_CLASS,
    mxUINT64_CLASS,
    mxFUNCTION_CLASS
} mxClassID;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

/* The entry point every module defines; the host looks it up by name. */
SVH_MODULE_ENTRY void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

/* libmx: array queries */
SVH_HOST_API bool mxIsChar(const mxArray *pa);
SVH_HOST_API bool mxIsUint8(const mxArray *pa);
SVH_HOST_API bool mxIsEmpty(const mxArray *pa);
SVH_HOST_API bool mxIsDouble(const mxArray *pa);
SVH_HOST_API bool mxIsNumeric(const mxArray *pa);
SVH_HOST_API bool mxIsComplex(const mxArray *pa);
SVH_HOST_API size_t mxGetNumberOfElements(const mxArray *pa);
SVH_HOST_API double mxGetScalar(const mxArray *pa);
SVH_HOST_API size_t mxGetM(const mxArray *pa);
SVH_HOST_API size_t mxGetN(const mxArray *pa);
SVH_HOST_API mwSize mxGetNumberOfDimensions(const mxArray *pa);
SVH_HOST_API const mwSize *mxGetDimensions(const mxArray *pa);
SVH_HOST_API void *mxGetData(const mxArray *pa);
SVH_HOST_API int mxGetString(const mxArray *pa, char *buf, mwSize buflen);

/* libmx: arrays a module creates. Storage is zero-filled. Taken in a call, they
 * count as allocations there (and can be made to fail); those the module neither
 * returns nor destroys are the host's to release when the call ends. */
SVH_HOST_API mxArray *mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID classid,
                                            mxComplexity flag);
SVH_HOST_API mxArray *mxCreateNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid,
                                           mxComplexity flag);
SVH_HOST_API mxArray *mxCreateDoubleScalar(double value);
SVH_HOST_API void mxDestroyArray(mxArray *pa);

/* libmx: memory. mxCalloc never returns NULL: a failed allocation ends the call. */
SVH_HOST_API void *mxCalloc(size_t n, size_t size);
SVH_HOST_API void mxFree(void *ptr);

/* libmex: raises an error in the host; control never comes back. */
SVH_NORETURN SVH_MEX_API void mexErrMsgTxt(const char *text);

#ifdef __cplusplus
}
#endif

#endif
