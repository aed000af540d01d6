#!/bin/sh
# Removes what the last `cmake --install` (make install) from a build folder
# put in place: the files named in its install_manifest.txt under DESTDIR
# (CMake writes the paths without it, so give the same DESTDIR as to the
# install), then the folders that install made, named in install_folders.txt
# deepest first, each once it is empty.  A folder that holds anything else
# stays, and so do the folders that were there before the install.
#
#   [DESTDIR=<staging folder>] scripts/uninstall.sh BUILD_DIR
set -u
build=$1
manifest=$build/install_manifest.txt
folders=$build/install_folders.txt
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
done <"$manifest"
if [ -f "$folders" ]; then
  # The first line names the DESTDIR of the install that wrote the list.
  recorded=$(sed -n '1s/^DESTDIR=//p' "$folders")
  if [ "$recorded" != "$destdir" ]; then
    echo "uninstall: the install from $build/ had DESTDIR=\"$recorded\", not \"$destdir\":" \
         "its folders are left as they are" >&2
  else
    sed 1d "$folders" | while IFS= read -r folder; do
      [ -n "$folder" ] || continue
      if [ -d "$destdir$folder" ] && rmdir -- "$destdir$folder" 2>/dev/null; then
        echo "removed $destdir$folder/"
      fi
    done
  fi
fi
exit $status
