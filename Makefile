# Thin wrapper around CMake. `make run` and `make test` also install what is missing.
BUILD      ?= build
DEB_BUILD  ?= build-deb
PREFIX     ?= /usr/local
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 300
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
# Looked up when a tree is first configured, after `deps` may have installed ninja.
CMAKE_GEN   = $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)
# xterm.js for the end-to-end tests, as its lock file pins it.
XTERM_MODULES := tests/e2e/xterm/node_modules/.package-lock.json

WEB_JS     := tests/web/js
WEB_JS_DEPS := $(WEB_JS)/node_modules/.package-lock.json

.PHONY: all configure programs deps run serve test test-normal test-asan test-fuzz fuzz-build \
        fuzz bench install uninstall deb clean

# Everything: the programs, the sample handbook, the manual pages and the tests.
all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure: deps
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) $(CMAKE_GEN)

deps:
	@sh scripts/ensure-deps

# Only what `make run` and `make serve` run: the browser, and the sample handbook with the
# hbfile that prepares it. The tests wait for `make test`.
programs: configure
	cmake --build $(BUILD) -j $(JOBS) --target handbook_app sample_handbook

run: programs
	cd $(BUILD) && ./handbook

serve: programs
	cd $(BUILD) && ./handbook --listen 127.0.0.1:8080 --file HBFILE.RND

# The npm packages of the web tests and benchmarks, exactly as their lock file has them.
$(WEB_JS_DEPS): $(WEB_JS)/package.json $(WEB_JS)/package-lock.json
	@sh scripts/ensure-deps
	cd $(WEB_JS) && npm ci --no-audit --no-fund --loglevel=error
	@touch $@

$(XTERM_MODULES): tests/e2e/xterm/package-lock.json tests/e2e/xterm/package.json
	cd tests/e2e/xterm && npm ci --no-audit --no-fund --loglevel=error

test: test-normal test-asan test-fuzz

test-normal: all $(WEB_JS_DEPS) $(XTERM_MODULES)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps $(WEB_JS_DEPS) $(XTERM_MODULES)
	@test -f $(ASAN_BUILD)/CMakeCache.txt || cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) \
	  -DCMAKE_BUILD_TYPE=Debug -DHANDBOOK_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The fuzz targets, built by clang; `make test` replays their seed corpora.
fuzz-build: deps
	@test -f $(FUZZ_BUILD)/CMakeCache.txt || cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHANDBOOK_FUZZ=ON \
	  -DHANDBOOK_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

test-fuzz: fuzz-build
	cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS)

# Each target for FUZZ_SECONDS; stops at the first finding and leaves its reproducer.
fuzz: fuzz-build
	sh tests/fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The figures are of the build `make` ships: a build type left in the cache by hand is
# dropped, and CMakeLists.txt gives the default.
bench: $(WEB_JS_DEPS)
	@sh scripts/ensure-deps --bench
	@cmake -S . -B $(BENCH_BUILD) $(CMAKE_GEN) -U CMAKE_BUILD_TYPE \
	  -DHANDBOOK_BENCH=ON -DHANDBOOK_TESTS=OFF >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	sh bench/run $(BENCH_BUILD)

# Installs under PREFIX, below DESTDIR if that is set; uninstall removes what the last
# install put there, wherever that was, as $(BUILD)/installed_files.txt lists it.
install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	sed 's|^|$(DESTDIR)|' $(BUILD)/install_manifest.txt > $(BUILD)/installed_files.txt

uninstall:
	cmake -DMANIFEST=$(BUILD)/installed_files.txt -P deploy/uninstall.cmake

# The Debian package, built with Debian's compiler and linker flags as a package build
# would be, then checked with lintian.
deb: deps
	@test -f $(DEB_BUILD)/CMakeCache.txt || { \
	  eval "$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)" && \
	  CXXFLAGS="$$CPPFLAGS $$CXXFLAGS" cmake -S . -B $(DEB_BUILD) $(CMAKE_GEN) \
	    -DCMAKE_BUILD_TYPE=None -DHANDBOOK_TESTS=OFF; }
	cmake --build $(DEB_BUILD) -j $(JOBS)
	cd $(DEB_BUILD) && cpack -G DEB
	lintian --fail-on error --info $(DEB_BUILD)/handbook_*.deb

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(DEB_BUILD)
