#!/bin/sh
# Removes what the last `cmake --install` (make install) from a build folder
# put in place: the files named in its install_manifest.txt, which CMake
# writes with DESTDIR included, then Quillbox's own folders left empty.
#
#   scripts/uninstall.sh BUILD_DIR
set -u
build=$1
manifest=$build/install_manifest.txt
if [ ! -f "$manifest" ]; then
  echo "uninstall: no $manifest: nothing was installed from $build/" >&2
  exit 1
fi
status=0
while IFS= read -r file; do
  [ -n "$file" ] || continue
  if [ -e "$file" ] || [ -L "$file" ]; then
    if rm -f -- "$file"; then echo "removed $file"; else status=1; fi
  fi
  # The folders that hold only Quillbox's files go too, once empty.
  case $file in
    */quillbox/quillbox-cmd | */share/doc/quillbox/*) rmdir -- "${file%/*}" 2>/dev/null ;;
  esac
done <"$manifest"
exit $status
