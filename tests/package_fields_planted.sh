#!/bin/sh
# package_fields.sh on a copy of the packages (PACKAGES, the build directory), where it must
# pass, then on the copy with libchunkmodel-dev rebuilt without its Suggests field, where it must
# fail naming it: so that the check can fail, and fails for the fault.
#   package_fields_planted.sh VERSION READELF BUILD PACKAGES CHANGELOG
# (package_fields.sh's arguments but its WORK). The copy is made in a temporary directory outside
# the build tree, as the check fails a build tree with package files beside its own.
set -eu
version=$1 readelf=$2 build=$3 packages=$4 changelog=$5
check=$(dirname "$0")/package_fields.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy=$work/packages
mkdir "$copy"
cp -p "$packages"/*.deb "$packages"/*.ddeb "$copy"
out=$(sh "$check" "$work/check" "$version" "$readelf" "$build" "$copy" "$changelog" 2>&1) || {
  echo "the copy as it is: status $?: $out" >&2
  exit 1
}

dev=$copy/libchunkmodel-dev_${version}_$(dpkg --print-architecture).deb
dpkg-deb -R "$dev" "$work/dev"
grep -q '^Suggests: libchunkmodel-doc$' "$work/dev/DEBIAN/control" || {
  echo "libchunkmodel-dev's control file has no Suggests to take out" >&2
  exit 1
}
sed -i '/^Suggests:/d' "$work/dev/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/dev" "$dev" >/dev/null
if out=$(sh "$check" "$work/check" "$version" "$readelf" "$build" "$copy" "$changelog" 2>&1); then
  echo "without Suggests: the check passed: $out" >&2
  exit 1
fi
case $out in
  *"libchunkmodel-dev: Suggests '', expected 'libchunkmodel-doc'"*) ;;
  *)
    echo "without Suggests: the check failed, but not naming it: $out" >&2
    exit 1
    ;;
esac
echo "the planted fault fails the check: $out"
