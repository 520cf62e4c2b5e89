# SPDX-License-Identifier: MIT
# What the two mingw-w64 toolchain files share; each sets SUNVALE_MINGW_PREFIX
# (i686-w64-mingw32 or x86_64-w64-mingw32) and SUNVALE_WINEARCH (win32 or win64)
# first. The posix thread model gives the C++ library its threads and mutexes,
# which GoogleTest needs; cmake/windows-runtime.cmake puts the runtime DLLs beside
# the programs.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${SUNVALE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SUNVALE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${SUNVALE_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${SUNVALE_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${SUNVALE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under wine of the same width, in a prefix of the build's
# own, so that ctest (and the discovery of GoogleTest's tests) runs them like
# native ones.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/wine.sh ${SUNVALE_WINEARCH} ${CMAKE_BINARY_DIR}/wineprefix)
