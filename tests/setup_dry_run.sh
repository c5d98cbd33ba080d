#!/bin/sh
# tools/setup --dry-run prints the packages that a purpose would install and installs nothing,
# and each purpose's list holds what its presets need (below):
#   setup_dry_run.sh SOURCE WORK
# Against an empty package database (dpkg's DPKG_ADMINDIR), every package of a purpose is
# missing, so it prints the whole list, as on a fresh machine; against this machine's, only
# what it lacks. apt-get and sudo lead, in PATH, to a program that records its call and fails.
set -eu
source=$1 work=$2
fail() {
  echo "tools/setup --dry-run: $*" >&2
  exit 1
}
rm -rf "$work"
mkdir -p "$work/admin/info" "$work/admin/updates" "$work/bin"
: >"$work/admin/status"
for program in apt-get sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/called"\nexit 1\n' "$program" "$work" >"$work/bin/$program"
  chmod +x "$work/bin/$program"
done
# purpose | what an empty database lacks: the purpose's list, in its order
while IFS='|' read -r purpose expected; do
  out=$(DPKG_ADMINDIR=$work/admin PATH=$work/bin:$PATH sh "$source/tools/setup" --dry-run "$purpose") ||
    fail "$purpose: status $?"
  [ "$out" = "$expected" ] || fail "$purpose: '$out', expected '$expected'"
done <<ROWS
run|cmake g++ make
docs|cmake g++ make doxygen
ROWS
# On this machine: nothing more than the empty database's list, and what it has is left out.
out=$(PATH=$work/bin:$PATH sh "$source/tools/setup" --dry-run run)
for package in $out; do
  ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    fail "run: lists $package, which is installed"
done
[ ! -e "$work/called" ] || fail "it ran $(cat "$work/called")"

# ---- Every list against what its presets need ------------------------------------------------
# What a purpose needs is taken from where the build names it: the compilers of its presets
# (CMakePresets.json) and toolchain files (cmake/*.cmake), the emulators that run the tests,
# GoogleTest, and the tools that configuring the tests looks for (tests/tools.cmake, whose rows
# give each tool's package). Which tools.cmake rows a build needs is stated here, so that a new
# row fails this check until it is placed. Each program is found on this machine and its package
# asked of dpkg; a program this machine lacks cannot be placed, which fails with CI=true and is
# named otherwise. Debian's essential packages (util-linux) are on every machine, listed or not.
unplaced=""
# Each asked once: dpkg reads its whole list of files for every question.
: >"$work/package-of"
package_of() {
  grep -m1 "^$1 " "$work/package-of" | cut -d' ' -f2 | grep . && return 0
  package_of_uncached "$1" | tee -a "$work/package-of.new" | grep . || return 1
  echo "$1 $(cat "$work/package-of.new")" >>"$work/package-of"
  rm -f "$work/package-of.new"
}
package_of_uncached() {
  path=$1
  case $path in
    /*) ;;
    *) path=$(command -v "$path") || return 1 ;;
  esac
  # An alternative (/usr/bin/wine) is its target's.
  { dpkg-query -S "$path" 2>/dev/null || dpkg-query -S "$(readlink -f "$path")" 2>/dev/null; } |
    sed -n '1s/^\([^:,]*\)[:,].*/\1/p' | grep .
}
needs() {
  for program in "$@"; do
    [ -n "$program" ] || fail "a program of the presets could not be named"
    package=$(package_of "$program") || {
      unplaced="$unplaced $program"
      continue
    }
    echo "$package"
  done
}
# The packages of the rows of tests/tools.cmake whose variables are given.
tools_rows() {
  for variable in "$@"; do
    row=$(grep -o "\"$variable|[^\"]*\"" "$source/tests/tools.cmake") ||
      fail "tests/tools.cmake has no row $variable"
    echo "$row" | tr -d '"' | cut -d'|' -f3
  done
}
# Every row of tests/tools.cmake must be placed in one of these.
rows_always="GXX CLANGXX OLDEST_GXX NEWEST_CLANGXX NM READELF MAKE_PROGRAM MESON PKG_CONFIG MAN UNSHARE"
rows_not_windows="STRACE"
rows_native="CLANG_CL"
rows_packages="FILE_PROGRAM DPKG_SHLIBDEPS DPKG_DEB LINTIAN"
for row in $(grep -o '"[A-Z_]*|[^"|]*|[^"|]*"' "$source/tests/tools.cmake" | tr -d '"' | cut -d'|' -f1); do
  case " $rows_always $rows_not_windows $rows_native $rows_packages " in
    *" $row "*) ;;
    *) fail "tests/tools.cmake's row $row is not placed in a purpose here" ;;
  esac
