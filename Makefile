# The usual commands.  `make run` and `make test` are all a new user needs.
PRESET ?= default
BUILD_DIR := build

.PHONY: all bootstrap configure build run test sanitize clang bench package install clean format

all: build

bootstrap:
	@scripts/bootstrap.sh

configure: bootstrap
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET)

# Starts Quillbox in demo/, which is given a starter record on first use.
run: build
	@mkdir -p demo
	@[ -f demo/qbox11.qbl ] || cp examples/qbox11.qbl demo/qbox11.qbl
	@cd demo && ../$(BUILD_DIR)/quillbox

test: build
	@ctest --preset $(PRESET)

sanitize:
	@$(MAKE) --no-print-directory test PRESET=sanitize

clang:
	@$(MAKE) --no-print-directory test PRESET=clang

bench: build
	@$(BUILD_DIR)/bench/quillbox_bench

package: build
	@cd $(BUILD_DIR) && cpack -G DEB

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	@rm -rf build build-sanitize build-clang build-fuzz
