# SPDX-License-Identifier: MIT
# Decides which of the optional parts this build has. Each of SUNVALE_TESTS,
# SUNVALE_OCTAVE and SUNVALE_BENCH is ON (the part is built; what it needs must be
# there), OFF, or AUTO: built when what it needs is found. What is left out is added
# to SUNVALE_LEFT_OUT, with the reason, for the one line the configure ends with.

# GoogleTest: Debian's package, or its sources when a cross build brings them.
set(SUNVALE_TESTS_FOUND OFF)
if(SUNVALE_GTEST_SOURCE)
  set(SUNVALE_TESTS_FOUND ON)
elseif(NOT SUNVALE_TESTS STREQUAL "OFF")
  find_package(GTest QUIET)
  set(SUNVALE_TESTS_FOUND ${GTest_FOUND})
endif()
set(SUNVALE_TESTS_WHY "GoogleTest not found")
set(SUNVALE_TESTS_CAN ON)
set(SUNVALE_TESTS_LABEL "tests")

# Octave runs on Linux here, built with its own mkoctfile.
set(SUNVALE_OCTAVE_FOUND OFF)
set(SUNVALE_OCTAVE_WHY "mkoctfile or octave-cli not found")
set(SUNVALE_OCTAVE_CAN ON)
set(SUNVALE_OCTAVE_LABEL "the Octave module and its suites")
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR CMAKE_CROSSCOMPILING)
  set(SUNVALE_OCTAVE_CAN OFF)
  set(SUNVALE_OCTAVE_WHY "Linux builds only")
elseif(NOT SUNVALE_OCTAVE STREQUAL "OFF")
  find_program(SUNVALE_MKOCTFILE mkoctfile)
  find_program(SUNVALE_OCTAVE_CLI octave-cli)
  if(SUNVALE_MKOCTFILE AND SUNVALE_OCTAVE_CLI)
    set(SUNVALE_OCTAVE_FOUND ON)
  endif()
endif()

# The benchmarks time the machine they run on: never in a cross build.
set(SUNVALE_BENCH_FOUND OFF)
set(SUNVALE_BENCH_WHY "Google Benchmark or LZ4 not found")
set(SUNVALE_BENCH_CAN ON)
set(SUNVALE_BENCH_LABEL "benchmarks")
if(CMAKE_CROSSCOMPILING)
  set(SUNVALE_BENCH_CAN OFF)
  set(SUNVALE_BENCH_WHY "not in a cross build")
elseif(NOT SUNVALE_BENCH STREQUAL "OFF")
  find_package(benchmark QUIET)
  find_library(SUNVALE_LZ4_LIBRARY NAMES lz4)
  find_path(SUNVALE_LZ4_INCLUDE lz4.h)
  if(benchmark_FOUND AND SUNVALE_LZ4_LIBRARY AND SUNVALE_LZ4_INCLUDE)
    set(SUNVALE_BENCH_FOUND ON)
  endif()
endif()

# ON where the part cannot run at all (a cross build's benchmarks) leaves it out
# too, and says so; ON where it could but what it needs is missing fails later, in
# the part's own find_package or check.
foreach(part TESTS OCTAVE BENCH)
  if(NOT SUNVALE_${part})
    set(SUNVALE_${part} OFF)
    list(APPEND SUNVALE_LEFT_OUT "${SUNVALE_${part}_LABEL} (-DSUNVALE_${part}=OFF)")
  elseif(NOT SUNVALE_${part}_CAN
         OR (SUNVALE_${part} STREQUAL "AUTO" AND NOT SUNVALE_${part}_FOUND))
    set(SUNVALE_${part} OFF)
    list(APPEND SUNVALE_LEFT_OUT "${SUNVALE_${part}_LABEL} (${SUNVALE_${part}_WHY})")
  else()
    set(SUNVALE_${part} ON)
  endif()
endforeach()
