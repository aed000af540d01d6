#!/usr/bin/env bash
# Checks that Quillbox works once installed, wherever it is installed.
#
#   scripts/install-check.sh [BUILD_DIR]     (default: build-package)
#
# 1. Builds: with the "package" presets for build-package, else in
#    BUILD_DIR, which must already be configured.
# 2. Installs into a scratch prefix and checks the installed files.
# 3. Runs the installed program in a scratch folder with a starter record and
#    the replies "zip", "" and "n" on standard input, and checks in its
#    transcript that the listing of the interpreter installed beside it
#    appeared; then hides that interpreter and checks that the listing fails.
#    As root, with unshare: hides /proc and checks that an interpreter in
#    the current folder is not taken instead.
# 4. make install DESTDIR=<scratch> PREFIX=/usr, the same run from there,
#    then make uninstall.
# 5. A build with an absolute CMAKE_INSTALL_LIBEXECDIR: installed, the run
#    finds the interpreter there, with /proc and (as root) without it.
# 6. Builds the Debian package, checks its fields and contents, runs lintian
#    on it (no errors allowed), unpacks it into a scratch root and runs the
#    same check from there.
# 7. As root, with dpkg and QB_INSTALL_PACKAGE=1: installs the package, runs
#    /usr/bin/quillbox the same way and removes the package again.
#
# Scratch folders are removed at the end.  The exit status is 0 only when
# every check passed.
set -u -o pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here" || exit 1
build=${1:-build-package}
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
if [ "$build" = "$here/build-package" ]; then
  if cmake --preset package >"$scratch/configure.log" 2>&1 &&
     cmake --build --preset package >"$scratch/build.log" 2>&1; then
    ok "cmake --preset package && cmake --build --preset package"
  else
    tail -n 30 "$scratch"/*.log
    fail "the build with the package presets"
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
# unchanged.  A WRAPPER command, when given, starts the program (see
# without_proc).  Returns non-zero when a check failed.
run_count=0
run_program() {  # run_program PROGRAM [WRAPPER...]: leaves $run, $transcript, $status
  local program=$1
  shift
  run_count=$((run_count + 1))
  run=$scratch/run$run_count
  mkdir -p "$run"
  printf '"Downloads"\r\n0\r\n' >"$run/qbox11.qbl"
  : >"$run/sample.zip"
  printf 'zip\n\nn\n' >"$scratch/input$run_count"
  transcript=$scratch/transcript$run_count
  (cd "$run" && env -u COMSPEC timeout 60 "$@" "$program" \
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

run_check() {  # run_check LABEL PROGRAM [WRAPPER...]
  local label=$1 program=$2 bad=0
  shift 2
  if [ ! -x "$program" ]; then
    fail "$label: $program is missing or not executable"
    return 1
  fi
  run_program "$program" "$@"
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

# Starts a command with /proc hidden (a private mount namespace with an
# empty tmpfs on /proc), as in a minimal chroot or container: root only.
without_proc=(unshare --mount --fork --propagation private
              sh -c 'mount -t tmpfs tmpfs /proc && exec "$@"' without-proc)
can_hide_proc() {
  [ "$(id -u)" = 0 ] && command -v unshare >/dev/null &&
    "${without_proc[@]}" sh -c '[ ! -e /proc/self/exe ]' 2>/dev/null
}

# current_folder_check LABEL PROGRAM: without /proc, a quillbox-cmd in the
# current folder must not be run in place of the installed one.
current_folder_check() {
  local label=$1 program=$2
  if ! can_hide_proc; then
    note "$label: skipped the run without /proc (needs root and unshare)"
    return
  fi
  mkdir -p "$scratch/planted"
  printf '#!/bin/sh\necho PLANTED INTERPRETER RAN\n: > planted-ran\n' >"$scratch/planted/quillbox-cmd"
  chmod 755 "$scratch/planted/quillbox-cmd"
  run_count=$((run_count + 1))
  run=$scratch/run$run_count
  mkdir -p "$run"
  cp "$scratch/planted/quillbox-cmd" "$run/"
  printf '"Downloads"\r\n0\r\n' >"$run/qbox11.qbl"
  transcript=$scratch/transcript$run_count
  printf 'zip\n\nn\n' | (cd "$run" && env -u COMSPEC timeout 60 "${without_proc[@]}" "$program" \
      >"$transcript" 2>"$scratch/stderr$run_count")
  if [ ! -e "$run/planted-ran" ] && ! grep -q "PLANTED INTERPRETER RAN" "$transcript"; then
    ok "$label: without /proc, the quillbox-cmd in the current folder is not run"
  else
    fail "$label: without /proc, the quillbox-cmd in the current folder was run"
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
  current_folder_check "prefix" "$prefix/bin/quillbox"
else
  cat "$scratch/install.log"
  fail "cmake --install $build --prefix $prefix"
fi

# --- 4. make install with DESTDIR and PREFIX, make uninstall --------------
echo "== make install DESTDIR=... PREFIX=/usr, make uninstall DESTDIR=..."
stage=$scratch/stage
if make --no-print-directory -C "$here" install DESTDIR="$stage" PREFIX=/usr \
    >"$scratch/make-install.log" 2>&1; then
  ok "make install DESTDIR=$stage PREFIX=/usr"
  run_check "DESTDIR" "$stage/usr/bin/quillbox"
  if make --no-print-directory -C "$here" uninstall DESTDIR="$stage" \
      >"$scratch/make-uninstall.log" 2>&1; then
    left=$(find "$stage" -type f | sed "s|^$stage||")
    check "make uninstall removed every installed file" \
      "make uninstall left files behind: $left" [ -z "$left" ]
  else
    cat "$scratch/make-uninstall.log"
    fail "make uninstall"
  fi
else
  tail -n 30 "$scratch/make-install.log"
  fail "make install DESTDIR=$stage PREFIX=/usr"
fi

# --- 5. An absolute CMAKE_INSTALL_LIBEXECDIR -----------------------------
echo "== an absolute CMAKE_INSTALL_LIBEXECDIR"
absolute=$scratch/absolute-libexec
absolute_build=$scratch/absolute-build
if cmake -S "$here" -B "$absolute_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DQB_BUILD_TESTS=OFF -DQB_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$scratch/absolute-prefix" \
      -DCMAKE_INSTALL_LIBEXECDIR="$absolute" >"$scratch/absolute.log" 2>&1 &&
   cmake --build "$absolute_build" >>"$scratch/absolute.log" 2>&1 &&
   cmake --install "$absolute_build" >>"$scratch/absolute.log" 2>&1; then
  ok "configured, built and installed with CMAKE_INSTALL_LIBEXECDIR=$absolute"
  check "the interpreter is installed in $absolute/quillbox" \
    "no $absolute/quillbox/quillbox-cmd" [ -x "$absolute/quillbox/quillbox-cmd" ]
  check "the manual page names $absolute/quillbox/quillbox-cmd" \
    "the manual page does not name $absolute/quillbox/quillbox-cmd" \
    grep -qF "$absolute/quillbox/quillbox" "$scratch/absolute-prefix/share/man/man1/quillbox.1"
  run_check "absolute libexec" "$scratch/absolute-prefix/bin/quillbox"
  if can_hide_proc; then
    run_check "absolute libexec without /proc" "$scratch/absolute-prefix/bin/quillbox" \
      "${without_proc[@]}"
  else
    note "absolute libexec: skipped the run without /proc (needs root and unshare)"
  fi
else
  tail -n 30 "$scratch/absolute.log"
  fail "the build with CMAKE_INSTALL_LIBEXECDIR=$absolute"
fi

# --- 6. Debian package -----------------------------------------------------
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
  check "Version: $version-1" "Version is \"$(field Version)\", expected \"$version-1\"" \
    [ "$(field Version)" = "$version-1" ]
  # "Name <address>", as Debian's policy asks of the Maintainer field.
  # shellcheck disable=SC2016  # expanded by the inner shell
  check "Maintainer: $(field Maintainer)" "Maintainer \"$(field Maintainer)\" is not \"Name <address>\"" \
    sh -c 'printf "%s\n" "$1" | grep -Eqx "[^<>@]+ <[^<>@ ]+@[^<>@ ]+\.[^<>@ ]+>"' - "$(field Maintainer)"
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
  for f in ./usr/share/doc/quillbox/copyright ./usr/share/doc/quillbox/changelog.Debian.gz; do
    check "the package holds $f" "the package lacks $f" has "$f"
  done

  if command -v lintian >/dev/null; then
    lintian --pedantic --display-info "$deb" >"$scratch/lintian" 2>&1
    echo "     lintian --pedantic --display-info:"
    sed 's/^/     | /' "$scratch/lintian"
    # shellcheck disable=SC2016  # expanded by the inner shell
    check "lintian reports no errors" "lintian reports errors" \
      sh -c '! grep -q "^E: " "$1"' - "$scratch/lintian"
  elif [ "${QB_REQUIRE_TEST_TOOLS:-0}" = 1 ]; then
    fail "lintian is not installed (scripts/bootstrap.sh lintian)"
  else
    note "skipped lintian: it is not installed (scripts/bootstrap.sh lintian)"
  fi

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

# --- 7. Installing the package on this system ------------------------------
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
