#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Drops the exception edges from a gcovr JSON report of a C++ build.
#
#     tools/coverage_throw.py REPORT.json BUILD_DIR SOURCE_ROOT > FILTERED.json
#
# g++ gives every call an edge for an exception it might throw, which makes the
# call's block end in two edges, the return and the exception, and gcov count them
# as a branch. gcovr can leave such edges out, but gcov's text output, which gcovr
# reads, marks them "(throw)" only in objects where the block ran: the same edge
# merged from an object where it did not (the module's source is compiled into the
# forced-path suites too) comes back as a branch never taken. gcov's JSON output
# marks them in every object, so this asks it for each .gcda file and removes the
# pairs that any object marks: without its exception edge a call is no branch.
import json
import os
import subprocess
import sys


def throw_edges(build, root):
    edges = set()  # (source relative to root, line, index among the line's branches)
    for folder, _, names in os.walk(build):
        for name in names:
            if not name.endswith(".gcda"):
                continue
            gcda = os.path.join(folder, name)
            out = subprocess.run(
                ["gcov", "--branch-probabilities", "--json-format", "--stdout",
                 "--object-directory", folder, gcda],
                check=True, capture_output=True, text=True, cwd=folder).stdout
            for doc in out.splitlines():
                if not doc.startswith("{"):
                    continue
                for f in json.loads(doc)["files"]:
                    path = os.path.relpath(os.path.join(folder, f["file"]), root)
                    seen = {}
                    for line in f["lines"]:
                        n = line["line_number"]
                        branches = line["branches"]
                        first = seen.get(n, 0)
                        seen[n] = first + len(branches)
                        for j, b in enumerate(branches):
                            if not b["throw"]:
                                continue
                            edges.add((path, n, first + j))
                            # The call's return, listed just before: the block's
                            # other edge.
                            if j > 0 and branches[j - 1]["fallthrough"]:
                                edges.add((path, n, first + j - 1))
    return edges


def main():
    report, build, root = sys.argv[1:4]
    with open(report, encoding="utf-8") as f:
        data = json.load(f)
    edges = throw_edges(os.path.abspath(build), os.path.abspath(root))
    for f in data["files"]:
        for line in f["lines"]:
            n = line["line_number"]
            line["branches"] = [b for k, b in enumerate(line["branches"])
                                if not b["throw"] and (f["file"], n, k) not in edges]
    json.dump(data, sys.stdout)


main()
