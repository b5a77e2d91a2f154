# Wraps set-up, CMake and CTest for the two everyday commands: `make run` and `make test`.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: format-check all deps configure build programs run test test-sanitize windows windows-test \
	benchmarks bench clean package lintian screenshots

all: build

deps:
	@bash scripts/install-deps.sh test

# Everything: the tests, the benchmarks and the HTML guide too. A folder that `make run`
# configured for the programs alone is configured again.
configure: deps
	@grep -qs '^BUILD_TESTING:BOOL=ON' $(BUILD)/CMakeCache.txt || \
		cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DBUILD_TESTING=ON -DPDUX_HTML_GUIDE=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The programs alone, with the run set of packages: no tests, benchmarks or HTML guide (a folder
# already configured for everything is used as it is).
programs:
	@bash scripts/install-deps.sh run
	@test -f $(BUILD)/CMakeCache.txt || \
		cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DBUILD_TESTING=OFF -DPDUX_HTML_GUIDE=OFF
	cmake --build $(BUILD) -j $(JOBS) --target programs

run: programs
	@bash scripts/run-program.sh $(BUILD)/app/pdux-ka --simulate

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The whole suite again with AddressSanitizer and UndefinedBehaviorSanitizer, in its own folder.
# Leaks inside Qt, fontconfig and glib are suppressed (tests/lsan.supp); ours are not.
ASAN_BUILD ?= build-asan
SANITIZE_ENV = ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:print_stacktrace=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0

test-sanitize: deps
	@test -f $(ASAN_BUILD)/CMakeCache.txt || cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) -DPDUX_SANITIZE=ON
	$(SANITIZE_ENV) cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && $(SANITIZE_ENV) QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The Windows build (scripts/windows.sh): pdux-ka.exe and pdux-ka-cli.exe cross-compiled with
# MinGW-w64 in build-windows/, packed as a zip and an NSIS installer; its tests run under Wine
# against the simulated sensor of the Linux build.
windows: deps
	@bash scripts/windows.sh package

windows-test: build
	@bash scripts/windows.sh test

# The benchmarks built, not run (CI builds them so that they cannot rot unseen).
benchmarks: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks

bench: benchmarks
	@bash scripts/run-benchmarks.sh $(BUILD)

# The user guide's pictures (docs/images), taken from the real program on virtual displays.
screenshots: build
	@bash scripts/screenshots.sh $(BUILD) docs/images

# The Debian package pdux-ka_<version>-<release>_<arch>.deb, written into $(BUILD) in place of
# any earlier one: the programs, their manual pages, the user guide, copyright and changelog
# under /usr/share/doc/pdux-ka (packaging/).
package: build
	rm -f $(BUILD)/pdux-ka_*.deb
	cmake --build $(BUILD) --target package

# The package checked as Debian checks its own: no error and no warning from lintian.
lintian: package
	lintian --display-info --fail-on error,warning $(BUILD)/pdux-ka_*.deb

# Every C++ file formatted as .clang-format says (CI checks it first).
format-check:
	@bash scripts/check-format.sh

clean:
	rm -rf $(BUILD)
