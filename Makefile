# SPDX-License-Identifier: MIT
# A thin front end over CMake's presets. `make demo` and `make check` are the two
# commands a new checkout needs.
JOBS ?= $(shell nproc 2>/dev/null || echo 4)
FUZZ_SECONDS ?= 120

.PHONY: all deps demo check build test asan win32 win32-test format format-check clean octave soak fuzz fuzz-build fuzz-check bench bench-octave

all: build

deps:
	tools/deps.sh

build: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

demo: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target sunvale sunvale-host
	tools/demo.sh build/release/bin

test: build
	ctest --preset dev

asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

# The module built with mkoctfile against Octave's headers, and its Octave package:
# build/octave/sunvale.mex and build/octave/sunvale-VERSION.tar.gz.
octave: deps
	octave/build.sh build/octave

# 32-bit Windows: cross-built with mingw-w64 into build/win32/bin, the suites run
# under wine in a prefix of the build's own (created once, before the suites).
win32: deps
	cmake --preset win32
	cmake --build --preset win32 -j $(JOBS)

win32-test: win32
	cmake/wine32.sh $(CURDIR)/build/win32/wineprefix
	ctest --preset win32

# The full soak: 100000 calls in one host process (make check runs 10000).
soak: build
	build/dev/bin/soak 100000

# libFuzzer targets, built with clang in build/fuzz. `make fuzz` runs each for
# FUZZ_SECONDS; make check runs each for 30 s.
fuzz-build: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

fuzz: fuzz-build
	fuzz/run.sh $(FUZZ_SECONDS)

fuzz-check: fuzz-build
	fuzz/run.sh 30

format-check:
	tools/format.sh --check

format:
	tools/format.sh

check: deps format-check test asan win32-test fuzz-check

clean:
	rm -rf build

# The encoder and end-to-end benchmarks, in Release; they print their tables.
bench: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target sunvale encoder_bench e2e_bench
	build/release/bin/encoder_bench
	build/release/bin/e2e_bench

# The end-to-end bench inside Octave: one call against reading the array once and
# writing the same code in 1 MiB writes, measured in Octave.
bench-octave: deps
	bench/octave_e2e.sh
