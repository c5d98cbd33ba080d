#!/bin/sh
# The packages of BUILD made again by a second build, which must give the same files, byte for
# byte:
#   reproducible_packages.sh SOURCE BUILD WORK CMAKE CPACK
# The second build is of a copy of SOURCE in WORK, so at other paths, whose files all carry one
# time years ago, so at other times (its own files are made now, later than BUILD's). It is
# configured by the packages preset, as BUILD is, but without the tests and the examples, which
# the packages do not hold; then built, and packed by cpack with SOURCE_DATE_EPOCH set. Its
# build directory is left in WORK when the packages differ, with each package's tree, for a look
# at what differs.
set -eu
source=$1 build=$2 work=$3 cmake=$4 cpack=$5
check="reproducible packages"
. "$(dirname "$0")/second_build.sh"

second_sources "$source" "$work/source"
cd "$work/source"
run configure "$cmake" --preset packages -DBUILD_TESTING=OFF -DCHUNK_TEST_EXAMPLES=OFF
run build "$cmake" --build --preset packages
# The first build's packages were made without SOURCE_DATE_EPOCH, as CI makes them, and took the
# time of the package changelog's newest entry for their files; these are made with it set, to
# that time (or to what the first had, where it was set), and must be the same.
epoch=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$source/packaging/changelog" -STimestamp)}
run cpack env SOURCE_DATE_EPOCH="$epoch" "$cpack" --preset packages
again=$work/source/build/packages

names=$(cd "$build" && ls -- *.deb *.ddeb | tr '\n' ' ')
names_again=$(cd "$again" && ls -- *.deb *.ddeb | tr '\n' ' ')
[ "$names" = "$names_again" ] || fail "the second build made '$names_again', the first '$names'"
different=""
for name in $names; do
  if ! cmp -s "$build/$name" "$again/$name"; then
    different="$different $name"
    mkdir -p "$work/first" "$work/second"
    dpkg-deb -R "$build/$name" "$work/first/$name"
    dpkg-deb -R "$again/$name" "$work/second/$name"
    # The members as listed, with their modes, sizes and times.
    dpkg-deb -c "$build/$name" >"$work/first/$name.list"
    dpkg-deb -c "$again/$name" >"$work/second/$name.list"
  fi
done
[ -z "$different" ] ||
  fail "these differ:$different; their trees differ in: $(diff -rq "$work/first" "$work/second" || true)
their lists of members (first build <, second >): $(cd "$work" && for name in $different; do
    diff "first/$name.list" "second/$name.list" | head -20 || true
  done)"
echo "reproducible packages: $names the same, byte for byte, from $again"
rm -rf "$work"
