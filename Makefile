# Thin wrapper around CMake. `make run` starts the agent, `make test` runs every test.
# CI (.ci/run) runs exactly `make test`.
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc)
RELEASE := build/release
ASAN := build/asan

TSAN := build/tsan
FUZZ := build/fuzz
FUZZ_SECONDS ?= 60
# Every build here treats warnings as errors; a plain `cmake -S . -B <folder>` only shows them.
# Ninja compiles a library's sources while those it depends on are still being archived.
CONFIGURE := cmake -S . -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
# A build folder configured earlier with another generator is started afresh.
fresh = @grep -qs '^CMAKE_GENERATOR:INTERNAL=Ninja$$' $(1)/CMakeCache.txt || rm -rf $(1)

.PHONY: run test build bench setup clean test-tsan fuzz fuzz-smoke fuzz-build load-test burst-test

setup:
	@scripts/setup

build: setup
	$(call fresh,$(RELEASE))
	@$(CONFIGURE) -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DZIDAZ_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE) -j $(JOBS) --target yornzidaz

run: build
	$(RELEASE)/YornZidaz/yornzidaz

# First the agent as `make run` builds it (Release, where GCC warns of things the
# other builds never see); then every test with AddressSanitizer and
# UndefinedBehaviorSanitizer; then every fuzz target briefly on its seeds
# (fuzz-smoke) and the tests that cross threads under ThreadSanitizer (test-tsan).
test: build
	$(call fresh,$(ASAN))
	@$(CONFIGURE) -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DZIDAZ_SANITIZE=ON -DZIDAZ_UNITY=ON >/dev/null
	@cmake --build $(ASAN) -j $(JOBS)
	@cd $(ASAN) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) fuzz-smoke
	@$(MAKE) test-tsan

# The benchmarks build without the tests; a benchmark program that exits with an error stops the run.
bench: setup
	$(call fresh,build/bench)
	@$(CONFIGURE) -B build/bench -DCMAKE_BUILD_TYPE=Release -DZIDAZ_BENCH=ON -DZIDAZ_TESTS=OFF >/dev/null
	@cmake --build build/bench -j $(JOBS)
	@for b in build/bench/bench/*_bench; do $$b || exit 1; done

# ThreadSanitizer (clang) over the tests whose work crosses threads: the real
# server with its HTTP queue, main and the work queue, the real dispatcher, and
# the stores that several threads share. They carry the CTest label "threaded",
# which every test of an executable marked zidaz_tests(... THREADED) gets (see
# CMakeLists.txt); zidaz_threaded_tests builds those executables. Any report
# fails the run.
test-tsan: setup
	$(call fresh,$(TSAN))
	@$(CONFIGURE) -B $(TSAN) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DZIDAZ_TSAN=ON -DZIDAZ_UNITY=ON >/dev/null
	@cmake --build $(TSAN) -j $(JOBS) --target zidaz_threaded_tests
	@cd $(TSAN) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tsan.supp $$TSAN_OPTIONS" \
	  ctest --output-on-failure -j $(JOBS) -L threaded

# The libFuzzer targets of fuzz/ (clang, AddressSanitizer, UndefinedBehaviorSanitizer).
fuzz-build: setup
	$(call fresh,$(FUZZ))
	@$(CONFIGURE) -B $(FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIDAZ_FUZZ=ON \
	  -DZIDAZ_TESTS=OFF -DZIDAZ_UNITY=ON >/dev/null
	@cmake --build $(FUZZ) -j $(JOBS) --target zidaz_fuzzers

# Each target for FUZZ_SECONDS (60 unless given); fails on any crash, leak or sanitizer report.
fuzz: fuzz-build
	@fuzz/run $(FUZZ) $(FUZZ_SECONDS)

# Each target on its seeds and a few seconds more, so that the targets keep building and their seeds keep passing.
fuzz-smoke: fuzz-build
	@fuzz/run $(FUZZ) 3

# A few thousand idle, half-sent and trickling connections on loopback while a
# signed device keeps asking; stops by itself (about 80 s) and prints its figures.
load-test: setup
	$(call fresh,build/bench)
	@$(CONFIGURE) -B build/bench -DCMAKE_BUILD_TYPE=Release -DZIDAZ_BENCH=ON -DZIDAZ_TESTS=OFF >/dev/null
	@cmake --build build/bench -j $(JOBS) --target load_test
	@build/bench/bench/load_test

# The agent's own executable as a child: idle, a burst of 100,000 pings, then its
# memory and CPU use for a minute; stops by itself (about 90 s) and prints its figures.
burst-test: setup
	$(call fresh,build/bench)
	@$(CONFIGURE) -B build/bench -DCMAKE_BUILD_TYPE=Release -DZIDAZ_BENCH=ON -DZIDAZ_TESTS=OFF >/dev/null
	@cmake --build build/bench -j $(JOBS) --target burst_test
	@build/bench/bench/burst_test

clean:
	rm -rf build
