# Front door of the project. `make demo` and `make test` each run `deps` and
# `build` first; both are quick no-ops when nothing changed (`deps` is one
# dpkg-query when every package is installed). `make test` also runs `lint`.
BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build deps lint test demo bench bench-docs sanitize clean

all: build

deps:
	@bash scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) > $(BUILD).cmake.log 2>&1 || (cat $(BUILD).cmake.log; exit 1)
	@cmake --build $(BUILD) -j$(JOBS)

# flake8 over the Python package and its tests (configuration: .flake8).
lint: deps
	@/usr/bin/python3 -m flake8 python/

test: build lint
	@ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

demo: build
	@bash examples/demo.sh $(BUILD)

# The C++ unit and conformance tests under AddressSanitizer and
# UndefinedBehaviorSanitizer (host-free build).
sanitize: deps
	@cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOMRI_SANITIZE=ON \
	  -DSOMRI_OCTAVE=OFF -DSOMRI_PYTHON=OFF -DSOMRI_BENCH=OFF > $(BUILD)-asan.cmake.log 2>&1 || (cat $(BUILD)-asan.cmake.log; exit 1)
	@cmake --build $(BUILD)-asan -j$(JOBS) --target somri_tests
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 $(BUILD)-asan/tests/somri_tests --gtest_brief=1

bench: build
	@bash bench/run.sh $(BUILD)

# One bench run, its tables written into README.md, docs/exact.md and
# bench/README.md (bench/update_docs.py; the run's text stays in
# $(BUILD)/bench/bench-output.txt).
bench-docs: build
	@bash -o pipefail -c 'bash bench/run.sh $(BUILD) | tee $(BUILD)/bench/bench-output.txt'
	@/usr/bin/python3 bench/update_docs.py $(BUILD)/bench/bench-output.txt

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD).cmake.log $(BUILD)-asan.cmake.log
