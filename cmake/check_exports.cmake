# Fails unless the module's dynamic symbol table defines exactly mexFunction.
# Usage: cmake -DMODULE=path -DNM=nm -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(names)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names "${name}")
endforeach()
if(NOT names STREQUAL "mexFunction")
  message(FATAL_ERROR "module exports [${names}], expected [mexFunction]")
endif()
message(STATUS "module exports: ${names}")
