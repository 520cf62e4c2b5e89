#!/bin/sh
# SPDX-License-Identifier: MIT
# Line and branch coverage of module/ and host/ over the whole suite, from the
# coverage build (preset `coverage`, build/coverage, already built). A report for
# developers: the suites' own result is its exit status, the figures never are.
#
# Every object that compiles module/sunvale.cpp counts: the module itself and the
# suites that build it in with a forced encoder path. gcovr merges them per source
# line. The edges g++ adds after each call for a C++ exception are left out
# (tools/coverage_throw.py), and so are branches on lines with no code of their own.
set -eu
cd "$(dirname "$0")/.."
build=build/coverage
[ -f "$build/CTestTestfile.cmake" ] || { echo "coverage: $build is not built (make coverage)" >&2; exit 1; }

# Counts from earlier runs would add to these.
find "$build" -name '*.gcda' -delete
if ctest --preset coverage; then status=0; else status=$?; fi

gcovr --root . --filter 'module/' --filter 'host/' --exclude-unreachable-branches \
    --json "$build/coverage-raw.json" "$build"
tools/coverage_throw.py "$build/coverage-raw.json" "$build" . >"$build/coverage.json"
echo
gcovr --add-tracefile "$build/coverage.json" --txt
gcovr --add-tracefile "$build/coverage.json" --txt --branches --print-summary
[ "$status" -eq 0 ] || echo "coverage: some tests failed (ctest exit $status); the figures cover what ran" >&2
exit "$status"
