#!/bin/sh
# installed_packages.sh on a copy of the packages (the .deb files of BUILD), where it must pass,
# then on the copy with libchunkmodel1 rebuilt without its trigger, so that installing it leaves
# the loader's cache as it was, where it must fail naming that (planted_packages.sh says how):
#   installed_packages_planted.sh BUILD SOURCE CMAKE READELF
# (installed_packages.sh's arguments but its WORK). It needs what the check needs, root and a
# mount namespace; tests/CMakeLists.txt runs it through needs_mount_namespace.sh as it runs the
# check.
set -eu
build=$1 source=$2 cmake=$3 readelf=$4
fault="libchunkmodel1 without its ldconfig trigger"
. "$(dirname "$0")/planted_packages.sh"
as_copied "$build" sh "$check" "$copy" "$source" "$work/as-it-is" "$cmake" "$readelf"

library=$(ls "$copy"/libchunkmodel1_*.deb)
unpack "$library"
grep -qx 'activate-noawait ldconfig' "$work/tree/DEBIAN/triggers" ||
  planted_fail "libchunkmodel1 has no ldconfig trigger to take out: $(cat "$work/tree/DEBIAN/triggers")"
rm "$work/tree/DEBIAN/triggers"
repack "$library"
planted "libchunkmodel.so.1 is not in the loader's cache as" \
  sh "$check" "$copy" "$source" "$work/planted" "$cmake" "$readelf"
