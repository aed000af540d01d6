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
# 4. The build as a user and the install: as root, the user nobody, for
#    whom this checkout is read-only, builds with make release in a BUILDDIR
#    of its own, and root's make install must refuse to install with no
#    build, with a build for another PREFIX and with an out-of-date build,
#    then install it under DESTDIR=<scratch> PREFIX=/usr leaving the build
#    folder (its manifest too) to that user.  Not as root, make install
#    builds and installs in one command.  Then the same run from there, the
#    example record installed, make uninstall (the files, and the folders
#    the install made, not those that were there), and make run with
#    BUILDDIR (demo/ there, with the example record).
# 5. A build with an absolute CMAKE_INSTALL_LIBEXECDIR: installed, the run
#    finds the interpreter there, with /proc and (as root) without it.
# 6. Builds the Debian package, checks its fields and contents, runs lintian
#    on it (not as root: as the user of step 4; no errors or warnings
#    allowed), unpacks it into a scratch root and runs the same check from
#    there.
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

# --- 4. make release, make install, make uninstall --------------------------
# The build belongs to a user and is made in a BUILDDIR of that user's: as
# root, the user "nobody", for whom this checkout is read-only; otherwise
# whoever runs this.  As root, make install must refuse to build, refuse a
# build for another PREFIX or an out-of-date one, and leave the user's
# build folder as the user's (the manifest included).
echo "== make release as the user, make install, make uninstall"
chmod 711 "$scratch"
user_root=$scratch/user
mkdir -p "$user_root"
stage=$scratch/stage
user_build=$user_root/build
as_root=0
[ "$(id -u)" = 0 ] && as_root=1
user_ok=1
if [ "$as_root" = 1 ]; then
  if user_id=$(id -u nobody 2>/dev/null); then
    user_group=$(id -g nobody)
    chown "$user_id:$user_group" "$user_root"
  else
    fail "there is no user nobody to build as"
    user_ok=0
    user_id=0
    user_group=0
  fi
else
  user_id=$(id -u)
  user_group=$(id -g)
fi
# shellcheck disable=SC2317  # called through run_make
as_user() {
  if [ "$as_root" = 1 ]; then
    setpriv --reuid="$user_id" --regid="$user_group" --clear-groups env HOME="$user_root" "$@"
  else
    "$@"
  fi
}
# run_make LOG [as_user] ARGS...: make in the source folder, output in LOG.
run_make() {
  local log=$1
  shift
  if [ "${1:-}" = as_user ]; then
    shift
    as_user make --no-print-directory -C "$here" "$@" >"$log" 2>&1
  else
    make --no-print-directory -C "$here" "$@" >"$log" 2>&1
  fi
}
if [ "$user_ok" = 1 ] && ! as_user test -r "$here/CMakeLists.txt"; then
  fail "the user $user_id cannot read $here (the checks below build there as that user)"
  user_ok=0
fi

if [ "$user_ok" = 1 ] && [ "$as_root" = 1 ]; then
  # Nothing built yet: refused, with the command that builds, and nothing made.
  if run_make "$scratch/refused.log" install BUILDDIR="$user_build" PREFIX=/usr DESTDIR="$stage"; then
    fail "make install as root with no build went ahead"
  else
    check "as root, make install with no build is refused" \
      "the refusal does not name \"make release BUILDDIR=$user_build PREFIX=/usr\": $(cat "$scratch/refused.log")" \
      grep -qxF "    make release BUILDDIR=$user_build PREFIX=/usr" "$scratch/refused.log"
    # shellcheck disable=SC2016  # expanded by the inner shell
    check "the refused install made neither a build folder nor a staging folder" \
      "the refused install made $(find "$user_build" "$stage" -maxdepth 0 2>/dev/null | tr '\n' ' ')" \
      sh -c '[ ! -e "$1" ] && [ ! -e "$2" ]' - "$user_build" "$stage"
  fi
  # The checkout is read-only for the user: without BUILDDIR, the make
  # targets say so and name BUILDDIR, before CMake is started.
  if ! as_user test -w "$here"; then
    if run_make "$scratch/read-only.log" as_user release PREFIX=/usr; then
      fail "make release in a read-only checkout succeeded without BUILDDIR"
    else
      # shellcheck disable=SC2016  # expanded by the inner shell
      check "in a read-only checkout, make release without BUILDDIR names BUILDDIR" \
        "make release in a read-only checkout: $(cat "$scratch/read-only.log")" \
        sh -c 'grep -q "BUILDDIR=" "$1" && ! grep -q "CMake Error" "$1"' - "$scratch/read-only.log"
    fi
  fi
fi

installed=0
if [ "$user_ok" = 1 ] && [ "$as_root" = 1 ]; then
  if run_make "$scratch/release.log" as_user release BUILDDIR="$user_build" PREFIX=/usr; then
    ok "make release BUILDDIR=$user_build PREFIX=/usr, as the user"
    check "the build is in BUILDDIR ($user_build/build-release/)" \
      "no $user_build/build-release/quillbox" [ -x "$user_build/build-release/quillbox" ]
    # A build for another prefix, and an out-of-date one, are refused.
    if run_make "$scratch/other-prefix.log" install BUILDDIR="$user_build" PREFIX=/opt/elsewhere \
        DESTDIR="$stage"; then
      fail "make install PREFIX=/opt/elsewhere installed a build made for /usr"
    else
      # shellcheck disable=SC2016  # expanded by the inner shell
      check "as root, a build for another PREFIX is refused, with the command that builds for it" \
        "the refusal of a build for another PREFIX: $(cat "$scratch/other-prefix.log")" \
        sh -c 'grep -q "made for PREFIX=/usr, not PREFIX=/opt/elsewhere" "$1" &&
               grep -qxF "    make release BUILDDIR=$2 PREFIX=/opt/elsewhere" "$1"' \
        - "$scratch/other-prefix.log" "$user_build"
    fi
    as_user touch -d 2000-01-01 "$user_build/build-release/quillbox"
    if run_make "$scratch/stale.log" install BUILDDIR="$user_build" PREFIX=/usr DESTDIR="$stage"; then
      fail "make install as root installed an out-of-date build"
    else
      check "as root, an out-of-date build is refused" \
        "the refusal of an out-of-date build: $(cat "$scratch/stale.log")" \
        grep -q "is out of date" "$scratch/stale.log"
    fi
    check "nothing was staged by the refused installs" "the refused installs staged files" \
      [ ! -e "$stage" ]
    if run_make "$scratch/rebuild.log" as_user release BUILDDIR="$user_build" PREFIX=/usr; then
      ok "make release again, as the user"
    else
      tail -n 30 "$scratch/rebuild.log"
      fail "make release again, as the user"
    fi
  else
    tail -n 30 "$scratch/release.log"
    fail "make release BUILDDIR=$user_build PREFIX=/usr, as the user"
  fi
