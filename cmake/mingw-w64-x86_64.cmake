# SPDX-License-Identifier: MIT
# Cross-builds for 64-bit Windows with Debian's mingw-w64
# (g++-mingw-w64-x86-64-posix); the suites run under 64-bit wine (wine64).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SUNVALE_MINGW_PREFIX x86_64-w64-mingw32)
set(SUNVALE_WINEARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
