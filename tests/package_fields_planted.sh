#!/bin/sh
# package_fields.sh on a copy of the packages (PACKAGES, the build directory), where it must
# pass, then on the copy with libchunkmodel-dev rebuilt without its Suggests field, where it must
# fail naming it (planted_packages.sh says how):
#   package_fields_planted.sh VERSION READELF BUILD PACKAGES CHANGELOG
# (package_fields.sh's arguments but its WORK).
set -eu
version=$1 readelf=$2 build=$3 packages=$4 changelog=$5
fault="libchunkmodel-dev without Suggests"
. "$(dirname "$0")/planted_packages.sh"
as_copied "$packages" sh "$check" "$work/check" "$version" "$readelf" "$build" "$copy" "$changelog"

dev=$copy/libchunkmodel-dev_${version}_$(dpkg --print-architecture).deb
unpack "$dev"
grep -q '^Suggests: libchunkmodel-doc$' "$work/tree/DEBIAN/control" ||
  planted_fail "libchunkmodel-dev's control file has no Suggests to take out"
sed -i '/^Suggests:/d' "$work/tree/DEBIAN/control"
repack "$dev"
planted "libchunkmodel-dev: Suggests '', expected 'libchunkmodel-doc'" \
  sh "$check" "$work/check" "$version" "$readelf" "$build" "$copy" "$changelog"
