# SPDX-License-Identifier: MIT
# The module's source as MSVC sees it, checked with clang's MSVC-compatible mode
# (no MSVC runs here): _MSC_VER set, __GNUC__ not, C++14, the C headers of
# Microsoft's runtime stood in for by tests/msvc. For each Windows processor it
# fails unless
# - what is left of the module's own files (and the host's mex.h) after the
#   preprocessor uses no construct of GCC's: clang takes __attribute__ and the
#   __builtin_ functions in this mode too, so only the preprocessed text shows
#   that every one of them sits behind __GNUC__;
# - that text compiles, warnings as errors.
#
# Usage: cmake -DCLANG=clang++ -DSOURCE=module/sunvale.cpp -DSTANDIN=tests/msvc
#              -DHOST=host -DWORK=folder -P check_msvc.cmake
foreach(var CLANG SOURCE STANDIN HOST WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_msvc.cmake needs -D${var}=...")
  endif()
endforeach()
execute_process(COMMAND ${CLANG} -print-resource-dir
                OUTPUT_VARIABLE resource OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${CLANG} -print-resource-dir failed")
endif()
get_filename_component(source_dir ${SOURCE} DIRECTORY)
get_filename_component(source_name ${SOURCE} NAME_WE)
file(MAKE_DIRECTORY ${WORK})

# MSVC spells none of these; __builtin_offsetof is its own too.
set(gnu_only "__attribute__|__builtin_[A-Za-z0-9_]+|__asm__|__asm|__typeof__|__extension__|__int128|__sync_[a-z_]+|__atomic_[a-z_]+|__restrict__|__inline__|__thread")

foreach(arch x86_64 i686 aarch64)
  set(flags --target=${arch}-pc-windows-msvc -fms-compatibility -fms-compatibility-version=19.29
            -std=c++14 -nostdinc -isystem ${STANDIN} -isystem ${resource}/include -I${HOST})
  set(pre ${WORK}/${source_name}-${arch}.ii)
  execute_process(COMMAND ${CLANG} ${flags} -E ${SOURCE} -o ${pre} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${arch}: the preprocessor failed on ${SOURCE}")
  endif()
  file(STRINGS ${pre} lines)
  set(own FALSE)
  set(file "")
  set(line 0)
  set(found "")
  foreach(text IN LISTS lines)
    if(text MATCHES "^# ([0-9]+) \"([^\"]*)\"")
      set(line ${CMAKE_MATCH_1})
      set(file "${CMAKE_MATCH_2}")
      string(FIND "${file}" "${source_dir}/" in_module)
      string(FIND "${file}" "${HOST}/" in_host)
      if(in_module EQUAL 0 OR in_host EQUAL 0)
        set(own TRUE)
      else()
        set(own FALSE)
      endif()
      continue()
    endif()
    if(own)
      string(REGEX MATCHALL "${gnu_only}" tokens "${text}")
      list(REMOVE_ITEM tokens __builtin_offsetof)
      foreach(token IN LISTS tokens)
        string(APPEND found "\n  ${file}:${line}: ${token}")
      endforeach()
    endif()
    math(EXPR line "${line} + 1")
  endforeach()
  if(found)
    message(FATAL_ERROR "${arch}: constructs of GCC's left outside __GNUC__:${found}")
  endif()
  execute_process(COMMAND ${CLANG} ${flags} -Wall -Wextra -Werror -fsyntax-only ${SOURCE}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${arch}: ${SOURCE} does not compile as MSVC sees it")
  endif()
  message(STATUS "${arch}: compiles as MSVC sees it, with nothing of GCC's")
endforeach()
