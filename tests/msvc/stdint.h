/* SPDX-License-Identifier: MIT */
/* MSVC's <stdint.h>: what the C standard declares there (see stddef.h here). */
#ifndef SUNVALE_MSVC_STDINT_H
#define SUNVALE_MSVC_STDINT_H

#include <stddef.h>

/* Builds the fixed-width types from MSVC's basic ones, whose widths are the same on 32-bit and
   64-bit Windows; only the pointer-sized types and limits depend on _WIN64. */
typedef signed char int8_t;
typedef short int16_t;
typedef int int32_t;
typedef long long int64_t;
typedef unsigned char uint8_t;
typedef unsigned short uint16_t;
typedef unsigned int uint32_t;
typedef unsigned long long uint64_t;
#if defined(_WIN64)
typedef __int64 intptr_t;
typedef unsigned __int64 uintptr_t;
#define SIZE_MAX 0xffffffffffffffffui64
#define UINTPTR_MAX 0xffffffffffffffffui64
#else
typedef int intptr_t;
typedef unsigned int uintptr_t;
#define SIZE_MAX 0xffffffffui32
#define UINTPTR_MAX 0xffffffffui32
#endif

#define INT8_MAX 127i8
#define INT16_MAX 32767i16
#define INT32_MAX 2147483647i32
#define INT64_MAX 9223372036854775807i64
#define UINT8_MAX 0xffui8
#define UINT16_MAX 0xffffui16
#define UINT32_MAX 0xffffffffui32
#define UINT64_MAX 0xffffffffffffffffui64

/* The suffix is pasted onto the argument, so UINT64_C(5) becomes 5ULL; the argument must be a bare
   literal, not an expression. */
#define UINT64_C(x) (x##ULL)
#define UINT32_C(x) (x##U)

#endif
