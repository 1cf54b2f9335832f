# The front door: `make run` starts the product, `make test` runs every test.
# Both install missing Debian packages first (scripts/install-deps is idempotent).

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
RELEASE_BUILD ?= build-release
FUZZ_SECONDS ?= 60
FUZZ_CXX   ?= clang++-16
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
# Our builds treat warnings as errors; a packager's build (plain cmake) does not.
STRICT     := -DVOREL_WERROR=ON

.PHONY: all deps configure build run test test-asan asan-build test-asan-e2e fuzz fuzz-build fuzz-replay bench \
        release-build release package clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOREL_BROWSE_TEST_HOOKS=ON $(STRICT) $(CMAKE_ARGS)

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j$(JOBS)

run: build
	@scripts/run $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# AddressSanitizer + UndefinedBehaviorSanitizer over all of our code, the desktop module's
# included (GTK and WebKit themselves are not instrumented). The real window's tests are
# left to `make test`; `make test-asan-e2e` runs them on this build too.
test-asan: deps asan-build
	cd $(ASAN_BUILD) && ctest --output-on-failure -j$(JOBS) -LE "e2e|package"
	@if command -v $(FUZZ_CXX) >/dev/null; then $(MAKE) --no-print-directory fuzz-replay; \
	 else echo "test-asan: no $(FUZZ_CXX), the fuzz corpus is not replayed" >&2; fi

asan-build:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVOREL_SANITIZE=ON -DVOREL_BUILD_DESKTOP=ON -DVOREL_BROWSE_TEST_HOOKS=ON \
	  -DVOREL_BUILD_BENCH=OFF $(STRICT) $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j$(JOBS)

# GTK, WebKit and their libraries leave caches unfreed at exit: tests/e2e/lsan.supp names them.
test-asan-e2e: deps asan-build
	cd $(ASAN_BUILD) && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/e2e/lsan.supp \
	  ctest --output-on-failure -j$(JOBS) -L e2e

# libFuzzer harnesses (fuzz/), in a build folder of their own. `make fuzz` fuzzes each one
# for FUZZ_SECONDS; `make fuzz-replay` only runs every corpus input once (what CI does).
# Optimised, with line tables only: quick to build, fast to fuzz, stacks still name lines.
fuzz-build: deps
	CXX=$(FUZZ_CXX) cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=None \
	  -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only" -DVOREL_FUZZ=ON -DVOREL_BUILD_DESKTOP=OFF \
	  -DVOREL_BUILD_TESTS=OFF -DVOREL_BUILD_BENCH=OFF $(STRICT) $(CMAKE_ARGS)
	cmake --build $(FUZZ_BUILD) --target fuzz_harnesses -j$(JOBS)

fuzz-replay: fuzz-build
	ctest --test-dir $(FUZZ_BUILD)/fuzz --output-on-failure -j$(JOBS)

fuzz: fuzz-build
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# What users get: optimised, without the test hooks and the tests, for /usr.
release-build: deps
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DVOREL_BUILD_TESTS=OFF -DVOREL_BUILD_BENCH=OFF \
	  -DCMAKE_INSTALL_PREFIX=/usr $(STRICT) $(CMAKE_ARGS)
	cmake --build $(RELEASE_BUILD) -j$(JOBS)

# The release folder (vorel-<version>-<asset>.tar.zst) and the app layer's zip, in dist/.
release: release-build
	$(RELEASE_BUILD)/out/vorel-release bundle $(RELEASE_BUILD)/out $(RELEASE_BUILD)/dist

# The Debian package, in dist/, held to lintian's errors.
package: release-build
	rm -f $(RELEASE_BUILD)/dist/*.deb
	cd $(RELEASE_BUILD) && cpack -G DEB -B dist
	lintian --fail-on error $(RELEASE_BUILD)/dist/*.deb

bench: build
	@bench/run $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(RELEASE_BUILD)
