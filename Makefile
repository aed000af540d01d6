# The usual commands.  `make run` and `make test` are all a new user needs.
#
# Every target builds with a CMake preset (CMakePresets.json): run with
# "run" (the two programs only), install and uninstall with "release",
# package with "package", all others with "default" (tests, benchmarks,
# warnings as errors).  PRESET=<name> picks another preset for any target;
# the build folder is always that preset's own: build/ for "default",
# build-<name>/ for the others.
#
# PREFIX (default /usr/local) is where `make install` puts Quillbox.  It is
# a configure-time value, built into the program: a new PREFIX reconfigures
# and rebuilds.  DESTDIR is an install-time value only: `make install
# DESTDIR=/tmp/stage PREFIX=/usr` stages the files under /tmp/stage/usr.

PREFIX ?= /usr/local

# The preset of a target: PRESET when it is given, else the target's own.
preset = $(if $(filter command line environment environment override,$(origin PRESET)),$(PRESET),$(1))
# The build folder of a preset.
build_dir = $(if $(filter default,$(1)),build,build-$(1))
# What scripts/bootstrap.sh checks for a preset.
needs = $(or $(needs.$(1)),test)
needs.run := run
needs.release := run
needs.package := package
needs.clang := test clang
needs.fuzz := fuzz

# $(call prepare,PRESET[,CONFIGURE ARGUMENTS]): checks the tools, configures
# and builds with the preset.
define prepare
	@scripts/bootstrap.sh $(call needs,$(1))
	@scripts/check-build-dir.sh $(call build_dir,$(1))
	@cmake --preset $(1) $(2) >/dev/null
	@[ -f $(call build_dir,$(1))/CMakeCache.txt ] || { echo "make: the preset $(1) did not configure $(call build_dir,$(1))/" >&2; exit 1; }
	@cmake --build --preset $(1)
endef

.PHONY: all bootstrap configure build run test sanitize clang bench package install uninstall \
        lint format clean

all: build

bootstrap:
	@scripts/bootstrap.sh all

configure:
	@scripts/bootstrap.sh $(call needs,$(call preset,default))
	@scripts/check-build-dir.sh $(call build_dir,$(call preset,default))
	@cmake --preset $(call preset,default)

build:
	$(call prepare,$(call preset,default))

# Starts Quillbox in demo/, which is given a starter record on first use.
run:
	$(call prepare,$(call preset,run))
	@mkdir -p demo
	@[ -f demo/qbox11.qbl ] || cp examples/qbox11.qbl demo/qbox11.qbl
	@cd demo && ../$(call build_dir,$(call preset,run))/quillbox

# After the run, the tests that skipped and why (no tmux, no terminal, ...).
test:
	$(call prepare,$(call preset,default))
	@status=0; ctest --preset $(call preset,default) || status=$$?; \
	  scripts/skipped.sh $(call build_dir,$(call preset,default)); exit $$status

sanitize:
	@$(MAKE) --no-print-directory test PRESET=sanitize

clang:
	@$(MAKE) --no-print-directory test PRESET=clang

bench:
	$(call prepare,$(call preset,default))
	@$(call build_dir,$(call preset,default))/bench/quillbox_bench

package:
	$(call prepare,$(call preset,package))
	@cd $(call build_dir,$(call preset,package)) && cpack -G DEB

install:
	$(call prepare,$(call preset,release),-DCMAKE_INSTALL_PREFIX="$(PREFIX)")
	@DESTDIR="$(DESTDIR)" cmake --install $(call build_dir,$(call preset,release))

# Removes what the last `make install` of that preset put in place (the
# paths in its install_manifest.txt); give it the install's DESTDIR.
uninstall:
	@DESTDIR="$(DESTDIR)" scripts/uninstall.sh $(call build_dir,$(call preset,release))

lint:
	@scripts/bootstrap.sh lint
	@scripts/lint.sh

format:
	@scripts/bootstrap.sh lint
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	@rm -rf build build-*/
