# Thin wrapper over CMake. `make run` and `make test` each install what they need themselves.
JOBS      ?= $(shell nproc)
BUILD     ?= build
RUN_DIR   ?= run
CMAKE_ARGS ?=
FUZZ_SECONDS ?= 180
FUZZ_BUILD ?= build-fuzz
BENCH_BUILD ?= build-bench
LOAD_BUILD ?= build-load
export FUZZ_BUILD

.PHONY: all build install deb run test test-asan test-tsan fuzz bench-micro bench bench-peers soak clean

all: build

# The proxy alone, with only what building it needs: no tests, no browser, no benchmarks.
build:
	@scripts/setup.sh
	cmake -S . -B $(BUILD) -DCALMPAGE_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target calmpage

# The programs, their manual pages, the systemd user unit and the documentation under
# PREFIX (staged under DESTDIR when set): the tree the Debian package holds, in /usr/local.
PREFIX    ?= /usr/local
install:
	@scripts/setup.sh
	cmake -S . -B $(BUILD) -DCALMPAGE_TESTS=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)
	DESTDIR=$(DESTDIR) cmake --install $(BUILD)

# The Debian package (calmpage_<version>_<arch>.deb in DEB_BUILD), built to run on any
# x86-64 (no AVX2); Depends is computed from the linked libraries by dpkg-shlibdeps.
DEB_BUILD ?= build-deb
deb:
	@scripts/setup.sh dpkg-dev file
	cmake -S . -B $(DEB_BUILD) -DCALMPAGE_TESTS=OFF -DCALMPAGE_WIDE_SCANS=OFF $(CMAKE_ARGS)
	cmake --build $(DEB_BUILD) -j $(JOBS)
	cd $(DEB_BUILD) && cpack -G DEB
	@ls $(DEB_BUILD)/calmpage_*.deb

# Runs the proxy on port 8088 in its own working folder (config.xml and log.txt land there).
run: build
	mkdir -p $(RUN_DIR)
	cd $(RUN_DIR) && exec $(abspath $(BUILD))/calmpage

# Everything the tests need (GoogleTest, curl, Chromium), then every test.
test:
	@scripts/setup.sh --tests
	cmake -S . -B $(BUILD) -DCALMPAGE_TESTS=ON $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	$(MAKE) test BUILD=build-asan CMAKE_ARGS="-DCALMPAGE_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug -DCALMPAGE_WIDE_SCANS=OFF $(CMAKE_ARGS)"

test-tsan:
	TSAN_OPTIONS="suppressions=$(abspath tests/tsan.supp) $(TSAN_OPTIONS)" $(MAKE) test BUILD=build-tsan CMAKE_ARGS="-DCALMPAGE_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)"

# Every libFuzzer target for FUZZ_SECONDS each (clang and its runtime are installed first).
fuzz:
	scripts/fuzz.sh $(FUZZ_SECONDS)

# Micro-benchmarks (parsers, filter chain) in an optimised build of their own.
bench-micro:
	@scripts/setup.sh libbenchmark-dev
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DCALMPAGE_BENCH=ON -DCALMPAGE_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target micro_bench
	$(BENCH_BUILD)/bench/micro_bench $(BENCH_ARGS)

# Every build folder made here (run/ holds the proxy's settings and log: it stays).
clean:
	rm -rf $(BUILD) build build-asan build-tsan $(DEB_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(LOAD_BUILD)

# Optimised calmpage, its micro-benchmarks, then a load of its own through wrk (bench/load.sh).
bench:
	@scripts/setup.sh wrk nginx curl
	cmake -S . -B $(LOAD_BUILD) -DCMAKE_BUILD_TYPE=Release -DCALMPAGE_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(LOAD_BUILD) -j $(JOBS) --target calmpage
	$(MAKE) bench-micro
	bench/load.sh $(LOAD_BUILD)/calmpage

# An optimised calmpage beside tinyproxy, Privoxy, Squid, HAProxy and mitmproxy on loopback,
# over HTTP, HTTPS and compressed pages (bench/peers.sh installs and runs them); report.md
# and peers.png land in PEERS_OUT.
PEERS_OUT ?= /tmp/calmpage-bench
bench-peers:
	@scripts/setup.sh
	cmake -S . -B $(LOAD_BUILD) -DCMAKE_BUILD_TYPE=Release -DCALMPAGE_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(LOAD_BUILD) -j $(JOBS) --target calmpage
	bench/peers.sh --calmpage $(LOAD_BUILD)/calmpage --out $(PEERS_OUT) $(PEERS_ARGS)

# Soak: SOAK_CLIENTS clients for SOAK_SECONDS through the built proxy, every byte checked.
SOAK_SECONDS ?= 600
SOAK_CLIENTS ?= 200
soak:
	@scripts/setup.sh libbenchmark-dev
	cmake -S . -B $(LOAD_BUILD) -DCMAKE_BUILD_TYPE=Release -DCALMPAGE_TESTS=OFF -DCALMPAGE_BENCH=ON $(CMAKE_ARGS)
	cmake --build $(LOAD_BUILD) -j $(JOBS) --target calmpage soak
	bench/soak.sh $(LOAD_BUILD)/calmpage $(LOAD_BUILD)/bench/soak $(SOAK_CLIENTS) $(SOAK_SECONDS)