done
# The libc++ that the test tools' probe of clang++ links with, as tools.cmake names it.
libcxx=$(sed -n 's/.*"libc++ for clang++ (\([^)]*\))".*/\1/p' "$source/tests/tools.cmake" | tr -d ',')
[ -n "$libcxx" ] || fail "tests/tools.cmake names no libc++ packages"
# The compiler a preset or a toolchain file names.
preset_compiler() {
  awk -F'"' -v preset="$1" '/"name":/ { name = $4 } name == preset && /"CMAKE_CXX_COMPILER":/ { print $4; exit }' \
    "$source/CMakePresets.json" | grep . || fail "CMakePresets.json: no compiler for $1"
}
toolchain_value() {
  sed -n "s/^set($2 \([^ )]*\).*/\1/p" "$source/cmake/$1.cmake" | head -n 1 | grep . ||
    fail "cmake/$1.cmake sets no $2"
}
# The Debian architecture of a toolchain's target.
debian_arch() {
  case $(toolchain_value "$1" CMAKE_SYSTEM_PROCESSOR) in
    aarch64) echo arm64 ;;
    s390x) echo s390x ;;
    i686) echo i386 ;;
    *) fail "cmake/$1.cmake: no Debian architecture for its processor" ;;
  esac
}

needed_run() { needs cmake make "$(preset_compiler ci)"; }
needed_test() {
  needed_run
  needs "$(preset_compiler clang)"
  tools_rows $rows_always $rows_not_windows $rows_native
  echo libgtest-dev $libcxx
}
needed_windows() {
  mingw=$(toolchain_value mingw-w64-x86_64 mingw_triplet)
  needs cmake make "$mingw-g++-posix" wine /usr/lib/wine/wine64 flock setarch taskset \
    "$(sed -n 's/.*"CHUNK_TEST_GTEST_SOURCE": "\([^"]*\)".*/\1/p' "$source/CMakePresets.json" | head -n 1)"
  tools_rows $rows_always
  echo $libcxx
  # The time of the Windows archive's files (windows-archive).
  needs dpkg-parsechangelog
}
needed_cross() {
  needed_test
  for toolchain in aarch64-linux-gnu s390x-linux-gnu i686-linux-gnu; do
    needs "$(toolchain_value "$toolchain" CMAKE_CXX_COMPILER)"
    emulator=$(sed -n 's/^set(CMAKE_CROSSCOMPILING_EMULATOR \([^ )]*\).*/\1/p' "$source/cmake/$toolchain.cmake")
    [ -z "$emulator" ] || needs "$emulator"
    echo "libgtest-dev:$(debian_arch "$toolchain")"
  done
}
needed_wasm() {
  # The compiler and the emulator of the toolchain file, the browser of the page's test, the
  # module that emscripten's optimiser loads from the preset's NODE_PATH.
  needs cmake make emcc "$(toolchain_value wasm32-emscripten CMAKE_CROSSCOMPILING_EMULATOR)" \
    chromium-headless-shell /usr/share/nodejs/acorn \
    "$(sed -n 's/.*"CHUNK_TEST_GTEST_SOURCE": "\([^"]*\)".*/\1/p' "$source/CMakePresets.json" | head -n 1)"
  tools_rows $rows_always $rows_not_windows
  echo $libcxx
}
needed_docs() { needs cmake make g++ doxygen; }
needed_compilers() {
  needed_test
  for preset in gcc-11 clang-13 clang-15 clang-16; do
    needs "$(preset_compiler "$preset")"
  done
}
needed_packages() {
  needed_test
  tools_rows $rows_packages
  needs doxygen  # libchunkmodel-doc
}
needed_ci() {
  for part in run test windows cross wasm docs compilers packages; do
    "needed_$part"
  done
  # What .ci/run runs besides the presets: clang-tidy, clang-format, valgrind's memcheck, the
  # coverage report.
  needs clang-tidy clang-format valgrind gcovr
}

for purpose in run test windows cross wasm docs compilers packages ci; do
  list=" $(DPKG_ADMINDIR=$work/admin PATH=$work/bin:$PATH sh "$source/tools/setup" --dry-run "$purpose") "
  "needed_$purpose" >"$work/needed"
  missing=""
  for package in $(tr ' ' '\n' <"$work/needed" | sort -u); do
    [ "$(dpkg-query -W -f='${Essential}' "$package" 2>/dev/null)" != yes ] || continue
    case $list in
      *" $package "*) ;;
      *) missing="$missing $package" ;;
    esac
  done
  [ -z "$missing" ] || fail "$purpose: its list lacks$missing, which its presets need"
done
if [ -n "$unplaced" ]; then
  [ "${CI:-}" != true ] || fail "CI=true: not installed here, so not checked:$unplaced"
  echo "tools/setup --dry-run: not checked, as this machine lacks them:$unplaced"
fi
[ ! -e "$work/called" ] || fail "it ran $(cat "$work/called")"
echo "tools/setup --dry-run: printed the lists and installed nothing"
