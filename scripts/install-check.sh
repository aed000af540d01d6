#!/usr/bin/env bash
# Checks that Quillbox works once installed, wherever it is installed.
#
#   scripts/install-check.sh [BUILD_DIR]     (default: build)
#
# 1. Builds: with the default presets for "build", else in BUILD_DIR, which
#    must already be configured.
# 2. Installs into a scratch prefix and checks the installed files.
# 3. Runs the installed program in a scratch folder with a starter record and
#    the replies "zip", "" and "n" on standard input, and checks in its
#    transcript that the listing of the interpreter installed beside it
#    appeared; then hides that interpreter and checks that the listing fails.
# 4. Builds the Debian package, checks its fields and contents, unpacks it
#    into a scratch root and runs the same check from there.
# 5. As root, with dpkg and QB_INSTALL_PACKAGE=1: installs the package, runs
#    /usr/bin/quillbox the same way and removes the package again.
#
# Scratch folders are removed at the end.  The exit status is 0 only when
# every check passed.
set -u -o pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here" || exit 1
build=${1:-build}
case $build in
  /*) ;;
  *) build=$here/$build ;;
esac

failures=0
ok() { echo "ok:   $*"; }
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
note() { echo "--    $*"; }
# check GOOD BAD COMMAND...: runs COMMAND and reports GOOD or BAD.
check() {
  local good=$1 bad=$2
  shift 2
  if "$@"; then ok "$good"; else fail "$bad"; fi
}

scratch=$(mktemp -d /tmp/qb-install.XXXXXX) || exit 1
package_installed_here=0
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  if [ "$package_installed_here" = 1 ]; then
    dpkg -r quillbox >/dev/null 2>&1 || echo "FAIL: dpkg -r quillbox during clean-up"
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

summary() {
  echo
  if [ "$failures" = 0 ]; then
    echo "install check: all checks passed"
    exit 0
  fi
  echo "install check: $failures check(s) failed"
  exit 1
}

# --- 1. Build --------------------------------------------------------------
echo "== build ($build)"
if [ "$build" = "$here/build" ]; then
  if cmake --preset default >"$scratch/configure.log" 2>&1 &&
     cmake --build --preset default >"$scratch/build.log" 2>&1; then
    ok "cmake --preset default && cmake --build --preset default"
  else
    tail -n 30 "$scratch"/*.log
    fail "the build with the default presets"
    summary
  fi
elif [ -f "$build/CMakeCache.txt" ]; then
  if cmake --build "$build" >"$scratch/build.log" 2>&1; then
    ok "cmake --build $build"
  else
    tail -n 30 "$scratch/build.log"
    fail "cmake --build $build"
    summary
  fi
else
  fail "$build is not a configured build folder (no CMakeCache.txt)"
  summary
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

# --- The run check ---------------------------------------------------------
# run_check LABEL PROGRAM [ENV...]: runs PROGRAM in a fresh folder holding a
# starter record and sample.zip, with COMSPEC unset, and checks that the
# run ended normally, that the "dir *.zip/w" listing of the installed
# interpreter names that folder and sample.zip, and that the record is
# unchanged.  Returns non-zero when a check failed.
run_count=0
run_program() {  # run_program PROGRAM: leaves $run, $transcript, $status
  local program=$1
  run_count=$((run_count + 1))
  run=$scratch/run$run_count
  mkdir -p "$run"
  printf '"Downloads"\r\n0\r\n' >"$run/qbox11.qbl"
  : >"$run/sample.zip"
  printf 'zip\n\nn\n' >"$scratch/input$run_count"
  transcript=$scratch/transcript$run_count
  (cd "$run" && env -u COMSPEC timeout 60 "$program" \
      <"$scratch/input$run_count" >"$transcript" 2>"$scratch/stderr$run_count")
  status=$?
}

show_transcript() {
  echo "     transcript (form feeds shown as ~):"
  tr '\f' '~' <"$transcript" | head -n 60 | sed 's/^/     | /'
  if [ -s "$scratch/stderr$run_count" ]; then
    echo "     standard error:"
    head -n 20 "$scratch/stderr$run_count" | sed 's/^/     | /'
  fi
}

run_check() {
  local label=$1 program=$2 bad=0
  if [ ! -x "$program" ]; then
    fail "$label: $program is missing or not executable"
    return 1
  fi
  run_program "$program"
  local folder
  folder=$(cd "$run" && pwd -P)
  if [ "$status" = 0 ]; then
    ok "$label: the run ended with status 0"
  else
    fail "$label: the run ended with status $status"
    bad=1
  fi
  if grep -qxF " Directory of $folder" "$transcript"; then
    ok "$label: the interpreter's listing appeared (\" Directory of $folder\")"
  else
    fail "$label: no \" Directory of $folder\" heading in the transcript"
    bad=1
  fi
  if grep -qF "sample.zip" "$transcript"; then
    ok "$label: the listing shows sample.zip"
  else
    fail "$label: the listing does not show sample.zip"
    bad=1
  fi
  if grep -qF "End of program." "$transcript"; then
    ok "$label: the run reached its closing screen"
  else
    fail "$label: no \"End of program.\" in the transcript"
    bad=1
  fi
  if printf '"Downloads"\r\n0\r\n' | cmp -s - "$run/qbox11.qbl"; then
    ok "$label: the record file is unchanged"
  else
    fail "$label: the record file was changed"
    bad=1
  fi
  [ "$bad" = 0 ] || show_transcript
  return "$bad"
}

# missing_interpreter_check LABEL PREFIX: with the installed interpreter
# moved away, the listing must fail with the report of its step (57).
missing_interpreter_check() {
  local label=$1 prefix=$2
  local cmd=$prefix/libexec/quillbox/quillbox-cmd
  mv "$cmd" "$cmd.away" || { fail "$label: cannot move $cmd away"; return; }
  run_program "$prefix/bin/quillbox"
  mv "$cmd.away" "$cmd"
  if grep -q "^Illegal function call in line 57 of module QBOX11   at address " "$transcript" &&
     ! grep -q " Directory of " "$transcript"; then
    ok "$label: without the installed interpreter the listing fails (line 57 report)"
  else
    fail "$label: without the installed interpreter, no \"Illegal function call in line 57\" report"
    show_transcript
  fi
}

# --- 2. Install into a scratch prefix ------------------------------------
echo "== cmake --install into a scratch prefix"
prefix=$scratch/prefix
if cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
  ok "cmake --install $build --prefix $prefix"
  for f in bin/quillbox libexec/quillbox/quillbox-cmd; do
    if [ -x "$prefix/$f" ]; then ok "installed $f"; else fail "missing or not executable: $f"; fi
  done
  if [ -f "$prefix/share/man/man1/quillbox.1" ]; then
    ok "installed share/man/man1/quillbox.1"
  else
    fail "missing: share/man/man1/quillbox.1"
  fi

  # --- 3. Run from the scratch prefix ------------------------------------
  echo "== run from the scratch prefix"
  if run_check "prefix" "$prefix/bin/quillbox"; then
    missing_interpreter_check "prefix" "$prefix"
  fi
else
  cat "$scratch/install.log"
  fail "cmake --install $build --prefix $prefix"
fi

# --- 4. Debian package -----------------------------------------------------
# shellcheck disable=SC2317  # shellcheck cannot follow the calls through check
field() { dpkg-deb --field "$deb" "$1" 2>/dev/null; }
# shellcheck disable=SC2317
has() { awk '{print $NF}' "$scratch/contents" | grep -qxF "$1"; }
# shellcheck disable=SC2317
has_manual_page() {
  has ./usr/share/man/man1/quillbox.1.gz || has ./usr/share/man/man1/quillbox.1
}

echo "== Debian package"
deb=""
if ! command -v cpack >/dev/null || ! command -v dpkg-deb >/dev/null; then
  fail "cpack or dpkg-deb is not installed"
else
  : >"$scratch/before-cpack"
  if (cd "$build" && cpack -G DEB) >"$scratch/cpack.log" 2>&1; then
    deb=$(find "$build" -maxdepth 1 -name 'quillbox_*.deb' -newer "$scratch/before-cpack" | head -n 1)
  fi
  if [ -n "$deb" ]; then
    ok "cpack -G DEB made $(basename "$deb")"
  else
    cat "$scratch/cpack.log"
    fail "cpack -G DEB made no package"
  fi
fi

if [ -n "$deb" ]; then
  if dpkg-deb --info "$deb" >"$scratch/info" 2>&1; then
    ok "dpkg-deb --info reads the package"
    sed 's/^/     | /' "$scratch/info"
  else
    cat "$scratch/info"
    fail "dpkg-deb --info $deb"
  fi
  check "Package: quillbox" "Package is \"$(field Package)\"" [ "$(field Package)" = quillbox ]
  check "Version: $version" "Version is \"$(field Version)\", expected \"$version\"" \
    [ "$(field Version)" = "$version" ]
  check "Depends: $(field Depends)" "the package names no dependencies" [ -n "$(field Depends)" ]
  check "Section: $(field Section)" "the package names no section" [ -n "$(field Section)" ]

  if dpkg-deb --contents "$deb" >"$scratch/contents" 2>&1; then
    ok "dpkg-deb --contents lists the package"
    sed 's/^/     | /' "$scratch/contents"
  else
    cat "$scratch/contents"
    fail "dpkg-deb --contents $deb"
  fi
  for f in ./usr/bin/quillbox ./usr/libexec/quillbox/quillbox-cmd; do
    check "the package holds $f" "the package lacks $f" has "$f"
  done
  check "the package holds the manual page" "the package lacks ./usr/share/man/man1/quillbox.1" \
    has_manual_page

  root=$scratch/root
  if dpkg-deb -x "$deb" "$root"; then
    ok "dpkg-deb -x into $root"
    page=$(find "$root/usr/share/man/man1" -name 'quillbox.1*' 2>/dev/null | head -n 1)
    if [ -n "$page" ] && command -v groff >/dev/null; then
      case $page in
        *.gz) warnings=$(gzip -dc "$page" | groff -man -ww -z 2>&1) ;;
        *) warnings=$(groff -man -ww -z "$page" 2>&1) ;;
      esac
      check "the packaged manual page formats without warnings" \
        "groff warns about the packaged manual page: $warnings" [ -z "$warnings" ]
    fi
    echo "== run from the unpacked package"
    run_check "unpacked" "$root/usr/bin/quillbox"
  else
    fail "dpkg-deb -x $deb $root"
  fi
fi

# --- 5. Installing the package on this system ------------------------------
echo "== dpkg -i (optional)"
if [ "${QB_INSTALL_PACKAGE:-0}" != 1 ]; then
  note "skipped: set QB_INSTALL_PACKAGE=1 to install the package with dpkg"
elif [ "$(id -u)" != 0 ] || ! command -v dpkg >/dev/null; then
  note "skipped: installing the package needs root and dpkg"
elif [ -z "$deb" ]; then
  fail "no package to install"
elif dpkg-query -W -f '${Status}' quillbox 2>/dev/null | grep -q 'ok installed$'; then
  note "skipped: a quillbox package is already installed; it is left alone"
else
  if dpkg -i "$deb" >"$scratch/dpkg.log" 2>&1; then
    package_installed_here=1
    ok "dpkg -i $(basename "$deb")"
    run_check "dpkg" /usr/bin/quillbox
    if dpkg -r quillbox >"$scratch/dpkg-r.log" 2>&1; then
      package_installed_here=0
      ok "dpkg -r quillbox"
      check "/usr/bin/quillbox is gone again" "/usr/bin/quillbox is still there after dpkg -r" \
        [ ! -e /usr/bin/quillbox ]
    else
      cat "$scratch/dpkg-r.log"
      fail "dpkg -r quillbox"
    fi
  else
    cat "$scratch/dpkg.log"
    fail "dpkg -i $deb"
    dpkg -r quillbox >/dev/null 2>&1
  fi
fi

summary
