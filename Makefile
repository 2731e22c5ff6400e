# Set-up and entry points. `make demo` and `make test` install missing Debian packages, configure
# a Release build in $(BUILD), build, and run.
#   make demo            the demo; pictures and a report in $(BUILD)/demo
#   make test            the whole test suite: in the Release build, then again in a build with
#                        AddressSanitizer and UndefinedBehaviorSanitizer (make test-sanitize)
#   make check           the test suite in the Release build only (quick, for development)
#   make test-sanitize   the test suite under AddressSanitizer + UndefinedBehaviorSanitizer
BUILD ?= build
SANITIZE_BUILD ?= $(BUILD)-asan
JOBS ?= $(shell nproc)

.PHONY: deps configure build demo test check test-sanitize clean

deps:
	@bash tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

demo: build
	@$(BUILD)/tools/plia_demo $(BUILD)/demo

check: build
	@ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test: check test-sanitize

test-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DPLIA_SANITIZE=address;undefined" -DPLIA_BUILD_BENCH=OFF -DPLIA_BUILD_TOOLS=OFF >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j$(JOBS)
	@ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j$(JOBS)

clean:
	@rm -rf $(BUILD) $(SANITIZE_BUILD)
