/* SPDX-License-Identifier: MIT */
/* MSVC's <string.h>: what the C standard declares there (see stddef.h here). */
#ifndef SUNVALE_MSVC_STRING_H
#define SUNVALE_MSVC_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif
/* Declares the memory and string calls with C linkage and __cdecl. The mem functions work on a
   given count of bytes, while the str functions rely on a terminating zero. */
void *__cdecl memchr(const void *s, int c, size_t n);
int __cdecl memcmp(const void *a, const void *b, size_t n);
void *__cdecl memcpy(void *dst, const void *src, size_t n);
/* Unlike memcpy, this allows the two ranges to overlap. */
void *__cdecl memmove(void *dst, const void *src, size_t n);
void *__cdecl memset(void *dst, int c, size_t n);
char *__cdecl strcat(char *dst, const char *src);
char *__cdecl strchr(const char *s, int c);
int __cdecl strcmp(const char *a, const char *b);
char *__cdecl strcpy(char *dst, const char *src);
char *__cdecl strerror(int err);
size_t __cdecl strlen(const char *s);
int __cdecl strncmp(const char *a, const char *b, size_t n);
/* Writes no terminator when src has n or more characters. */
char *__cdecl strncpy(char *dst, const char *src, size_t n);
char *__cdecl strrchr(const char *s, int c);
#ifdef __cplusplus
}
#endif

#endif
