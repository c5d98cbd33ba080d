#!/bin/sh
# reproducible_packages.sh on a copy of the packages of BUILD, where it must pass, then on the
# copy with chunk-test's package made again with its program at the time of the plant, as a
# build that stamps a file with its own time would make it, where it must fail naming that
# package (planted_packages.sh says how):
#   reproducible_packages_planted.sh SOURCE BUILD CMAKE CPACK
# (reproducible_packages.sh's arguments but its WORK). Each run of the check is a second build
# of the packages.
set -eu
source=$1 build=$2 cmake=$3 cpack=$4
fault="chunk-test's package with a file of another time"
. "$(dirname "$0")/planted_packages.sh"
as_copied "$build" sh "$check" "$source" "$copy" "$work/as-it-is" "$cmake" "$cpack"

name=chunk-test_$(dpkg-deb -f "$copy"/chunk-test_*.deb Version)_$(dpkg --print-architecture).deb
unpack "$copy/$name"
touch "$work/tree/usr/bin/chunk-test"
repack "$copy/$name"
planted "these differ: $name;" sh "$check" "$source" "$copy" "$work/planted" "$cmake" "$cpack"
