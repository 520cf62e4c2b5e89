/* SPDX-License-Identifier: MIT */
/* A stand-in for the C headers of Microsoft's C runtime, enough for the module's
 * source to be compiled the way MSVC sees it (clang's MSVC-compatible mode, on a
 * machine without MSVC): what the C standard declares in the headers the module
 * may include, with the runtime's calling convention. The compiler's own headers
 * (intrinsics, limits) come from clang. */
#ifndef SUNVALE_MSVC_STDDEF_H
#define SUNVALE_MSVC_STDDEF_H

#if defined(__GNUC__) || !defined(_MSC_VER)
#error "this stand-in is for MSVC's view of the source: _MSC_VER set, __GNUC__ not"
#endif

#if defined(_WIN64)
typedef unsigned __int64 size_t;
typedef __int64 ptrdiff_t;
#else
typedef unsigned int size_t;
typedef int ptrdiff_t;
#endif

#ifdef __cplusplus
#define NULL 0
#else
#define NULL ((void *)0)
#endif

#define offsetof(type, member) __builtin_offsetof(type, member)

#endif
