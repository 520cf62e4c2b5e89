/* SPDX-License-Identifier: MIT */
/* MSVC's <stdio.h>: what the C standard declares there (see stddef.h here). */
#ifndef SUNVALE_MSVC_STDIO_H
#define SUNVALE_MSVC_STDIO_H

#include <stddef.h>

/* Declares the stream calls with C linkage and the __cdecl convention. Callers hold streams only
   by pointer, so FILE needs just a placeholder member, and the three standard streams are fetched
   by index through a function. */
typedef struct _iobuf {
    void *_Placeholder;
} FILE;

#define EOF (-1)
#define BUFSIZ 512
#define _IOFBF 0x0000
#define _IOLBF 0x0040
#define _IONBF 0x0004
#define SEEK_CUR 1
#define SEEK_END 2
#define SEEK_SET 0

#ifdef __cplusplus
extern "C" {
#endif
FILE *__cdecl __acrt_iob_func(unsigned index);
#define stdin (__acrt_iob_func(0))
#define stdout (__acrt_iob_func(1))
#define stderr (__acrt_iob_func(2))

int __cdecl fclose(FILE *stream);
int __cdecl ferror(FILE *stream);
int __cdecl fflush(FILE *stream);
FILE *__cdecl fopen(const char *name, const char *mode);
int __cdecl fprintf(FILE *stream, const char *format, ...);
size_t __cdecl fread(void *buf, size_t size, size_t count, FILE *stream);
/* long is 32 bits on Windows even in 64-bit builds, so offsets here and in ftell reach no further
   than 2147483647. */
int __cdecl fseek(FILE *stream, long offset, int origin);
long __cdecl ftell(FILE *stream);
size_t __cdecl fwrite(const void *buf, size_t size, size_t count, FILE *stream);
int __cdecl printf(const char *format, ...);
int __cdecl setvbuf(FILE *stream, char *buf, int mode, size_t size);
int __cdecl snprintf(char *buf, size_t size, const char *format, ...);
#ifdef __cplusplus
}
#endif

#endif
