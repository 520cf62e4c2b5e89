# A thin front end over CMake's presets. `make demo` and `make check` are the two
# commands a new checkout needs.
JOBS ?= $(shell nproc 2>/dev/null || echo 4)

.PHONY: all deps demo check build test asan format format-check clean bench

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

format-check:
	tools/format.sh --check

format:
	tools/format.sh

check: deps format-check test asan

clean:
	rm -rf build

# The encoder and end-to-end benchmarks, in Release; they print their tables.
bench: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target sunvale encoder_bench e2e_bench
	build/release/bin/encoder_bench
	build/release/bin/e2e_bench
