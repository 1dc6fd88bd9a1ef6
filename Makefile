# `make` builds the program; `make run` installs what running needs, builds only that and starts
# the program; `make test` installs the test tools, builds everything and runs every test. Only
# those two install packages (scripts/install.sh); every other target uses what they installed.
SHELL := /bin/bash
BUILD := build
JOBS ?= $(shell nproc)
CMAKE_BUILD = cmake --build $(BUILD) -j $(JOBS)

.DEFAULT_GOAL := build
.PHONY: build run test configure page package screenshot test-core test-page test-browser test-e2e bench fuzz clean

build: configure
	@$(CMAKE_BUILD) --target gleamboard -- --no-print-directory

run:
	@scripts/install.sh run
	@$(MAKE) --no-print-directory configure
	@$(CMAKE_BUILD) --target gleamboard -- --no-print-directory
	@scripts/run.sh $(BUILD)/gleamboard

test:
	@scripts/install.sh test
	@$(MAKE) --no-print-directory configure
	@$(CMAKE_BUILD) -- --no-print-directory
	@scripts/test.sh $(BUILD)

# Once; afterwards the build configures itself again when a CMakeLists.txt changes.
configure:
	@[[ -f $(BUILD)/CMakeCache.txt ]] || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

page: configure
	@$(CMAKE_BUILD) --target gleam_page -- --no-print-directory

# A .deb, an .rpm and a .tar.gz in $(BUILD)/packages (the packaging tools come with `make test`
# or `scripts/install.sh test`).
package: configure
	@command -v dpkg-shlibdeps >/dev/null && command -v rpmbuild >/dev/null || { echo "make package:" \
	  "the packaging tools are missing; scripts/install.sh test (as root) installs them" >&2; exit 1; }
	@$(CMAKE_BUILD) --target gleamboard gleam_package_docs -- --no-print-directory
	@cd $(BUILD) && cpack

# docs/screenshot.png: the program with a few sample entries, under Xvfb.
screenshot: build
	@node scripts/screenshot.mjs $(BUILD)

test-core: configure
	@$(CMAKE_BUILD) -- --no-print-directory
	@cd $(BUILD) && ctest --output-on-failure

test-page: configure
	@$(CMAKE_BUILD) --target gleam_page_packages -- --no-print-directory
	@cd page && npx vitest run

test-browser: page
	@cd page && npm run --silent test:browser

test-e2e: configure
	@$(CMAKE_BUILD) -- --no-print-directory
	@scripts/with-display.sh node --test tests/e2e/

bench: configure
	@$(CMAKE_BUILD) -- --no-print-directory
	@bench/run.sh $(BUILD)

# libFuzzer targets with clang, ASan and UBSan, each run for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz:
	@JOBS=$(JOBS) scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) build-fuzz page/dist
