#!/bin/sh
# The package tests check the packages that the packages workflow ships, in the build directory,
# made there by its package step (cpack) before its test step; none are made for the tests.
# This fixture stops them when those are missing or older than what they are made of:
#   shipped_packages.sh BUILD LIBRARY STATIC PROGRAM SETTINGS...
# LIBRARY, STATIC and PROGRAM are the shared and static library and chunk-test as built; the
# SETTINGS are the CMake files that hold CPack's settings. Those are written into
# BUILD/CPackConfig.cmake when the build is configured, which a build does again once one of
# the files has changed. A package made before such a change, or before the last build, is not
# of these sources.
set -eu
build=$1
shift
built="$1 $2 $3"
shift 3
for input in "$@"; do
  if [ "$input" -nt "$build/CPackConfig.cmake" ]; then
    echo "CPack's settings in $build are older than $input: build first (cmake --build)" >&2
    exit 1
  fi
done
# CPack copies a package from its staging directory (BUILD-staging) only where it differs from
# the one there already, so a package of the build directory that was made again, the same,
# keeps its earlier time: the staging copy is the one that shows when cpack last made it.
staging=$build-staging/_CPack_Packages/Linux/DEB
found=no
for package in "$build"/*.deb "$build"/*.ddeb; do
  [ -e "$package" ] || continue
  found=yes
  made=$staging/${package##*/}
  cmp -s "$package" "$made" ||
    { echo "$package is not the one cpack made last ($made): make the packages again (cpack --preset packages)" >&2; exit 1; }
  for input in "$build/CPackConfig.cmake" $built; do
    if [ "$input" -nt "$made" ]; then
      echo "$package is older than $input: make the packages first (cpack --preset packages)" >&2
      exit 1
    fi
  done
done
[ "$found" = yes ] || {
  echo "no packages in $build: make them first (cpack --preset packages)" >&2
  exit 1
}
(cd "$build" && ls -- *.deb *.ddeb)
