# Set-up and entry points. `make demo` and `make test` install missing Debian packages, configure
# a Release build in $(BUILD), build, and run.
#   make demo            the demo; pictures and a report in $(BUILD)/demo, then the plia tool on
#                        the demo's board
#   make test            the whole test suite: the formatting check, the suite in the Release build,
#                        then again in a build with AddressSanitizer and UndefinedBehaviorSanitizer
#                        (make test-sanitize), then every concurrency test under ThreadSanitizer
#                        (make test-thread)
#   make check           the test suite in the Release build only (quick, for development)
#   make bench           the benchmark programs, in $(BUILD)/bench
#   make python-example  the Python package finds the example board and plots it,
#                        $(BUILD)/python-example/board_result.png
#   make python-bench    the Dask speed-up of plialign.batch over one process on 200 images, and
#                        two Python threads running one pattern against one thread
#   make test-sanitize   the test suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   make test-thread     every test whose name says it runs concurrently (*Concurrent*), under
#                        ThreadSanitizer (a build of the library and of one program made of the
#                        test files that hold such tests)
#   make format-check    every C++ file as .clang-format wants it
#   make fuzz            each fuzz target for FUZZ_SECONDS (default 60) with libFuzzer; see
#                        tools/fuzz.sh
BUILD ?= build
SANITIZE_BUILD ?= $(BUILD)-asan
THREAD_BUILD ?= $(BUILD)-tsan
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
# The interpreter the Python package was built for (python/PliaPython.cmake chose it).
PYTHON = $(shell sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' $(BUILD)/CMakeCache.txt)

.PHONY: deps configure build bench demo test check test-sanitize test-thread format-check fuzz clean \
	python-example python-bench

deps:
	@bash tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

# The benchmark programs (build/bench/...), which the normal build leaves out.
bench: build
	@$(MAKE) --no-print-directory -C $(BUILD)/bench -j$(JOBS)

python-example: build
	@mkdir -p $(BUILD)/python-example
	@PYTHONPATH=$(BUILD)/python/site $(PYTHON) python/examples/find_board.py \
	  -o $(BUILD)/python-example/board_result.png

python-bench: build
	@PYTHONPATH=$(BUILD)/python/site $(PYTHON) python/bench/bench_batch.py
	@PYTHONPATH=$(BUILD)/python/site $(PYTHON) python/bench/bench_threads.py

demo: build
	@$(BUILD)/tools/plia_demo $(BUILD)/demo
	@echo
	@echo "The same board with the plia command-line tool (examples/board/board.json):"
	@$(BUILD)/tools/plia train examples/board/board.json -o $(BUILD)/demo/board.plia
	@$(BUILD)/tools/plia run $(BUILD)/demo/board.plia $(BUILD)/demo/board.png \
	  --overlay $(BUILD)/demo/plia --json $(BUILD)/demo/plia/board.json
	@head -c 1200 $(BUILD)/demo/plia/board.json; echo "  ..."

check: build
	@ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test: format-check check test-sanitize test-thread

# -O1 and minimal debug information, as for the thread build: the reports keep their file and line,
# and the sanitizers' instrumentation of Eigen-heavy files compiles in half the time of -O2 -g.
test-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O1 -g1" \
	  "-DPLIA_SANITIZE=address;undefined" -DPLIA_BUILD_BENCH=OFF -DPLIA_BUILD_TOOLS=OFF >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j$(JOBS)
	@ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j$(JOBS)

# Minimal debug information and -O1: enough for the race reports, and quicker to compile. Only the
# library and one program of the test files that hold a *Concurrent* test are built.
test-thread: deps
	@cmake -S . -B $(THREAD_BUILD) -DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O1 -g1" \
	  -DPLIA_SANITIZE=thread -DPLIA_BUILD_BENCH=OFF -DPLIA_BUILD_TOOLS=OFF >/dev/null
	@cmake --build $(THREAD_BUILD) -j$(JOBS) --target concurrent_tests
	@TSAN_OPTIONS="suppressions=$(CURDIR)/tools/tsan.supp" \
	  $(THREAD_BUILD)/tests/concurrent_tests --gtest_filter='*Concurrent*' --gtest_brief=1

format-check: deps
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

fuzz:
	@tools/fuzz.sh $(FUZZ_SECONDS)

clean:
	@rm -rf $(BUILD) $(SANITIZE_BUILD) $(THREAD_BUILD) build-fuzz
