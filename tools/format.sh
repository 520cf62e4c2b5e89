#!/bin/sh
# SPDX-License-Identifier: MIT
# Formats every C++ source of the repo with its .clang-format (--check: report only).
set -eu
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.hpp' '*.h' '*.cc' 2>/dev/null || true)
[ -n "$files" ] || files=$(find module host tests bench fuzz octave -name '*.[ch]pp' -o -name '*.h' 2>/dev/null)
if [ "${1:-}" = "--check" ]; then
    # shellcheck disable=SC2086
    clang-format --dry-run --Werror $files
    echo "format: clean"
else
    # shellcheck disable=SC2086
    clang-format -i $files
fi
