# SPDX-License-Identifier: MIT
# Windows builds with mingw-w64, of either width: the compiler's runtime DLLs go
# beside the programs and host libraries, where Windows looks for them first.
#
# The bundled host shares one C++ runtime between libmx, libmex and its programs:
# libmx's C++ API throws, and a C++ exception crosses a DLL boundary only when both
# sides use the same shared libgcc. The module itself uses none of it.
#
# libgcc's DLL is named for the way it unwinds, which the target fixes: DWARF-2
# tables on i686, the system's SEH tables on x86-64.
set(SUNVALE_MINGW_I686_RUNTIME_DLLS libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
set(SUNVALE_MINGW_X86_64_RUNTIME_DLLS libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
if(NOT (WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"))
  return()
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(SUNVALE_RUNTIME_DLLS ${SUNVALE_MINGW_I686_RUNTIME_DLLS})
else()
  set(SUNVALE_RUNTIME_DLLS ${SUNVALE_MINGW_X86_64_RUNTIME_DLLS})
endif()
foreach(dll IN LISTS SUNVALE_RUNTIME_DLLS)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
  endif()
  file(COPY "${found}" DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endforeach()
