# Set-up and entry points. `make demo` and `make test` install missing Debian packages, configure
# a Release build in $(BUILD), build, and run.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build demo test clean

deps:
	@bash tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

demo: build
	@$(BUILD)/tools/plia_demo $(BUILD)/demo

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

clean:
	@rm -rf $(BUILD)
