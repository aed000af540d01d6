# The usual commands.  `make run` and `make test` are all a new user needs.
#
# Every target builds with a CMake preset (CMakePresets.json): run with
# "run" (the two programs only), `make` (make release), install and
# uninstall with "release", package with "package", all others with
# "default" (tests, benchmarks, warnings as errors).  PRESET=<name> picks
# another preset for any target; the build folder is always that preset's
# own: build/ for "default", build-<name>/ for the others.
#
# BUILDDIR=<folder> puts those build folders, and make run's demo/, in
# <folder> instead of the source folder, so that a read-only checkout
# builds too.  A relative <folder> is taken from the source folder.
#
# PREFIX (default /usr/local) is where `make install` puts Quillbox.  It is
# a configure-time value, built into the program: `make release PREFIX=...`
# builds for it, and a new PREFIX reconfigures and rebuilds.  DESTDIR is an
# install-time value only: `make install DESTDIR=/tmp/stage PREFIX=/usr`
# stages the files under /tmp/stage/usr.
#
# Build as yourself, install as root: `make && sudo make install`.  As root,
# `make install` never configures or builds; it installs only a build that
# is there, up to date and made for PREFIX, and otherwise prints the command
# that builds it (scripts/install.sh).  As anyone else it builds first.

PREFIX ?= /usr/local
BUILDDIR ?=

# Whether a variable was given on the command line or in the environment.
given = $(filter command line environment environment override,$(origin $(1)))
# The preset of a target: PRESET when it is given, else the target's own.
preset = $(if $(call given,PRESET),$(PRESET),$(1))
# Where the build folders and demo/ go: the source folder, or BUILDDIR.
root_dir := $(if $(BUILDDIR),$(patsubst %/,%,$(BUILDDIR))/)
# The build folder of a preset.
build_dir = $(root_dir)$(if $(filter default,$(1)),build,build-$(1))
demo_dir := $(root_dir)demo
# What scripts/bootstrap.sh checks for a preset.
needs = $(or $(needs.$(1)),test)
needs.run := run
needs.release := run
needs.package := package
needs.clang := test clang
needs.fuzz := fuzz

# The commands that `make install` names when it has nothing to install:
# the build, as the user, and the install again, with the same variables.
passed = $(if $(call given,BUILDDIR), BUILDDIR=$(BUILDDIR))$(if $(call given,PRESET), PRESET=$(PRESET)) PREFIX=$(PREFIX)
build_command = make release$(passed)
install_command = make install$(passed)$(if $(DESTDIR), DESTDIR=$(DESTDIR))

# $(call prepare,PRESET[,CONFIGURE ARGUMENTS]): checks the tools, configures
# and builds with the preset, in the preset's build folder.  The target
# named in the advice of check-build-dir.sh is the one asked for: a target
# that runs a second make passes its own name on as goal=<target>.
define prepare
	@scripts/bootstrap.sh $(call needs,$(1))
	@scripts/check-build-dir.sh "$(call build_dir,$(1))" $(or $(goal),$@)
	@cmake --preset $(1) -B "$(call build_dir,$(1))" $(2) >/dev/null
	@[ -f "$(call build_dir,$(1))/CMakeCache.txt" ] || { echo "make: the preset $(1) did not configure $(call build_dir,$(1))/" >&2; exit 1; }
	@cmake --build "$(call build_dir,$(1))"
endef

.PHONY: all bootstrap configure build release run test sanitize clang bench package install \
        uninstall lint format clean

# `make` builds what `make install` installs.
all: release

bootstrap:
	@scripts/bootstrap.sh all

configure:
	@scripts/bootstrap.sh $(call needs,$(call preset,default))
	@scripts/check-build-dir.sh "$(call build_dir,$(call preset,default))" $(or $(goal),$@)
	@cmake --preset $(call preset,default) -B "$(call build_dir,$(call preset,default))"

build:
	$(call prepare,$(call preset,default))

# The build for `make install`, made for PREFIX.
release:
	$(call prepare,$(call preset,release),-DCMAKE_INSTALL_PREFIX="$(PREFIX)")

# Starts Quillbox in demo/, which is given a starter record on first use.
run:
	$(call prepare,$(call preset,run))
	@mkdir -p "$(demo_dir)"
	@[ -f "$(demo_dir)/qbox11.qbl" ] || cp examples/qbox11.qbl "$(demo_dir)/qbox11.qbl"
	@cd "$(demo_dir)" && "$(abspath $(call build_dir,$(call preset,run)))/quillbox"

# After the run, the tests that skipped and why (no tmux, no terminal, ...).
# The settings of the presets' test presets, given here: `ctest --preset`
# would write its log into the preset's own build folder, not BUILDDIR's,
# and takes a fixed number of jobs.  One job a core: the suite is steady
# at that (JOBS=<n> for another number).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
test:
	$(call prepare,$(call preset,default))
	@status=0; ctest --test-dir "$(call build_dir,$(call preset,default))" --output-on-failure -j $(JOBS) || status=$$?; \
	  scripts/skipped.sh "$(call build_dir,$(call preset,default))"; exit $$status

sanitize:
	@$(MAKE) --no-print-directory test PRESET=sanitize goal=$@

clang:
	@$(MAKE) --no-print-directory test PRESET=clang goal=$@

bench:
	$(call prepare,$(call preset,default))
	@"$(call build_dir,$(call preset,default))/bench/quillbox_bench"

# umask 022: cpack gives the package's members the modes it leaves.
package:
	$(call prepare,$(call preset,package))
	@cd "$(call build_dir,$(call preset,package))" && umask 022 && cpack -G DEB

install:
	@if [ "$$(id -u)" != 0 ]; then $(MAKE) --no-print-directory release goal=$@; fi
	@DESTDIR="$(DESTDIR)" scripts/install.sh "$(call build_dir,$(call preset,release))" \
	  "$(call preset,release)" "$(PREFIX)" "$(build_command)" "$(install_command)"

# Removes what the last `make install` of that preset put in place (the
# paths in its install_manifest.txt, then the folders it made, once empty);
# give it the install's DESTDIR.
uninstall:
	@DESTDIR="$(DESTDIR)" scripts/uninstall.sh "$(call build_dir,$(call preset,release))"

lint:
	@scripts/bootstrap.sh lint
	@scripts/lint.sh "$(call build_dir,$(call preset,default))"

format:
	@scripts/bootstrap.sh lint
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	@rm -rf "$(root_dir)build" $(root_dir)build-*/
