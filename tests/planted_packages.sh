# Sourced by the planted self-tests of the package checks (package_fields_planted.sh and the
# other *_packages_planted.sh): each runs its check on a copy of the packages, where it must
# pass, then on the copy with one fault planted, where it must fail with the check's own message
# for that fault: so that the check can fail, and fails for the fault. The copy is made in a
# temporary directory outside the build tree (`work`, removed at the end), as package_fields.sh
# fails a build tree with package files beside its own. After the caller sets `fault` (what is
# planted, as a failure names it), with `check`, the check's script (NAME.sh for NAME_planted.sh),
# and `copy`, a directory in `work` for the copy of the packages:
#   copy_packages FROM TO      the .deb and .ddeb files of FROM in TO, their times kept
#   as_copied FROM COMMAND...  the packages of FROM copied to $copy, then as_it_is COMMAND...
#   unpack FILE                the package FILE's tree, control files too, in $work/tree (made
#                              anew), for the fault to be planted in
#   repack FILE                FILE made again from $work/tree
#   as_it_is COMMAND...        the check on the copy as it is: it must pass
#   planted MESSAGE COMMAND... the check with the fault planted: it must fail, and print MESSAGE
#                              (a fixed string)
check=$(dirname "$0")/$(basename "$0" _planted.sh).sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy=$work/packages
planted_fail() {
  echo "$fault: $*" >&2
  exit 1
}
copy_packages() {
  mkdir -p "$2"
  cp -p "$1"/*.deb "$1"/*.ddeb "$2"
}
unpack() {
  rm -rf "$work/tree"
  dpkg-deb -R "$1" "$work/tree"
}
repack() {
  dpkg-deb --root-owner-group -b "$work/tree" "$1" >/dev/null
}
as_it_is() {
  out=$("$@" 2>&1) || planted_fail "the copy as it is, before the plant: status $?: $out"
}
as_copied() {
  copy_packages "$1" "$copy"
  shift
  as_it_is "$@"
}
planted() {
  message=$1
  shift
  if out=$("$@" 2>&1); then
    planted_fail "the check passed: $out"
  fi
  case $out in
    *"$message"*) ;;
    *) planted_fail "the check failed, but not with '$message': $out" ;;
  esac
  echo "$fault: the check fails: $out"
}
