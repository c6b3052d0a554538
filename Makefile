# Thin wrapper around CMake. `make run` starts the agent, `make test` runs every test.
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc)
RELEASE := build/release
ASAN := build/asan

.PHONY: run test build bench setup clean

setup:
	@scripts/setup

build: setup
	@cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DZIDAZ_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE) -j $(JOBS) --target yornzidaz

run: build
	$(RELEASE)/YornZidaz/yornzidaz

test: setup
	@cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DZIDAZ_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN) -j $(JOBS)
	@cd $(ASAN) && ctest --output-on-failure -j $(JOBS)

# The benchmarks build without the tests; a benchmark program that exits with an error stops the run.
bench: setup
	@cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DZIDAZ_BENCH=ON -DZIDAZ_TESTS=OFF >/dev/null
	@cmake --build build/bench -j $(JOBS)
	@for b in build/bench/bench/*_bench; do $$b || exit 1; done

clean:
	rm -rf build