fi

if [ "$user_ok" = 1 ]; then
  # A folder that is there before the install, and holds something else,
  # stays after the uninstall; the folders the install made go.
  mkdir -p "$stage/usr/share/man"
  : >"$stage/usr/share/man/other"
  if [ "$as_root" = 1 ]; then
    what="make install as root"
  else
    what="make install (building first)"
  fi
  if run_make "$scratch/make-install.log" install BUILDDIR="$user_build" DESTDIR="$stage" PREFIX=/usr; then
    ok "$what BUILDDIR=$user_build DESTDIR=$stage PREFIX=/usr"
    installed=1
  else
    tail -n 30 "$scratch/make-install.log"
    fail "$what BUILDDIR=$user_build DESTDIR=$stage PREFIX=/usr"
  fi
fi
if [ "$installed" = 1 ]; then
  manifest=$user_build/build-release/install_manifest.txt
  check "the manifest belongs to the build's owner (user $user_id)" \
    "the manifest belongs to $(stat -c %u "$manifest" 2>/dev/null)" \
    [ "$(stat -c %u "$manifest" 2>/dev/null)" = "$user_id" ]
  strangers=$(find "$user_build" ! -user "$user_id" | head -n 5)
  check "every file in the user's build folder is the user's" \
    "files in the user's build folder of another owner: $strangers" [ -z "$strangers" ]
  check "the example record is installed as share/doc/quillbox/examples/qbox11.qbl" \
    "the installed example differs from examples/qbox11.qbl or is missing" \
    cmp -s "$here/examples/qbox11.qbl" "$stage/usr/share/doc/quillbox/examples/qbox11.qbl"
  run_check "DESTDIR" "$stage/usr/bin/quillbox"
  if run_make "$scratch/make-uninstall.log" uninstall BUILDDIR="$user_build" DESTDIR="$stage"; then
    left=$(cd "$stage" && find . -mindepth 1 | sort | tr '\n' ' ')
    expected="./usr ./usr/share ./usr/share/man ./usr/share/man/other "
    check "make uninstall removed the files and the folders the install made, and kept the others" \
      "make uninstall left: $left(expected: $expected)" [ "$left" = "$expected" ]
  else
    cat "$scratch/make-uninstall.log"
    fail "make uninstall"
  fi
fi

# make run with BUILDDIR: the program and demo/ in that folder, demo/ given
# the same bytes as examples/qbox11.qbl.
if [ "$user_ok" = 1 ]; then
  printf 'zip\n\nn\n' >"$scratch/run-input"
  if as_user make --no-print-directory -C "$here" run BUILDDIR="$user_build" \
      <"$scratch/run-input" >"$scratch/make-run.log" 2>&1; then
    ok "make run BUILDDIR=$user_build"
    check "make run put demo/ in BUILDDIR with examples/qbox11.qbl in it" \
      "no copy of examples/qbox11.qbl in $user_build/demo/" \
      cmp -s "$here/examples/qbox11.qbl" "$user_build/demo/qbox11.qbl"
    check "make run reached the closing screen" "make run: no \"End of program.\"" \
      grep -qF "End of program." "$scratch/make-run.log"
  else
    tail -n 30 "$scratch/make-run.log"
    fail "make run BUILDDIR=$user_build"
  fi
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
  if (cd "$build" && umask 022 && cpack -G DEB) >"$scratch/cpack.log" 2>&1; then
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
  for f in ./usr/share/doc/quillbox/copyright ./usr/share/doc/quillbox/changelog.Debian.gz \
           ./usr/share/doc/quillbox/examples/qbox11.qbl; do
    check "the package holds $f" "the package lacks $f" has "$f"
  done

  if command -v lintian >/dev/null; then
    # Not as root: lintian unpacks what it is given, and has no need of it.
    # As root, it runs as the user above, on a copy in a folder of that user.
    lint_dir=$scratch/lintian-work
    mkdir -p "$lint_dir"
    cp "$deb" "$lint_dir/"
    [ "$as_root" = 1 ] && [ "$user_ok" = 1 ] && chown -R "$user_id:$user_group" "$lint_dir"
    as_user env HOME="$lint_dir" TMPDIR="$lint_dir" \
      lintian --pedantic --display-info "$lint_dir/$(basename "$deb")" >"$scratch/lintian" 2>&1
    echo "     lintian --pedantic --display-info, as user $(as_user id -u):"
    sed 's/^/     | /' "$scratch/lintian"
    # shellcheck disable=SC2016  # expanded by the inner shell
    check "lintian reports no errors or warnings" "lintian reports errors or warnings" \
      sh -c '! grep -q "^[EW]: " "$1"' - "$scratch/lintian"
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
