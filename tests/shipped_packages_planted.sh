#!/bin/sh
# shipped_packages.sh on a copy of what it reads (BUILD's packages, CPackConfig.cmake and
# cpack's staging copies; the built files and the SETTINGS), where it must pass, then on the
# copy with the shared library built again after the packages were made, where it must fail
# naming it (planted_packages.sh says how):
#   shipped_packages_planted.sh BUILD LIBRARY STATIC PROGRAM SETTINGS...
# (shipped_packages.sh's arguments). This is the mistake the check is for: a build after a
# change, then the tests, without cpack in between.
set -eu
build=$1
shift
fault="the shared library built after the packages"
. "$(dirname "$0")/planted_packages.sh"
copy_packages "$build" "$work/build"
copy_packages "$build-staging/_CPack_Packages/Linux/DEB" "$work/build-staging/_CPack_Packages/Linux/DEB"
cp -p "$build/CPackConfig.cmake" "$work/build"
# The built files and the settings, each in a directory of its own, as two may share a name.
n=0
for file in "$@"; do
  n=$((n + 1))
  mkdir -p "$work/inputs/$n"
  cp -p "$file" "$work/inputs/$n"
  set -- "$@" "$work/inputs/$n/${file##*/}"
  shift
done
library=$1
as_it_is sh "$check" "$work/build" "$@"

touch "$library"
planted "is older than $library: make the packages first" sh "$check" "$work/build" "$@"
