# Thin wrapper over CMake. `make run` and `make test` do all the set-up themselves.
JOBS      ?= $(shell nproc)
BUILD     ?= build
RUN_DIR   ?= run
CMAKE_ARGS ?=
FUZZ_SECONDS ?= 180

.PHONY: all setup build run test test-asan test-tsan fuzz bench-micro clean

all: build

setup:
	@scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

# Runs the proxy on port 8088 in its own working folder (config.xml and log.txt land there).
run: build
	mkdir -p $(RUN_DIR)
	cd $(RUN_DIR) && exec $(abspath $(BUILD))/calmpage

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	$(MAKE) test BUILD=build-asan CMAKE_ARGS="-DCALMPAGE_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug $(CMAKE_ARGS)"

test-tsan:
	TSAN_OPTIONS="suppressions=$(abspath tests/tsan.supp) $(TSAN_OPTIONS)" $(MAKE) test BUILD=build-tsan CMAKE_ARGS="-DCALMPAGE_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)"

# Every libFuzzer target for FUZZ_SECONDS each (clang and its runtime are installed first).
fuzz:
	scripts/fuzz.sh $(FUZZ_SECONDS)

# Micro-benchmarks (parsers, filter chain) in an optimised build of their own.
BENCH_BUILD ?= build-bench
bench-micro:
	@scripts/setup.sh libbenchmark-dev
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DCALMPAGE_BENCH=ON -DCALMPAGE_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target micro_bench
	$(BENCH_BUILD)/bench/micro_bench $(BENCH_ARGS)

clean:
	rm -rf build build-asan build-tsan build-fuzz
