#!/bin/sh
# Builds Quillbox for another Debian architecture, warnings as errors, and
# runs the whole suite there.
#
#   scripts/cross-test.sh i386|s390x
#
# i386: a 32-bit little-endian target, run natively on amd64 (the kernel
# runs 32-bit programs; the C and C++ libraries come from libc6-i386 and
# lib32stdc++6).  s390x: a 64-bit big-endian target, run through qemu-s390x,
# which the kernel starts for every s390x program (binfmt_misc), so the
# programs the tests start, and those they start in turn, run too.  Its
# C library cannot read the host's little-endian locales: a small sysroot,
# build-cross-s390x/sysroot, holds a big-endian C.UTF-8 and the target's
# character-set (gconv) modules, and QEMU_LD_PREFIX points qemu at it
# (qemu takes a path from there when the sysroot holds it, else the
# host's).
#
# Like scripts/bootstrap.sh, as root on Debian it installs what is missing
# with apt-get; otherwise it prints the exact lines to run and stops.
# The build is build-cross-<arch>/, without the benchmarks.
set -eu
cd "$(dirname "$0")/.."

arch=${1:-}
case $arch in
  i386) triplet=i686-linux-gnu processor=i686 ;;
  s390x) triplet=s390x-linux-gnu processor=s390x ;;
  *)
    echo "usage: $0 i386|s390x" >&2
    exit 2
    ;;
esac
build=build-cross-$arch

scripts/bootstrap.sh test

# What the target needs: the cross compiler, the target's GoogleTest, and
# the libraries and emulator to run its programs.
missing=""
add() { case " $missing " in *" $1 "*) ;; *) missing="$missing $1" ;; esac; }
installed() { dpkg-query -W -f '${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for pkg in "g++-$triplet" "libgtest-dev:$arch" "libgmock-dev:$arch"; do
  installed "$pkg" || add "$pkg"
done
if [ "$arch" = i386 ]; then
  for pkg in libc6-i386 lib32stdc++6; do installed "$pkg" || add "$pkg"; done
else
  for pkg in "libc6:$arch" "libstdc++6:$arch" qemu-user qemu-user-binfmt locales; do
    installed "$pkg" || add "$pkg"
  done
fi
foreign=$(dpkg --print-foreign-architectures 2>/dev/null || true)
need_arch=yes
for a in $foreign; do [ "$a" = "$arch" ] && need_arch=no; done

if [ -n "$missing" ]; then
  line="apt-get install -y --no-install-recommends$missing"
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "cross-test: installing$missing" >&2
    [ "$need_arch" = no ] || dpkg --add-architecture "$arch"
    apt-get update
    DEBIAN_FRONTEND=noninteractive $line
  else
    echo "cross-test: missing:$missing" >&2
    echo "cross-test: install them with:" >&2
    [ "$need_arch" = no ] || echo "  sudo dpkg --add-architecture $arch" >&2
    echo "  sudo apt-get update && sudo $line" >&2
    exit 1
  fi
fi

if [ "$arch" = s390x ]; then
  # qemu-user-binfmt registers the emulator with the kernel; where
  # binfmt_misc is not mounted yet (a container, no systemd), root mounts it
  # and registers it again.
  if [ ! -e /proc/sys/fs/binfmt_misc/qemu-s390x ]; then
    if [ "$(id -u)" = 0 ]; then
      [ -e /proc/sys/fs/binfmt_misc/register ] ||
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
      update-binfmts --enable qemu-s390x >/dev/null 2>&1 || true
    fi
    if [ ! -e /proc/sys/fs/binfmt_misc/qemu-s390x ]; then
      echo "cross-test: the kernel does not start s390x programs through qemu-s390x" >&2
      echo "cross-test: as root: mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc && update-binfmts --enable qemu-s390x" >&2
      exit 1
    fi
  fi
  sysroot=$PWD/$build/sysroot
  if [ ! -f "$sysroot/usr/lib/locale/C.utf8/LC_CTYPE" ]; then
    mkdir -p "$sysroot/usr/lib/locale" "$sysroot/usr/lib/$triplet"
    localedef --big-endian -c -i C -f UTF-8 "$sysroot/usr/lib/locale/C.utf8" ||
      [ -f "$sysroot/usr/lib/locale/C.utf8/LC_CTYPE" ]
    cp -R "/usr/lib/$triplet/gconv" "$sysroot/usr/lib/$triplet/"
  fi
  export QEMU_LD_PREFIX="$sysroot"
fi

start=$(date +%s)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQB_WERROR=ON \
      -DQB_BUILD_BENCH=OFF -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$processor" \
      -DCMAKE_CXX_COMPILER="$triplet-g++" >/dev/null
cmake --build "$build"
built=$(date +%s)
status=0
ctest --test-dir "$build" -j2 --output-on-failure || status=$?
scripts/skipped.sh "$build"
echo "cross-test: $arch built in $((built - start)) s, tested in $(($(date +%s) - built)) s"
exit "$status"
