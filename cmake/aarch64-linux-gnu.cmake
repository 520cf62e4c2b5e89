# SPDX-License-Identifier: MIT
# Cross-builds for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu; the
# suites run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SUNVALE_CROSS_PREFIX aarch64-linux-gnu)
set(SUNVALE_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
