# A thin front end over CMake's presets. `make demo` and `make check` are the two
# commands a new checkout needs.
JOBS ?= $(shell nproc 2>/dev/null || echo 4)
FUZZ_SECONDS ?= 120

.PHONY: all deps demo check build test asan format format-check clean soak fuzz fuzz-build fuzz-check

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

check: deps format-check test asan fuzz-check

clean:
	rm -rf build
