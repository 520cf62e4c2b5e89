# SPDX-License-Identifier: MIT
# A thin front end over CMake's presets. `make demo` and `make check` are the two
# commands a new checkout needs.
JOBS ?= $(shell nproc 2>/dev/null || echo 4)
FUZZ_SECONDS ?= 120
# make's own "Entering/Leaving directory" lines, here and in the make that
# cmake --build runs for each build, say nothing a log needs.
MAKEFLAGS += --no-print-directory
export MAKEFLAGS

.PHONY: all deps demo check build test asan win32 win32-test win64 win64-test arm64 arm64-test big-endian big-endian-test format format-check clean octave soak fuzz fuzz-build fuzz-check bench bench-arm64 bench-octave coverage
.PHONY: dist dist-check win32-debug win32-debug-test win64-debug win64-debug-test

# Plain `make`: the module and sunvale-host in Release (build/demo/bin), nothing else.
all:
	tools/deps.sh core
	cmake --preset demo
	cmake --build --preset demo -j $(JOBS)

# Every group of tools/packages.txt; each target below installs only the groups it uses.
deps:
	tools/deps.sh

# The Linux suites' build (Debug, warnings as errors): the module, the host, the
# suites, the Octave build and the benchmarks.
build:
	tools/deps.sh core test octave bench
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

# The module and sunvale-host alone, then one call: cmake and a C++ compiler are
# all it needs.
demo: all
	tools/demo.sh build/demo/bin

test: build
	ctest --preset dev

asan:
	tools/deps.sh core test octave bench
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

# The module built with mkoctfile against Octave's headers, and its Octave package:
# build/octave/sunvale.mex and build/octave/sunvale-VERSION.tar.gz.
octave:
	tools/deps.sh core octave
	octave/build.sh build/octave

# Cross builds, each into build/NAME/bin with the bundled host and its CLI, and
# their suites:
# - Windows, 32-bit (win32) and 64-bit (win64), with mingw-w64, in Release; the suites run
#   under wine of that width in a prefix of the build's own (created once, before
#   the suites);
# - 64-bit ARM Linux (arm64) and big-endian s390x Linux (big-endian), with Debian's
#   cross compilers; the suites run under qemu-user.
win32 win64 arm64 big-endian:
	tools/deps.sh core $@
	cmake --preset $@
	cmake --build --preset $@ -j $(JOBS)

win32-test win64-test: %-test: %
	cmake/wine.sh $* $(CURDIR)/build/$*/wineprefix --serve ctest --preset $*

# win32 and win64 are Release builds, the very ones make dist ships, so their
# suites test what users run. For development, the same in Debug (not shipped):
win32-debug win64-debug:
	tools/deps.sh core $(@:-debug=)
	cmake --preset $@
	cmake --build --preset $@ -j $(JOBS)

win32-debug-test win64-debug-test: %-test: %
	cmake/wine.sh $(*:-debug=) $(CURDIR)/build/$*/wineprefix --serve ctest --preset $*

arm64-test big-endian-test: %-test: %
	ctest --preset $*

# The full soak: 100000 calls in one host process (make check runs 10000).
soak: build
	build/dev/bin/soak 100000

# libFuzzer targets, built with clang in build/fuzz. `make fuzz` runs each for
# FUZZ_SECONDS; make check runs each for 30 s.
fuzz-build:
	tools/deps.sh core fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

fuzz: fuzz-build
	fuzz/run.sh $(FUZZ_SECONDS)

fuzz-check: fuzz-build
	fuzz/run.sh 30

# Line and branch coverage of module/ and host/ over the whole suite, in
# build/coverage (gcovr). A report, not a gate: make check does not run it.
coverage:
	tools/deps.sh core test octave coverage
	cmake --preset coverage
	cmake --build --preset coverage -j $(JOBS)
	tools/coverage.sh

format-check:
	tools/deps.sh format
	tools/format.sh --check

format:
	tools/deps.sh format
	tools/format.sh

check: format-check test asan win32-test win64-test arm64-test big-endian-test fuzz-check

clean:
	rm -rf build

# The encoder, end-to-end and small-call benchmarks, in Release; they print their tables.
bench:
	tools/deps.sh core test octave bench
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target sunvale sunvale_decode encoder_bench e2e_bench call_bench decode_bench
	build/release/bin/encoder_bench
	build/release/bin/decode_bench
	build/release/bin/e2e_bench
	build/release/bin/call_bench

# The release, in build/dist: the Octave source package as `make octave` makes it,
# and sunvale-VERSION-bin.zip with the prebuilt modules for Linux (the Release
# build of `make`) and both widths of Windows, their help file, LICENSE and a README.
dist: all octave win32 win64
	tools/deps.sh dist
	tools/dist.sh build/dist

# Unpacks the archive and checks what is in it, then makes it again: the same.
dist-check: dist
	tools/check_dist.sh build/dist

check: dist-check

# What the encoder's paths cost on 64-bit ARM, where qemu cannot time them: the
# instructions each runs per 32 bytes, counted under qemu-aarch64.
bench-arm64:
	tools/deps.sh core arm64
	bench/instruction_count.sh build/bench-arm64

# The end-to-end bench inside Octave: one call against reading the array once and
# writing the same code in 1 MiB writes, measured in Octave.
bench-octave:
	tools/deps.sh core test octave bench
	bench/octave_e2e.sh
