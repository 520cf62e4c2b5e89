# SPDX-License-Identifier: MIT
# Windows builds with mingw-w64: the compiler's runtime DLLs go beside the programs
# and host libraries, where Windows looks for them first.
#
# The bundled host shares one C++ runtime between libmx, libmex and its programs:
# libmx's C++ API throws, and a C++ exception crosses a DLL boundary only when both
# sides use the same shared libgcc. The module itself uses none of it.
if(NOT (WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"))
  return()
endif()
foreach(dll libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
  endif()
  file(COPY "${found}" DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endforeach()
