#!/bin/sh
# Installs what a build folder holds (make install), without ever
# configuring or building:
#
#   [DESTDIR=<staging folder>] scripts/install.sh BUILD_DIR PRESET PREFIX BUILD_COMMAND INSTALL_COMMAND
#
# First it checks that BUILD_DIR holds a Ninja build of this source folder,
# made for PREFIX, that configuring it again with PRESET would not change,
# and in which the installed programs have nothing left to build.  When one
# of these fails it says which, and that BUILD_COMMAND (make release
# PREFIX=..., from the Makefile) is to be run by the build's owner before
# INSTALL_COMMAND again, and stops: as root this is how `sudo make install`
# keeps out of the user's build folder.
#
# As root, the dry run that tells whether anything is left to build runs as
# the build folder's owner, and the two files the install writes into the
# build folder, install_manifest.txt and install_folders.txt, are given to
# that owner afterwards: root writes nothing else in the user's tree, and a
# later install or uninstall by the user works on them.
set -u
here=$(cd "$(dirname "$0")/.." && pwd -P) || exit 1
cd "$here" || exit 1
build=$1
preset=$2
prefix=$3
build_command=$4
install_command=$5

root=0
[ "$(id -u)" = 0 ] && root=1
[ "$root" = 1 ] && [ -n "${SUDO_USER:-}" ] && install_command="sudo $install_command"

# The user who builds: the build folder's owner, else the one who called
# sudo, else the owner of the folder the build would be made in.
if [ -e "$build" ]; then
  builder=$(stat -c %u "$build")
  builder_group=$(stat -c %g "$build")
elif [ -n "${SUDO_UID:-}" ]; then
  builder=$SUDO_UID
  builder_group=${SUDO_GID:-$SUDO_UID}
else
  parent=$build
  while [ ! -d "$parent" ]; do parent=$(dirname "$parent"); done
  builder=$(stat -c %u "$parent")
  builder_group=$(stat -c %g "$parent")
fi
builder_name=$(id -nu "$builder" 2>/dev/null || echo "the user with id $builder")

refuse() {
  echo "make install: $*" >&2
  if [ "$root" = 1 ]; then
    echo "make install: as root it installs what is built and builds nothing." >&2
  fi
  if [ "$(id -u)" = "$builder" ]; then
    echo "make install: build it first, in $here:" >&2
  else
    echo "make install: build it first as $builder_name (not as root), in $here:" >&2
  fi
  echo "    $build_command" >&2
  echo "make install: then install it:" >&2
  echo "    $install_command" >&2
  exit 1
}

# Runs a command as the build's owner (setpriv keeps the environment).
as_builder() {
  if [ "$root" = 1 ] && [ "$builder" != 0 ] && command -v setpriv >/dev/null 2>&1; then
    setpriv --reuid="$builder" --regid="$builder_group" --clear-groups -- "$@"
  else
    "$@"
  fi
}

cache=$build/CMakeCache.txt
[ -f "$cache" ] || refuse "there is no build in $build/."
scripts/check-build-dir.sh "$build" || exit 1
cached() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }

made_from=$(cached CMAKE_HOME_DIRECTORY)
if [ "$(cd "$made_from" 2>/dev/null && pwd -P)" != "$here" ]; then
  refuse "$build/ is a build of another source folder ($made_from); remove it first (rm -rf $build)."
fi

# Both without trailing slashes: /usr/local/ is /usr/local.
made_for=$(cached CMAKE_INSTALL_PREFIX | sed 's|\(.\)/*$|\1|')
wanted=$(printf '%s\n' "$prefix" | sed 's|\(.\)/*$|\1|')
if [ "$made_for" != "$wanted" ]; then
  refuse "$build/ was made for PREFIX=$made_for, not PREFIX=$prefix" \
         "(the prefix is built into the program and its manual page)."
fi

differences=$(cmake -DPRESET="$preset" -DBUILD="$build" -DSKIP=CMAKE_INSTALL_PREFIX \
                -P scripts/preset-differences.cmake 2>&1) || {
  printf '%s\n' "$differences" >&2
  exit 1
}
if [ -n "$differences" ]; then
  refuse "configuring $build/ with the preset $preset would change it:
$(printf '%s\n' "$differences" | sed 's/^/    /')"
fi

# Ninja's dry run of what is installed: it lists what it would build, or
# that it would first configure again (a CMakeLists.txt or a file that the
# configure reads is newer than the build files), and writes nothing.
if ! dry_run=$(as_builder ninja -C "$build" -n quillbox quillbox-cmd 2>&1); then
  printf '%s\n' "$dry_run" >&2
  refuse "ninja cannot tell whether $build/ is up to date."
fi
if printf '%s\n' "$dry_run" | grep -q 'Re-running CMake'; then
  refuse "$build/ is out of date: the files its configure reads changed since, so it" \
         "would configure again."
fi
if ! printf '%s\n' "$dry_run" | grep -q 'no work to do'; then
  steps=$(printf '%s\n' "$dry_run" | grep -c '^\[')
  refuse "$build/ is out of date: $steps build step(s) left (sources newer than the build)."
fi

status=0
cmake --install "$build" || status=$?
if [ "$root" = 1 ]; then
  for file in "$build/install_manifest.txt" "$build/install_folders.txt"; do
    [ -e "$file" ] && chown "$builder:$builder_group" "$file"
  done
fi
if [ "$status" != 0 ] && [ "$root" = 0 ]; then
  echo "make install: the install into ${DESTDIR:-}$prefix failed; if that folder is not yours," >&2
  echo "make install: install as root what is built now:  sudo $install_command" >&2
fi
exit "$status"
