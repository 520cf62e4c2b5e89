# SPDX-License-Identifier: MIT
# Cross-builds for big-endian 64-bit IBM Z Linux with Debian's g++-s390x-linux-gnu;
# the suites run under qemu-s390x. No user's platform: it proves the
# word-at-a-time code on the other byte order.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(SUNVALE_CROSS_PREFIX s390x-linux-gnu)
set(SUNVALE_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
