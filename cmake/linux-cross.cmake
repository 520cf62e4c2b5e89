# SPDX-License-Identifier: MIT
# What the Linux cross toolchain files share; each sets SUNVALE_CROSS_PREFIX (the
# GNU triplet of Debian's cross compiler, aarch64-linux-gnu say) and
# SUNVALE_QEMU (the qemu-user program for that processor) first. Debian's cross
# packages install the target's C and C++ libraries under /usr/TRIPLET, which is
# both the root the build searches and the one qemu-user loads them from.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${SUNVALE_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${SUNVALE_CROSS_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${SUNVALE_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under qemu-user, so that ctest (and the discovery of
# GoogleTest's tests) runs them like native ones. The kernel here is asked nothing
# (binfmt_misc need not be set up): a suite that starts another of the build's
# programs names the emulator itself.
set(CMAKE_CROSSCOMPILING_EMULATOR ${SUNVALE_QEMU} -L /usr/${SUNVALE_CROSS_PREFIX})
