# make test  - install missing packages, configure, build into build/, run every test
# make run   - the same set-up, then start the program on a demonstration data folder (scripts/run)
# make instructions - the SQL benchmarks' instruction counts under callgrind, beside SQLite's
# make asan  - the tests under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)
BUILD ?= build
JOBS ?= $(shell nproc)
CTEST_ARGS ?=

.PHONY: deps configure build test run asan bench instructions clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

run: build
	@BUILD=$(BUILD) scripts/run

asan: deps
	@cmake -S . -B build-asan -G Ninja -DQUOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

bench: build
	@scripts/run-benchmarks $(BUILD)

instructions: build
	@scripts/instruction-counts $(BUILD)

clean:
	rm -rf $(BUILD) build-asan
