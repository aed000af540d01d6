#!/usr/bin/env bash
# Checks that the Debian package is reproducible: the last commit, cloned
# twice into two folders of different names and depths, builds with
# `make package` in each to byte-identical .deb files, and no program in
# the package names either clone's folder.
#
#   scripts/reproducible-check.sh
#
# The second clone is made and built with umask 002, where the first has
# 022, so that a mode taken from the umask shows as a difference.  Only what
# is committed is built: changes in the working tree are not in the clones.
# Prints the two packages' SHA-256 sums; on a difference, what diffoscope
# says where it is installed, else which members differ.  Scratch folders
# are removed at the end; the exit status is 0 only when the two packages
# are the same.
set -u -o pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d /tmp/qb-reproducible.XXXXXX) || exit 1
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM

one=$scratch/one/quillbox
two=$scratch/a-second-folder/deeper/src
commit=$(git -C "$here" rev-parse HEAD) || exit 1
echo "== commit $commit"
if [ -n "$(git -C "$here" status --porcelain --untracked-files=no)" ]; then
  echo "--    the working tree has changes that are not committed: they are not checked"
fi

status=0
build() {  # build FOLDER UMASK
  local folder=$1 mask=$2
  (
    umask "$mask"
    git clone --quiet "$here" "$folder" && git -C "$folder" checkout --quiet "$commit" &&
      make --no-print-directory -C "$folder" package >"$scratch/$(basename "$folder").log" 2>&1
  ) || {
    tail -n 30 "$scratch/$(basename "$folder").log" 2>/dev/null
    echo "FAIL: make package in $folder (umask $mask)"
    status=1
  }
}
echo "== make package in $one (umask 022)"
build "$one" 022
echo "== make package in $two (umask 002)"
build "$two" 002
[ "$status" = 0 ] || exit 1

first=$(find "$one/build-package" -maxdepth 1 -name 'quillbox_*.deb')
second=$(find "$two/build-package" -maxdepth 1 -name 'quillbox_*.deb')
if [ -z "$first" ] || [ -z "$second" ]; then
  echo "FAIL: a clone made no package"
  exit 1
fi
sha256sum "$first" "$second" | sed "s|$scratch/||"

# The programs must not name the folders they were built in: strings -a
# reads every section, the debug information's too where there is any.
for deb in "$first" "$second"; do
  root=$scratch/unpacked-$(basename "$(dirname "$(dirname "$deb")")")
  dpkg-deb -x "$deb" "$root"
  for program in "$root/usr/bin/quillbox" "$root/usr/libexec/quillbox/quillbox-cmd"; do
    if strings -a "$program" | grep -F -e "$one" -e "$two" -e "$scratch" >"$scratch/paths"; then
      echo "FAIL: ${program#"$root"} names a build folder: $(head -n 3 "$scratch/paths")"
      status=1
    fi
  done
done
[ "$status" = 0 ] && echo "ok:   no program in the package names the folder it was built in"

if cmp "$first" "$second"; then
  echo "ok:   the two packages are byte for byte the same"
else
  echo "FAIL: the two packages differ"
  status=1
  if command -v diffoscope >/dev/null; then
    diffoscope "$first" "$second" | head -n 80
  else
    mkdir -p "$scratch/a" "$scratch/b"
    (cd "$scratch/a" && ar x "$first") && (cd "$scratch/b" && ar x "$second")
    ar tvO "$first" 2>/dev/null || ar tv "$first"
    ar tvO "$second" 2>/dev/null || ar tv "$second"
    for member in "$scratch"/a/*; do
      cmp -s "$member" "$scratch/b/$(basename "$member")" || echo "     differs: $(basename "$member")"
    done
    dpkg-deb -c "$first" >"$scratch/a.list" && dpkg-deb -c "$second" >"$scratch/b.list"
    diff "$scratch/a.list" "$scratch/b.list" | head -n 40
  fi
fi
exit "$status"
