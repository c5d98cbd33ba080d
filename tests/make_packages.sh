#!/bin/sh
# Makes this build's Debian packages into WORK/packages, for the package tests:
#   make_packages.sh BUILD WORK CPACK INPUT...
# CPack's settings (BUILD/CPackConfig.cmake) are written when the build is configured, which a
# build does again once one of the CMake files it read has changed; the INPUTs are those that
# hold the settings. A test run after such a change but before the build would make packages
# of the settings before it: that stops here, naming the file.
set -eu
build=$1 work=$2 cpack=$3
shift 3
for input in "$@"; do
  if [ "$input" -nt "$build/CPackConfig.cmake" ]; then
    echo "CPack's settings in $build are older than $input: build first (cmake --build)" >&2
    exit 1
  fi
done
rm -rf "$work"
mkdir -p "$work/packages"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  exit 1
}
rm -rf "$work/packages/_CPack_Packages"
# CPack warns of what it cannot do as it should (a missing Depends), and goes on after an error
# in a script it runs after making the packages.
! grep -n "CPack Warning\|CMake Warning\|CMake Error" "$work/cpack.log" >/dev/null || {
  echo "cpack warned or failed:" >&2
  cat "$work/cpack.log" >&2
  exit 1
}
ls "$work/packages"
