# Wraps set-up, CMake and CTest for the two everyday commands: `make run` and `make test`.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps configure build run test test-sanitize windows-check benchmarks bench clean package \
	screenshots

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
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

# Every source of the program compiled for 64-bit Windows with MinGW-w64 against the Qt headers:
# syntax and meaning only, no objects, no link (see the README's Windows section).
windows-check: configure
	cmake --build $(BUILD) -j $(JOBS) --target windows-check

# The benchmarks built, not run (CI builds them so that they cannot rot unseen).
benchmarks: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks

bench: benchmarks
	@bash scripts/run-benchmarks.sh $(BUILD)

# The user guide's pictures (docs/images), taken from the real program on virtual displays.
screenshots: build
	@bash scripts/screenshots.sh $(BUILD) docs/images

# The Debian package pdux-ka_<version>_<arch>.deb, written into $(BUILD): the programs, their
# manual pages, and the user guide under /usr/share/doc/pdux-ka.
package: build
	cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD)
