# SPDX-License-Identifier: MIT
# Cross-builds for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686-posix);
# the suites run under 32-bit wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SUNVALE_MINGW_PREFIX i686-w64-mingw32)
set(SUNVALE_WINEARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
