# SPDX-License-Identifier: Apache-2.0
# Thin front end over CMake. `make run` and `make test` do all set-up on a fresh Debian machine.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
PACKAGE_DIR ?= build-package
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Every build made here treats warnings as errors; a plain `cmake -S . -B build` (a packager's
# build) does not. `make build WARNINGS_AS_ERRORS=OFF` turns it off.
WARNINGS_AS_ERRORS ?= ON
# Debian's interpreter, for which the Python module is built.
PYTHON ?= /usr/bin/python3
CONFIGURE_FLAGS = -DCMAKE_COMPILE_WARNING_AS_ERROR=$(WARNINGS_AS_ERRORS) $(CMAKE_FLAGS)

.PHONY: all deps build run test test-release test-asan build-release bench package clean

all: build

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CONFIGURE_FLAGS)
	cmake --build $(BUILD_DIR) -j$(JOBS)

# Starts the viewer; `make run ARGS=file.dll` opens a file at start.
run: build
	$(BUILD_DIR)/vantrel $(ARGS)

# The unit, window and integration tests, then the same tests built with ASan and UBSan.
test: test-release test-asan

test-release: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --no-tests=error -j$(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON $(CONFIGURE_FLAGS)
	cmake --build $(ASAN_DIR) -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_DIR) --output-on-failure --no-tests=error -j$(JOBS)

# The Release (-O3) build without the tests, in build-release (CMakePresets.json's "release"
# preset): CI compiles it after `make test`, so that no -O3 warning goes unseen.
build-release: deps
	cmake --preset release $(CONFIGURE_FLAGS)
	cmake --build --preset release -j$(JOBS)

# Repeated runs give the spread of the viewer's timings on a busy machine.
WINDOW_BENCH_ARGS ?= --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

bench: deps
	scripts/install-deps bench
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_BENCHMARKS=ON $(CONFIGURE_FLAGS)
	cmake --build $(BUILD_DIR) -j$(JOBS)
	scripts/run-benchmark $(BUILD_DIR)/vantrel_bench
	@# The Python module against pefile, and its memory against json.loads (when it is built).
	@if [ -d $(BUILD_DIR)/python/vantrel ]; then $(PYTHON) bench/python_bench.py --build $(BUILD_DIR) || exit 1; fi
	@# The Dask scan on a local cluster against vantrel-report -r --json -j 2.
	@if [ -d $(BUILD_DIR)/python/vantrel ]; then $(PYTHON) bench/dask_bench.py --build $(BUILD_DIR) || exit 1; fi
	@# The rules in the report against yara and the report alone, and vantrel-scan --yara on a cluster.
	$(PYTHON) bench/rules_bench.py --build $(BUILD_DIR)
	@# The viewer: one process per report size, so that each peak resident memory is that size's
	@# own; offscreen, and under Xvfb when xvfb-run is installed (scripts/install-deps desktop-check).
	@if [ -x $(BUILD_DIR)/vantrel_window_bench ]; then \
	  for size in 10000 1000000; do \
	    QT_QPA_PLATFORM=offscreen scripts/run-benchmark $(BUILD_DIR)/vantrel_window_bench --benchmark_filter=lines:$$size/ $(WINDOW_BENCH_ARGS) || exit 1; \
	    if command -v xvfb-run >/dev/null; then \
	      QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
	        scripts/run-benchmark $(BUILD_DIR)/vantrel_window_bench --benchmark_filter=lines:$$size/ $(WINDOW_BENCH_ARGS) || exit 1; \
	    fi; \
	  done; \
	  QT_QPA_PLATFORM=offscreen scripts/run-benchmark $(BUILD_DIR)/vantrel_window_bench --benchmark_filter='Strings|Hex|CaretToBytes|DotNet' || exit 1; \
	fi

# A Debian package (vantrel_<version>_<arch>.deb in build-package/), its Qt dependencies
# computed by dpkg-shlibdeps; CPack strips it.
# Built with Debian's hardening flags (dpkg-buildflags with hardening=+all: fortify, stack
# protector, PIE, relro and bind-now), as the programs' own hardening block would want to see.
package: deps
	scripts/install-deps package
	DEB_BUILD_MAINT_OPTIONS=hardening=+all; export DEB_BUILD_MAINT_OPTIONS; \
	cmake -S . -B $(PACKAGE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF $(CONFIGURE_FLAGS) \
	  "-DCMAKE_CXX_FLAGS=$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=$$(dpkg-buildflags --get LDFLAGS)" \
	  "-DCMAKE_SHARED_LINKER_FLAGS=$$(dpkg-buildflags --get LDFLAGS)" \
	  "-DCMAKE_MODULE_LINKER_FLAGS=$$(dpkg-buildflags --get LDFLAGS)"
	cmake --build $(PACKAGE_DIR) -j$(JOBS)
	cd $(PACKAGE_DIR) && cpack -G DEB

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(PACKAGE_DIR) build-release

# Fuzzing and real-file conformance; neither is part of `make test` (the fuzzer's committed
# regression inputs are: ctest replays them).
FUZZ_SECONDS ?= 600
.PHONY: fuzz conformance

fuzz: deps
	fuzz/run $(FUZZ_SECONDS)

conformance: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CONFIGURE_FLAGS)
	cmake --build $(BUILD_DIR) -j$(JOBS) --target vantrel-report
	scripts/conformance $(BUILD_DIR)/vantrel-report
