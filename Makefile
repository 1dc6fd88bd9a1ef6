# The two commands: `make run` and `make test`. Everything else is a step of those.
SHELL := /bin/bash
BUILD := build
JOBS ?= $(shell nproc)

.PHONY: run test install install-test page build package screenshot test-core test-page test-browser test-e2e bench fuzz clean

run: build
	@scripts/run.sh $(BUILD)/gleamboard

# The test tools (browsers, fuzzing compiler, packaging checkers, panels, ...) come only with
# the targets that use them; `make run` installs what building and running need.
test: install-test build
	@scripts/test.sh $(BUILD)

install:
	@scripts/install.sh run

install-test:
	@scripts/install.sh test

page: install
	@cd page && npm run --silent build

build: page
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

# A .deb, an .rpm and a .tar.gz in $(BUILD)/packages.
package: install-test build
	@cd $(BUILD) && cpack

# docs/screenshot.png: the program with a few sample entries, under Xvfb.
screenshot: install-test build
	@node scripts/screenshot.mjs $(BUILD)

test-core: build
	@cd $(BUILD) && ctest --output-on-failure

test-page: install-test
	@cd page && npx vitest run

test-browser: install-test page
	@cd page && npm run --silent test:browser

test-e2e: install-test build
	@scripts/with-display.sh node --test tests/e2e/

bench: install-test build
	@bench/run.sh $(BUILD)

# libFuzzer targets with clang, ASan and UBSan, each run for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz: install-test
	@JOBS=$(JOBS) scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) build-fuzz page/dist
