/* SPDX-License-Identifier: MIT */
/* MSVC's <errno.h>: the error numbers of Microsoft's C runtime (see stddef.h
 * here). */
#ifndef SUNVALE_MSVC_ERRNO_H
#define SUNVALE_MSVC_ERRNO_H

#ifdef __cplusplus
extern "C" {
#endif
/* Supplies errno and its error numbers as macros. errno dereferences the pointer that _errno
   returns, so code can both read it and assign to it. */
int *__cdecl _errno(void);
#ifdef __cplusplus
}
#endif
#define errno (*_errno())

#define EPERM 1
#define ENOENT 2
#define ESRCH 3
#define EINTR 4
#define EIO 5
#define ENXIO 6
#define E2BIG 7
#define ENOEXEC 8
#define EBADF 9
#define ECHILD 10
#define EAGAIN 11
#define ENOMEM 12
#define EACCES 13
#define EFAULT 14
#define EBUSY 16
#define EEXIST 17
#define EXDEV 18
#define ENODEV 19
#define ENOTDIR 20
#define EISDIR 21
#define EINVAL 22
#define ENFILE 23
#define EMFILE 24
#define ENOTTY 25
#define EFBIG 27
#define ENOSPC 28
#define ESPIPE 29
#define EROFS 30
#define EMLINK 31
#define EPIPE 32
#define EDOM 33
#define ERANGE 34
/* From here on the numbers part from Linux's, where EDEADLK is 35 and ENAMETOOLONG 36, so compare
   by name and not by value. */
#define EDEADLK 36
#define ENAMETOOLONG 38
#define ENOLCK 39
#define ENOSYS 40
#define ENOTEMPTY 41
#define EILSEQ 42

#endif
