#!/bin/sh
# Removes what the last `cmake --install` (make install) from a build folder
# put in place: the files named in its install_manifest.txt under DESTDIR
# (CMake writes the paths without it, so give the same DESTDIR as to the
# install), then Quillbox's own folders left empty.
#
#   [DESTDIR=<staging folder>] scripts/uninstall.sh BUILD_DIR
set -u
build=$1
manifest=$build/install_manifest.txt
if [ ! -f "$manifest" ]; then
  echo "uninstall: no $manifest: nothing was installed from $build/" >&2
  exit 1
fi
status=0
destdir=${DESTDIR:-}
# The manifest's last line has no line end.
while IFS= read -r file || [ -n "$file" ]; do
  [ -n "$file" ] || continue
  file=$destdir$file
  if [ -e "$file" ] || [ -L "$file" ]; then
    if rm -f -- "$file"; then echo "removed $file"; else status=1; fi
  fi
  # The folders that hold only Quillbox's files go too, once empty.
  case $file in
    */quillbox/quillbox-cmd | */share/doc/quillbox/*) rmdir -- "${file%/*}" 2>/dev/null ;;
  esac
done <"$manifest"
exit $status
